/* The arguments of a run, from the NAME=VALUE texts of the command line
 * or of a request line, each read by the kind its procedure declared.  A
 * text that is not a value of its kind (not a number, out of range, not
 * one of the choices) is refused with a sentence that names the
 * argument, the text and what the argument takes. */
#pragma once

#include "procinfo.h"

#include <glib.h>

#include <string>
#include <vector>

struct GivenArgument
{
  std::string name;
  std::string text;
  /* From --arg-array: one more item of a string array.  In a request
   * line every NAME=VALUE of a string array is one more item. */
  bool item = false;
};

enum class ArgumentSource
{
  COMMAND_LINE,
  REQUEST
};

/* TEXT read as a value of ARGUMENT, which is not a string array
 * (floating); nullptr with *why set. */
GVariant *argument_value_from_text (const ArgumentInfo &argument, const std::string &procedure,
                                    const std::string &text, std::string *why);

/* The a{sv} of a run of the procedure (floating), or nullptr with one
 * sentence per problem in *problems.  listing is the command that lists
 * the plug-in's arguments, for the hint after an unknown name. */
GVariant *arguments_from_text (const ProcInfo &procedure, const std::vector<GivenArgument> &given,
                               ArgumentSource source, const std::string &listing,
                               std::vector<std::string> *problems);

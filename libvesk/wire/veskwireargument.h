/* A procedure's argument as it travels in a procedure description, and
 * the values that a run may give it, built and checked in one place for
 * the plug-in library and the runner.
 *
 * A description is VESK_WIRE_PROC_ARGUMENT_TYPE: name, kind, nick, blurb
 * and a dictionary of what the kind declares:
 *
 *   kind           value  dictionary
 *   string         s      default (s), when it has one
 *   string-array   as     nothing
 *   int            i      minimum, maximum, default (i)
 *   double         d      minimum, maximum, default (d), all finite
 *   boolean        b      default (b)
 *   choice         s      choices (as, at least one), default (s, one of them)
 *
 * Every key the kind declares must be there with its type, and no other;
 * the default lies within the range, and the choices are argument-like
 * names, none twice.  A description that breaks a rule is malformed. */
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk_wire {

/* A "maybe string" of a description: nothing, or the text (floating). */
GVariant *maybe_string (const std::optional<std::string> &text);

/* TEXT (transfer full, nullable) as an optional string; TEXT is freed. */
std::optional<std::string> take (gchar *text);

enum class ArgumentKind
{
  STRING,
  STRING_ARRAY,
  INT,
  DOUBLE,
  BOOLEAN,
  CHOICE
};

struct Argument
{
  std::string                name;
  ArgumentKind               kind = ArgumentKind::STRING;
  std::optional<std::string> nick, blurb;
  /* string: its default, if any; choice: the default choice. */
  std::optional<std::string> default_text;
  gint                       int_minimum = 0, int_maximum = 0, int_default = 0;
  gdouble                    double_minimum = 0, double_maximum = 0, double_default = 0;
  bool                       boolean_default = false;
  std::vector<std::string>   choices;
};

/* "string", "string-array", "int", "double", "boolean", "choice". */
const char *argument_kind_name (ArgumentKind kind);
/* The GVariant type of the values of a kind. */
const char *argument_value_type (ArgumentKind kind);

/* The description (floating); the argument must follow the rules. */
GVariant *argument_describe (const Argument &argument);
/* Reads a description of type VESK_WIRE_PROC_ARGUMENT_TYPE; false with
 * ERROR_MALFORMED and the broken rule when it is not a sound one. */
bool argument_parse (GVariant *description, Argument *argument, GError **error);

/* What the argument takes, for messages: "an integer from 1 to 100", "a
 * number from 0.5 to 2", "true or false", "fast, good or best", "a
 * string", "strings". */
std::string argument_allowed (const Argument &argument);

/* A value as a run would carry it: true when it has the kind's type and
 * lies within the range or among the choices; else false, with *shown set
 * to the value as text (escaped for one line) when the type is right. */
bool argument_value_fits (const Argument &argument, GVariant *value, std::string *shown);

/* The shortest text that reads back as the same double ("0.1", "1e-07"). */
std::string format_double (gdouble value);

} // namespace vesk_wire

#pragma once

#include <glib.h>

#include <string>

/* The executable of a plug-in given as a path (anything with a '/') or
 * by name: "NAME/NAME" below the user's and then the machine's
 * "plug-ins" directories, then "extensions/ID/NAME" below the machine's
 * plug-in directory. */
bool locate_plug_in (const std::string &given, std::string *path, GError **error);

/* The file name TEXT as one word of a command that the user can type: as
 * it is when it holds nothing the shell would read, else quoted; "./" goes
 * before a leading dash. */
std::string shell_word (const std::string &text);

/* Whether the file name has the suffix of a C or C++ source. */
bool is_source_name (const std::string &path);

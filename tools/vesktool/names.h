/* vesktool: the rules for the file names that the tool hands to other
 * programs.  They describe both platforms, so that the Windows rules
 * (the command interpreter's quoting, what del and rd make of a name)
 * are exercised on every machine. */
#ifndef VESKTOOL_NAMES_H
#define VESKTOOL_NAMES_H

#include "toolcommon.h"

/* `name` as a word of an argument vector: a name that begins with "-"
 * (always relative) is given as "./NAME", so that the program started
 * takes it for a file and not for an option. */
std::string tool_argv_file (const std::string &name);

/* The same for the Windows command line, where the compiler reads a
 * word that begins with "-" as an option even between double quotes:
 * ".\NAME". */
std::string tool_cmd_file (const std::string &name);

/* `name` for a message: control characters written as C escapes, so
 * that one name is always one line; every other byte as it is. */
std::string tool_printable_name (const char *name);

/* Refuses a file whose plug-in name (tool_plug_in_name()) would make
 * the plug-in's own directory the plug-in directory itself or a parent:
 * an empty name, "." or "..", and on Windows any name of dots and
 * blanks alone, which Windows reads as one of those.  `installing`
 * tells the message whether the file was to be installed or removed. */
bool tool_check_plug_in_name (ToolPlatform platform, const char *file,
                              bool installing, GError **error);

/* Refuses a script name to delete that could reach beyond the script
 * directory or names no file: an empty or absolute name, one with a
 * ".." component, one that ends in a separator or in "."; on Windows
 * also both separators, a drive or stream (any ":"), components that
 * Windows reads as ".." (dots and blanks alone) and the wildcard
 * characters that del would expand.  Subdirectories of the script
 * directory are fine. */
bool tool_check_script_name (ToolPlatform platform, const char *name,
                             GError **error);

/* Refuses a text that cannot be given to the Windows command
 * interpreter between double quotes: one that holds a double quote
 * (which would end the quoted argument), a control character (a line
 * feed ends the command), a percent sign (%PATH% is expanded inside the
 * quotes, and no escape works there on a command line) or an exclamation
 * mark (expanded the same way where the user's registry turns delayed
 * expansion on). */
bool tool_check_cmd_argument (const std::string &text, GError **error);

#endif /* VESKTOOL_NAMES_H */

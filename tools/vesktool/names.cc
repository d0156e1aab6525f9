/*
 * Decides which names may be handed to the copying, deleting and compiling programs, and rewrites
 * names for their command lines and for messages. The checks look at the text alone and never at
 * the file system; a refusal returns false and sets an error whose message shows the name through
 * tool_printable_name(). Paths are judged component by component with two small predicates, one
 * for parts that lead upwards and one for parts that name no file.
 */
#include "names.h"

#include <algorithm>

#include <string.h>

std::string
tool_argv_file (const std::string &name)
{
  // Only the first byte matters: "-a.c" becomes "./-a.c", while "a-b.c", "/x/-a.c" and the empty
  // name stay as they are.
  return !name.empty () && name[0] == '-' ? "./" + name : name;
}

std::string
tool_cmd_file (const std::string &name)
{
  return !name.empty () && name[0] == '-' ? ".\\" + name : name;
}

std::string
tool_printable_name (const char *name)
{
  g_return_val_if_fail (name != NULL, std::string ());

  std::string printable;
  for (const char *p = name; *p != '\0'; p++)
    {
      // Unsigned, because where char is signed the bytes of a UTF-8 name from 0x80 up would be
      // negative, fall below 0x20 and be escaped.
      const guchar c = (guchar) *p;
      if (c >= 0x20 && c != 0x7f)
        printable += *p;
      else if (c == '\n')
        printable += "\\n";
      else if (c == '\t')
        printable += "\\t";
      else if (c == '\r')
        printable += "\\r";
      else
        {
          char escaped[8];
          // Three digits at all times, so that a digit following in the name cannot be read as
          // part of the escape: byte 0x1b followed by "7" gives "\0337". With the NUL this takes
          // five of the eight bytes.
          g_snprintf (escaped, sizeof escaped, "\\%03o", c);
          printable += escaped;
        }
    }
  return printable;
}

/* A part of a Windows path made of dots and blanks alone: Windows drops
 * the dots and blanks at the end of a name, so that ".. " is read as
 * "..".  Any such part with two dots or more is taken for "..", since
 * nothing of the kind can name a file of the directory anyway. */
static bool
is_dots_and_blanks (const std::string &part)
{
  return !part.empty () && part.find_first_not_of (". ") == std::string::npos;
}

static bool
reads_as_dot_dot (ToolPlatform platform, const std::string &part)
{
  if (platform != TOOL_PLATFORM_WIN32)
    return part == "..";
  // On Windows "..", ".. ", ". ." and "..." all count as leading upwards; "." and ". " have one
  // dot and do not, and "..a" is an ordinary name.
  return is_dots_and_blanks (part) && std::count (part.begin (), part.end (), '.') >= 2;
}

static bool
names_nothing (ToolPlatform platform, const std::string &part)
{
  if (platform != TOOL_PLATFORM_WIN32)
    return part.empty () || part == "." || part == "..";
  // The empty part needs its own test, as is_dots_and_blanks() is false for it. Wider than
  // reads_as_dot_dot(): a single dot or a lone blank is caught too.
  return part.empty () || is_dots_and_blanks (part);
}

bool
tool_check_plug_in_name (ToolPlatform platform, const char *file,
                         bool installing, GError **error)
{
  g_return_val_if_fail (file != NULL, false);
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  // Tests the derived name and not the path given, because the derived name is what
  // tool_plug_in_dir_for() appends to the directory.
  if (names_nothing (platform, tool_plug_in_name (file)))
    {
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_EMPTY_PLUG_IN_NAME,
                   "No plug-in name in '%s': refusing to %s the plug-in "
                   "directory itself",
                   tool_printable_name (file).c_str (),
                   installing ? "install into" : "remove");
      return false;
    }
  return true;
}

static bool
refuse_script (GError **error, const char *name, const char *reason)
{
  // The reason goes into the message as it is, so callers must make any piece of the name in it
  // printable themselves.
  g_set_error (error, TOOL_ERROR, TOOL_ERROR_SCRIPT_NAME,
               "Refusing to remove '%s': %s",
               tool_printable_name (name).c_str (), reason);
  return false;
}

bool
tool_check_script_name (ToolPlatform platform, const char *name,
                        GError **error)
{
  g_return_val_if_fail (name != NULL, false);
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  const bool  windows = platform == TOOL_PLATFORM_WIN32;
  // strchr() also finds the terminating NUL of this set, hence the test for '\0' before the first
  // lookup: without it an empty name would be refused as absolute and not as naming no file.
  const char *separators = windows ? "/\\" : "/";

  /* On Windows a leading separator is the root of the current drive,
   * and two of them a \\server\share. */
  if (name[0] != '\0' && strchr (separators, name[0]) != NULL)
    return refuse_script (error, name,
                          "a script name must be relative to the script "
                          "directory");
  // "C:x" has no leading separator and passes the test above, yet it is relative to the current
  // directory of drive C.
  if (windows && strchr (name, ':') != NULL)
    return refuse_script (error, name,
                          "a script name must be relative to the script "
                          "directory, without a drive or stream (':')");
  if (windows)
    for (const char *p = name; *p != '\0'; p++)
      if (strchr ("*?<>", *p) != NULL)
        {
          g_autofree char *reason = g_strdup_printf ("del would take '%c' as a wildcard and "
                                                     "delete every file it matches",
                                                     *p);
          return refuse_script (error, name, reason);
        }

  std::string part;
  // The loop has no end condition because the NUL closes a component just as a separator does, so
  // the last one is tested too. In "a/../b" the part "a" passes and ".." is refused, although the
  // path as a whole would come back inside. Empty parts, as in "a//b", pass.
  for (const char *p = name;; p++)
    {
      if (*p != '\0' && strchr (separators, *p) == NULL)
        {
          part += *p;
          continue;
        }
      if (reads_as_dot_dot (platform, part))
        {
          g_autofree char *reason = g_strdup_printf (
            "its part '%s' leads out of the script directory",
            tool_printable_name (part.c_str ()).c_str ());
          return refuse_script (error, name, reason);
        }
      // Leaves before the part is cleared, since the test after the loop needs the last component.
      // For "a/" that is the empty string, which is refused.
      if (*p == '\0')
        break;
      part.clear ();
    }

  /* `part` is the last component now. */
  if (names_nothing (platform, part))
    return refuse_script (error, name, "it names no script file");
  return true;
}

// Characters such as "&" pass, as they are literal between double quotes. A NUL inside the string
// is refused as a control character, and the message then shows the text only up to it.
bool
tool_check_cmd_argument (const std::string &text, GError **error)
{
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  const char *problem = NULL;
  for (char c : text)
    {
      if (c == '"')
        problem = "a double quote";
      else if (c == '%')
        problem = "a percent sign, which the interpreter expands even between "
                  "double quotes";
      else if (c == '!')
        problem = "an exclamation mark, which the interpreter expands between "
                  "double quotes when delayed expansion is on";
      else if ((guchar) c < 0x20 || c == 0x7f)
        problem = "a control character";
      // The first offending character gives the reason: for a%b! the message speaks of the percent
      // sign.
      if (problem != NULL)
        break;
    }

  if (problem != NULL)
    {
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_UNSAFE_ARGUMENT,
                   "Cannot give '%s' to the command interpreter: it holds "
                   "%s",
                   tool_printable_name (text.c_str ()).c_str (), problem);
      return false;
    }
  return true;
}

/* vesktool: what every module of the tool shares.
 *
 * The tool composes every command as text.  The composition is pure and
 * takes the platform as a parameter, so that the Windows forms (the
 * command interpreter, backslashes, ".exe") are exercised on every
 * machine; only the small layer in platform-*.cc runs anything.
 */
#ifndef VESKTOOL_TOOLCOMMON_H
#define VESKTOOL_TOOLCOMMON_H

#include <glib.h>

#include <initializer_list>
#include <string>
#include <vector>

enum ToolPlatform
{
  TOOL_PLATFORM_UNIX,
  TOOL_PLATFORM_WIN32,
};

#ifdef G_OS_WIN32
#define TOOL_PLATFORM_NATIVE TOOL_PLATFORM_WIN32
#else
#define TOOL_PLATFORM_NATIVE TOOL_PLATFORM_UNIX
#endif

#define TOOL_ERROR (tool_error_quark ())

/* Every error of this domain is fatal: its message, followed by a
 * newline, goes to standard error and the tool ends with status 1. */
enum ToolError
{
  TOOL_ERROR_NO_INSTALLATION,
  TOOL_ERROR_CANNOT_RUN,
  TOOL_ERROR_NO_OUTPUT,
  TOOL_ERROR_LANGUAGE,
  TOOL_ERROR_WORDS,
  TOOL_ERROR_EMPTY_PLUG_IN_NAME,
  TOOL_ERROR_SCRIPT_NAME,
  TOOL_ERROR_UNSAFE_ARGUMENT,
  TOOL_ERROR_ANSWER_TOO_LONG,
  TOOL_ERROR_TIMED_OUT,
};

GQuark tool_error_quark (void);

/* A composed command.  `text` is what is echoed, and what the Windows
 * command interpreter runs; `argv` is the same command as separate
 * arguments, which is what runs everywhere else (no shell sees it). */
struct ToolCommand
{
  std::string              text;
  std::vector<std::string> argv;
  /* What the Windows command interpreter runs when it is not `text`:
   * the echoed line shows the file names as typed, the line run gives
   * one that begins with "-" as ".\NAME" (see tool_cmd_file()). */
  std::string run_text;
  /* What the command does, for the line that lists the failed ones:
   * "compiling blur.c", "copying blur", "removing DIR". */
  std::string what;
};

/* The separator that the platform writes between path components:
 * a backslash on Windows, "/" elsewhere. */
char tool_separator (ToolPlatform platform);

/* `first`, then each of `rest`, joined by `separator`.  Separators
 * already at the joints are not doubled.  An empty `first` stands for
 * the root: "" and "lib" give "/lib". */
std::string tool_path_join (char separator, const std::string &first,
                            std::initializer_list<const char *> rest);

/* The last component of `path`: the text after its last "/" or
 * backslash, whichever comes later, or all of it. */
const char *tool_last_component (const char *path);

/* The plug-in's name, which is also the base name of a build's output:
 * the last component of `path` without its suffix (the text from its
 * last "."); C:\work\blur.exe, src/blur.c and blur all give blur. */
std::string tool_plug_in_name (const char *path);

/* "\"" + text + "\"" */
std::string tool_quoted (const std::string &text);

#endif /* VESKTOOL_TOOLCOMMON_H */

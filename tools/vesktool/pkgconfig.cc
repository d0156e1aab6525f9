/*
 * Turns the tool's flag options and build flavours into pkg-config queries, runs a query and hands
 * back the first line of the answer. The query strings are put together at compile time from the
 * API version, so the lookup functions return constant strings that the caller must not free. A
 * query goes from such a string through tool_pkg_config_command() to the platform's reader, and
 * its output through tool_first_line().
 */
#include "config.h"

#include "pkgconfig.h"

#include "platform.h"

#include <string.h>

#define VESK_PC   "vesk-" VESK_API_VERSION
#define VESKUI_PC "veskui-" VESK_API_VERSION

// The "-noui" rows ask for the base library alone, the "-noveskui" rows for the base library and
// GTK without the UI library.
static const struct
{
  const char *option;
  const char *arguments;
} flag_options[] = {
  { "--includedir", "--variable=includedir " VESK_PC },
  { "--cflags", "--cflags " VESKUI_PC },
  { "--cflags-noui", "--cflags " VESK_PC },
  { "--cflags-noveskui", "--cflags " VESK_PC " gtk+-3.0" },
  { "--libs", "--libs " VESKUI_PC },
  { "--libs-noui", "--libs " VESK_PC },
  { "--libs-noveskui", "--libs " VESK_PC " gtk+-3.0" },
};

const char *
tool_pkg_config_base (bool msvc_syntax)
{
  return msvc_syntax ? "pkg-config --msvc-syntax" : "pkg-config";
}

const char *
tool_flag_option_arguments (const char *option)
{
  g_return_val_if_fail (option != NULL, NULL);

  // The whole option must match, so "--cflags" never picks the row of "--cflags-noui", and the
  // order of the rows does not matter.
  for (const auto &row : flag_options)
    if (strcmp (option, row.option) == 0)
      return row.arguments;
  return NULL;
}

const char *
tool_compile_query (ToolFlavour flavour)
{
  // The same queries as the "--cflags" and "--cflags-noui" rows, so a change here belongs in the
  // table too, or builds and printed flags would differ.
  return flavour == TOOL_FLAVOUR_VESK ? "--cflags " VESK_PC
                                      : "--cflags " VESKUI_PC;
}

const char *
tool_link_query (ToolFlavour flavour)
{
  return flavour == TOOL_FLAVOUR_VESK ? "--libs " VESK_PC : "--libs " VESKUI_PC;
}

std::string
tool_pkg_config_command (const char *base, const char *arguments)
{
  g_return_val_if_fail (base != NULL, std::string ());
  g_return_val_if_fail (arguments != NULL, std::string ());

  // Nothing is quoted, so both parts must already be valid command text.
  return std::string (base) + " " + arguments;
}

std::string
tool_first_line (const char *data, gsize length)
{
  g_return_val_if_fail (data != NULL || length == 0, std::string ());

  gsize end = 0;
  // The length is tested first, so the data needs no NUL at its end. For "-lH\r\n-lX" the scan
  // stops at 4, and dropping the carriage return leaves "-lH".
  while (end < length && data[end] != '\n' && data[end] != '\0')
    end++;

  std::string line (data, end);
  if (!line.empty () && line.back () == '\r')
    line.pop_back ();
  return line;
}

bool
tool_run_pkg_config (const char *base, const char *arguments, std::string &line,
                     GError **error)
{
  g_return_val_if_fail (base != NULL, false);
  g_return_val_if_fail (arguments != NULL, false);
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  std::string command = tool_pkg_config_command (base, arguments);
  std::string answer;

  // Every result but TOOL_READ_DONE returns from here with its own error code and leaves the
  // caller's line untouched.
  switch (tool_platform_read_output (command, TOOL_PKG_CONFIG_ANSWER_MAX,
                                     TOOL_PKG_CONFIG_TIMEOUT_SECONDS, answer))
    {
    case TOOL_READ_CANNOT_RUN:
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_CANNOT_RUN, "Cannot run '%s'",
                   command.c_str ());
      return false;
    case TOOL_READ_TOO_LONG:
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_ANSWER_TOO_LONG,
                   "The answer of '%s' is longer than %d bytes; no real "
                   "one is",
                   command.c_str (), TOOL_PKG_CONFIG_ANSWER_MAX);
      return false;
    case TOOL_READ_TIMED_OUT:
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_TIMED_OUT,
                   "No complete answer from '%s' within %d seconds: it "
                   "kept its output open",
                   command.c_str (), TOOL_PKG_CONFIG_TIMEOUT_SECONDS);
      return false;
    case TOOL_READ_DONE:
      break;
    }

  // Written before the test, so the caller's line is emptied when this fails. An answer that
  // begins with a line feed counts as no output, whatever follows.
  line = tool_first_line (answer.data (), answer.size ());
  if (line.empty ())
    {
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_NO_OUTPUT,
                   "No output from '%s'", command.c_str ());
      return false;
    }
  return true;
}

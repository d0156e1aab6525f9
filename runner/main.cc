/* vesk-plug-in-runner: plays the host's part for one plug-in.  It
 * describes the plug-in's procedures, or runs one of them, serving the
 * plug-in's calls of the host and printing them as event lines. */
#include "config.h"

#include "images.h"
#include "imageio/imageio.h"
#include "interrupt.h"
#include "locate.h"
#include "session.h"

#include <clocale>
#include <csignal>
#include <cstring>
#ifdef G_OS_WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Splits at the first equals sign, so the value may hold more of them: "expr=a=b" gives "expr" and
// "a=b". "name=" is accepted with an empty value, "=x" is refused for lack of a name. *out is
// written only on success.
bool
split_assignment (const char *text, std::pair<std::string, std::string> *out,
                  const char *option)
{
  const char *equals = strchr (text, '=');
  if (equals == nullptr || equals == text)
    {
      g_printerr ("vesk-plug-in-runner: %s wants NAME=VALUE, not \"%s\"\n", option, text);
      return false;
    }
  if (!g_utf8_validate (text, -1, nullptr))
    {
      // The precision stops the output before the equals sign, so the value is left out of the
      // message.
      g_printerr ("vesk-plug-in-runner: the value of %s %.*s is not valid UTF-8\n", option,
                  static_cast<int> (equals - text), text);
      return false;
    }
  *out = { std::string (text, equals), std::string (equals + 1) };
  return true;
}

} // namespace

// Works in three stages tied together by status: parse the command line and find the plug-in,
// check and convert each option, then run. A stage is entered only while status is still
// RUNNER_SUCCESS, and whatever status holds at the end is the exit code.
int
main (int, char **argv)
{
  setlocale (LC_ALL, "");
#ifdef G_OS_WIN32
  /* Event lines end in a line feed alone, as everywhere. */
  _setmode (1, _O_BINARY);
#else
  // With the signal ignored, writing to a pipe whose reader has gone fails with EPIPE instead of
  // killing the runner, which can then still end in its own way.
  signal (SIGPIPE, SIG_IGN);
#endif
  // Installed ahead of any work, so that there is no child process or temporary file yet that a
  // signal's default action would leave behind.
  interrupt_install ();

  // The option parser allocates what it stores in these variables, and the g_auto forms free it
  // when main returns. An option that was not given leaves its variable null, which the code
  // further down tests for.
  g_auto (GStrv) arguments = nullptr;
  g_auto (GStrv) array_arguments = nullptr;
  g_auto (GStrv) images = nullptr;
  g_auto (GStrv) browsers = nullptr;
  g_autofree gchar *run_mode = nullptr;
  g_autofree gchar *selection = nullptr;
  g_autofree gchar *output = nullptr;
  g_autofree gchar *requests = nullptr;
  // A gboolean, not a bool: the parser writes through the pointer as a gboolean, which is an int
  // and wider than a bool.
  gboolean          open_urls = FALSE;
  // Taken as text so that "not given" stays distinct from 0 and the range can be checked below.
  g_autofree gchar *timeout_text = nullptr;
  GOptionEntry      entries[] = {
         { "arg", 0, 0, G_OPTION_ARG_STRING_ARRAY, &arguments,
           "Set the argument NAME (read by its declared type)", "NAME=VALUE" },
         { "arg-array", 0, 0, G_OPTION_ARG_STRING_ARRAY, &array_arguments,
           "Append VALUE to the string-array argument NAME", "NAME=VALUE" },
         { "run-mode", 0, 0, G_OPTION_ARG_STRING, &run_mode,
           "interactive or noninteractive (the default)", "MODE" },
         { "image", 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &images,
           "Run on the image in FILE; each further one adds a drawable", "FILE" },
         { "selection", 0, 0, G_OPTION_ARG_STRING, &selection,
           "Select a rectangle (default: none, the whole drawable)", "X,Y,W,H" },
         { "output", 0, 0, G_OPTION_ARG_FILENAME, &output,
           "Save the image (its first drawable) after the run", "FILE" },
         { "requests", 0, 0, G_OPTION_ARG_FILENAME, &requests,
           "Call the persistent plug-in's procedures, one line each (- for standard input)",
           "FILE" },
         { "browser", 0, 0, G_OPTION_ARG_STRING_ARRAY, &browsers,
           "Offer a browser procedure NAME (default: web-browser)", "NAME" },
         { "open-urls", 0, 0, G_OPTION_ARG_NONE, &open_urls,
           "Open the addresses given to the browser for real", nullptr },
         { "timeout", 0, 0, G_OPTION_ARG_STRING, &timeout_text,
           "Give up on a plug-in silent this long (default 30, interactive 600; 0: never)",
           "SECONDS" },
         { nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr },
  };

  g_autoptr (GOptionContext) context = g_option_context_new ("PLUG-IN [PROCEDURE]");
  g_option_context_set_summary (
    context,
    "Describes a plug-in's procedures, or runs one of them as the host would.\n"
    "PLUG-IN is a path, or a name looked up in the user's and the machine's\n"
    "plug-in directories.\n\n"
    "Event lines on standard output: run PROCEDURE status=N [error=MESSAGE];\n"
    "call PROCEDURE NAME=VALUE...; progress-init MESSAGE; progress-update FRACTION;\n"
    "progress-end; update drawable=ID x=X y=Y width=W height=H; flush;\n"
    "undo-steps N; exit CODE or exit signal=NAME.  Line breaks, backslashes\n"
    "and other control characters in values are escaped (\\n, \\\\, \\xhh).\n\n"
    "Exit status: 0 success, 1 the procedure did not succeed, 2 usage or input\n"
    "error, 3 the plug-in crashed, hung, quit early or broke the protocol.");
  g_option_context_add_main_entries (context, entries, nullptr);
  g_autoptr (GError) error = nullptr;
  int           status = RUNNER_SUCCESS;
  RunnerOptions options;

#ifdef G_OS_WIN32
  /* The wide command line, as UTF-8: the code page of char **argv cannot
   * hold every name. */
  g_auto (GStrv) words = g_win32_get_command_line ();
#else
  // A copy, because the parser takes options out of the vector and frees their strings, which must
  // not happen to argv itself. What remains is the program name, the plug-in and perhaps a
  // procedure, hence the length of 2 or 3 required below.
  g_auto (GStrv) words = g_strdupv (argv);
#endif
  if (!g_option_context_parse_strv (context, &words, &error))
    {
      g_printerr ("vesk-plug-in-runner: %s\nTry \"vesk-plug-in-runner --help\".\n",
                  error->message);
      g_clear_error (&error);
      status = RUNNER_USAGE;
    }
  else if (g_strv_length (words) < 2 || g_strv_length (words) > 3)
    {
      g_printerr ("Usage: vesk-plug-in-runner [OPTION...] PLUG-IN [PROCEDURE]\n"
                  "Try \"vesk-plug-in-runner --help\".\n");
      status = RUNNER_USAGE;
    }
  else if (!locate_plug_in (words[1], &options.plug_in, &error))
    {
      g_printerr ("vesk-plug-in-runner: %s\n", error->message);
      g_clear_error (&error);
      status = RUNNER_USAGE;
    }

  // A mistake in this stage sets status but does not end it, so several bad options are reported
  // in one go.
  if (status == RUNNER_SUCCESS)
    {
      options.given = words[1];
      // With only a plug-in given, words[2] is the vector's terminating null, so the read is
      // within bounds.
      if (words[2] != nullptr)
        options.procedure = words[2];
      auto collect = [&status] (gchar **given, const char *option,
                                std::vector<std::pair<std::string, std::string>> *into) {
        for (gchar **a = given; a != nullptr && *a != nullptr; a++)
          {
            std::pair<std::string, std::string> pair;
            if (!split_assignment (*a, &pair, option))
              status = RUNNER_USAGE;
            // A failed split appends an empty pair, which is never used because status then keeps
            // the run from starting.
            into->push_back (pair);
          }
      };
      collect (arguments, "--arg", &options.arguments);
      collect (array_arguments, "--arg-array", &options.array_arguments);
      // Tested before the timeout is set, since the default timeout depends on the mode.
      if (run_mode == nullptr || g_str_equal (run_mode, "noninteractive"))
        options.run_mode = 1;
      else if (g_str_equal (run_mode, "interactive"))
        options.run_mode = 0;
      else
        {
          g_printerr ("vesk-plug-in-runner: --run-mode is interactive or noninteractive, "
                      "not \"%s\"\n",
                      run_mode);
          status = RUNNER_USAGE;
        }
      // The order on the command line is kept; the first file becomes the drawable that --output
      // saves.
      for (gchar **a = images; a != nullptr && *a != nullptr; a++)
        options.images.emplace_back (*a);
      if (selection != nullptr)
        {
          Rect rect;
          if (parse_selection (selection, &rect))
            options.selection = rect;
          else
            {
              g_printerr ("vesk-plug-in-runner: --selection wants X,Y,W,H with W and H "
                          "not negative, not \"%s\"\n",
                          selection);
              status = RUNNER_USAGE;
            }
        }
      if (output != nullptr)
        options.output = std::string (output);
      // Checked before the run, so that an unusable output name is reported at once and not after
      // the plug-in has done its work.
      if (output != nullptr && options.images.empty ())
        {
          g_printerr ("vesk-plug-in-runner: --output needs an --image\n");
          status = RUNNER_USAGE;
        }
      else if (output != nullptr && !output_check (output, &error))
        {
          g_printerr ("vesk-plug-in-runner: cannot save as %s: %s\n", output, error->message);
          g_clear_error (&error);
          status = RUNNER_USAGE;
        }
      if (requests != nullptr)
        options.requests = std::string (requests);
      for (gchar **b = browsers; b != nullptr && *b != nullptr; b++)
        options.browsers.emplace_back (*b);
      // The default stands in only when no --browser was given; naming one replaces it, so
      // web-browser must then be listed as well if it is wanted.
      if (options.browsers.empty ())
        options.browsers.emplace_back ("web-browser");
      options.open_urls = open_urls;
      options.timeout = options.run_mode == 0 ? 600.0 : 30.0;
      if (timeout_text != nullptr)
        {
          gchar  *end = nullptr;
          // Reads a point as the decimal sign whatever locale setlocale chose above, so "1.5"
          // means the same everywhere. The end pointer shows leftovers: "5s" stops at the "s" and
          // is refused, as is an empty text, where nothing is consumed. The range test is written
          // as a negation so that "nan", which fails every comparison, is refused too.
          gdouble value = g_ascii_strtod (timeout_text, &end);
          /* Up to a day: a longer wait is no longer a bound. */
          if (end == timeout_text || *end != '\0' || !(value >= 0.0 && value <= 86400.0))
            {
              g_printerr ("vesk-plug-in-runner: --timeout wants seconds from 0 to 86400, "
                          "not \"%s\"\n",
                          timeout_text);
              status = RUNNER_USAGE;
            }
          else
            options.timeout = value;
        }
    }

  if (status == RUNNER_SUCCESS)
    {
      // Reached only when every check has passed; the result replaces status and so becomes the
      // exit code.
      status = run_plug_in (options);
    }

  return status;
}

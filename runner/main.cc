/* vesk-plug-in-runner: plays the host's part for one plug-in.  It
 * describes the plug-in's procedures, or runs one of them, serving the
 * plug-in's calls of the host and printing them as event lines. */
#include "config.h"

#include "images.h"
#include "imagesave.h"
#include "interrupt.h"
#include "locate.h"
#include "session.h"

#include <clocale>
#include <csignal>
#include <cstring>

namespace {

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
      g_printerr ("vesk-plug-in-runner: the value of %s %.*s is not valid UTF-8\n", option,
                  static_cast<int> (equals - text), text);
      return false;
    }
  *out = { std::string (text, equals), std::string (equals + 1) };
  return true;
}

} // namespace

int
main (int argc, char **argv)
{
  setlocale (LC_ALL, "");
  signal (SIGPIPE, SIG_IGN);
  interrupt_install ();

  gchar **arguments = nullptr, **array_arguments = nullptr, **images = nullptr,
        **browsers = nullptr;
  gchar *run_mode = nullptr, *selection = nullptr, *output = nullptr, *requests = nullptr;
  gboolean open_urls = FALSE;
  gchar *timeout_text = nullptr;
  GOptionEntry entries[] = {
    { "arg", 0, 0, G_OPTION_ARG_STRING_ARRAY, &arguments,
      "Set the string argument NAME", "NAME=VALUE" },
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

  GOptionContext *context = g_option_context_new ("PLUG-IN [PROCEDURE]");
  g_option_context_set_summary (
    context,
    "Describes a plug-in's procedures, or runs one of them as the host would.\n"
    "PLUG-IN is a path, or a name looked up in the user's and the machine's\n"
    "plug-in directories.\n\n"
    "Event lines on standard output: run PROCEDURE status=N [error=MESSAGE];\n"
    "call PROCEDURE NAME=VALUE...; progress-init MESSAGE; progress-update FRACTION;\n"
    "progress-end; update drawable=ID x=X y=Y width=W height=H; flush;\n"
    "undo-steps N; exit CODE or exit signal=NAME.\n\n"
    "Exit status: 0 success, 1 the procedure did not succeed, 2 usage or input\n"
    "error, 3 the plug-in crashed, hung, quit early or broke the protocol.");
  g_option_context_add_main_entries (context, entries, nullptr);
  GError *error = nullptr;
  int status = kRunnerSuccess;
  RunnerOptions options;

  if (!g_option_context_parse (context, &argc, &argv, &error))
    {
      g_printerr ("vesk-plug-in-runner: %s\nTry \"vesk-plug-in-runner --help\".\n",
                  error->message);
      g_clear_error (&error);
      status = kRunnerUsage;
    }
  else if (argc < 2 || argc > 3)
    {
      g_printerr ("Usage: vesk-plug-in-runner [OPTION...] PLUG-IN [PROCEDURE]\n"
                  "Try \"vesk-plug-in-runner --help\".\n");
      status = kRunnerUsage;
    }
  else if (!locate_plug_in (argv[1], &options.plug_in, &error))
    {
      g_printerr ("vesk-plug-in-runner: %s\n", error->message);
      g_clear_error (&error);
      status = kRunnerUsage;
    }

  if (status == kRunnerSuccess)
    {
      if (argc == 3)
        options.procedure = argv[2];
      auto collect = [&status] (gchar **given, const char *option,
                                std::vector<std::pair<std::string, std::string>> *into) {
        for (gchar **a = given; a != nullptr && *a != nullptr; a++)
          {
            std::pair<std::string, std::string> pair;
            if (!split_assignment (*a, &pair, option))
              status = kRunnerUsage;
            into->push_back (pair);
          }
      };
      collect (arguments, "--arg", &options.arguments);
      collect (array_arguments, "--arg-array", &options.array_arguments);
      if (run_mode == nullptr || g_str_equal (run_mode, "noninteractive"))
        options.run_mode = 1;
      else if (g_str_equal (run_mode, "interactive"))
        options.run_mode = 0;
      else
        {
          g_printerr ("vesk-plug-in-runner: --run-mode is interactive or noninteractive, "
                      "not \"%s\"\n", run_mode);
          status = kRunnerUsage;
        }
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
                          "not negative, not \"%s\"\n", selection);
              status = kRunnerUsage;
            }
        }
      if (output != nullptr)
        options.output = std::string (output);
      if (output != nullptr && options.images.empty ())
        {
          g_printerr ("vesk-plug-in-runner: --output needs an --image\n");
          status = kRunnerUsage;
        }
      else if (output != nullptr && !output_check (output, &error))
        {
          g_printerr ("vesk-plug-in-runner: cannot save as %s: %s\n", output, error->message);
          g_clear_error (&error);
          status = kRunnerUsage;
        }
      if (requests != nullptr)
        options.requests = std::string (requests);
      for (gchar **b = browsers; b != nullptr && *b != nullptr; b++)
        options.browsers.emplace_back (*b);
      if (options.browsers.empty ())
        options.browsers.emplace_back ("web-browser");
      options.open_urls = open_urls;
      options.timeout = options.run_mode == 0 ? 600.0 : 30.0;
      if (timeout_text != nullptr)
        {
          gchar *end = nullptr;
          gdouble value = g_ascii_strtod (timeout_text, &end);
          /* Up to a day: a longer wait is no longer a bound. */
          if (end == timeout_text || *end != '\0' || !(value >= 0.0 && value <= 86400.0))
            {
              g_printerr ("vesk-plug-in-runner: --timeout wants seconds from 0 to 86400, "
                          "not \"%s\"\n", timeout_text);
              status = kRunnerUsage;
            }
          else
            options.timeout = value;
        }
    }

  if (status == kRunnerSuccess)
    {
      status = run_plug_in (options);
    }

  g_option_context_free (context);
  g_strfreev (arguments);
  g_strfreev (array_arguments);
  g_strfreev (images);
  g_strfreev (browsers);
  g_free (run_mode);
  g_free (selection);
  g_free (output);
  g_free (requests);
  g_free (timeout_text);
  return status;
}

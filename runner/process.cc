/* The plug-in process: what the session makes of how it ended. */
#include "session-private.h"

#include <cstdarg>

namespace {

std::string format_args (const char *format, va_list args) G_GNUC_PRINTF (1, 0);

std::string
format_args (const char *format, va_list args)
{
  g_autofree gchar *text = g_strdup_vprintf (format, args);
  return text;
}

} // namespace

void
Session::print_exit ()
{
  if (std::optional<std::string> crashed = crash ())
    events_.line ("exit signal=" + *crashed);
  else
    events_.line ("exit " + std::to_string (exit_status ()));
}

int
Session::fault (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  std::string message = format_args (format, args);
  va_end (args);
  g_printerr ("vesk-plug-in-runner: %s: %s\n", name_of_plug_in ().c_str (), message.c_str ());
  /* A plug-in that ended is given a moment to be reaped; one still
   * running is stopped at once. */
  reap (connection_.ended () ? g_get_monotonic_time () + G_USEC_PER_SEC : 0);
  return RUNNER_PLUG_IN_FAULT;
}

/* The plug-in closed the connection while the runner waited for it. */
int
Session::ended_early (const std::string &procedure, bool before_listing)
{
  reap (g_get_monotonic_time () + G_USEC_PER_SEC);
  std::string how;
  if (std::optional<std::string> crashed = crash ())
    how = "it crashed (signal " + *crashed + ")";
  else
    how = "it exited with status " + std::to_string (exit_status ());
  /* A frame cut off says that it ended while it spoke. */
  if (reader_.has_partial ())
    how += " in the middle of a message";
  std::string printed;
  if (before_listing)
    {
      /* What a plug-in says before it starts is often all there is to
       * know: a library the loader did not find, say. */
      output_.wait_closed (g_get_monotonic_time () + G_USEC_PER_SEC);
      std::string tail = output_.quoted_tail ();
      printed = tail.empty () ? "; it printed nothing" : "; it printed: " + tail;
    }
  g_printerr ("vesk-plug-in-runner: %s: %s before %s%s\n", name_of_plug_in ().c_str (),
              how.c_str (),
              before_listing ? "it listed its procedures"
                             : (procedure + " returned").c_str (),
              printed.c_str ());
  return RUNNER_PLUG_IN_FAULT;
}

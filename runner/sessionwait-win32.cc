/* One wait of the session on Windows: WaitForMultipleObjects on the
 * events of the connection's read and write in flight, the plug-in's
 * process and the request input's reader. */
#include "session-private.h"

#include <windows.h>

Session::Woke
Session::wait_once (int wait_ms, bool watch_input)
{
  /* What completed at once, and the next read started. */
  connection_.write_some ();
  if (connection_.read_some (reader_))
    {
      last_activity_ = g_get_monotonic_time ();
      return Woke::MOVED;
    }
  if (connection_.ended ())
    return Woke::MOVED;

  HANDLE handles[4];
  DWORD  count = 0;
  int    process_index = -1, input_index = -1;
  if (void *event = connection_.read_event ())
    handles[count++] = static_cast<HANDLE> (event);
  if (void *event = connection_.write_event ())
    handles[count++] = static_cast<HANDLE> (event);
  /* Once the process has ended, what it sent is read, and then it has
   * ended even if a process it started holds the connection open. */
  if (!process_ended_ && process_ != nullptr)
    {
      process_index = static_cast<int> (count);
      handles[count++] = static_cast<HANDLE> (process_);
    }
  if (watch_input && requests_.input_event () != nullptr)
    {
      input_index = static_cast<int> (count);
      handles[count++] = static_cast<HANDLE> (requests_.input_event ());
    }
  if (count == 0)
    {
      if (wait_ms > 0)
        Sleep (static_cast<DWORD> (wait_ms));
      return Woke::NOTHING;
    }
  DWORD woke = WaitForMultipleObjects (count, handles, FALSE,
                                       wait_ms < 0 ? INFINITE : static_cast<DWORD> (wait_ms));
  if (woke == WAIT_TIMEOUT)
    return Woke::NOTHING;
  if (woke == WAIT_FAILED || woke >= WAIT_OBJECT_0 + count)
    {
      g_autofree gchar *message = g_win32_error_message (static_cast<gint> (GetLastError ()));
      g_printerr ("vesk-plug-in-runner: WaitForMultipleObjects: %s\n", message);
      return Woke::FAILED;
    }
  int index = static_cast<int> (woke - WAIT_OBJECT_0);
  if (index == process_index)
    process_ended_ = true;
  if (index == input_index)
    return Woke::INPUT;
  connection_.write_some ();
  if (connection_.read_some (reader_))
    last_activity_ = g_get_monotonic_time ();
  return Woke::MOVED;
}

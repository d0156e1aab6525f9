/* The plug-in's output on Windows: an inbound named pipe whose reading end
 * is overlapped, so that the relay thread waits on its read and on an
 * event that tells it to stop. */
#include "plugoutput.h"

#include "pipes-win32.h"

#include <gio/gio.h>

#include <windows.h>

namespace {

/* Passes on all of it; a standard error that is gone loses it, as it
 * would have lost it from the plug-in itself. */
void
write_all (const char *data, std::size_t size)
{
  HANDLE error = GetStdHandle (STD_ERROR_HANDLE);
  while (size > 0)
    {
      DWORD written = 0;
      if (error == nullptr || error == INVALID_HANDLE_VALUE ||
          !WriteFile (error, data, static_cast<DWORD> (MIN (size, gsize (65536))), &written, nullptr) ||
          written == 0)
        return;
      data += written;
      size -= written;
    }
}

/* Set by finish () to stop the relay; one per runner, made on first use. */
HANDLE
stop_event ()
{
  static HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  return event;
}

} // namespace

PlugInOutput::~PlugInOutput ()
{
  finish (0);
  if (write_ != nullptr)
    CloseHandle (static_cast<HANDLE> (write_));
  if (read_ != nullptr)
    CloseHandle (static_cast<HANDLE> (read_));
  g_cond_clear (&closed_cond_);
  g_mutex_clear (&mutex_);
}

bool
PlugInOutput::open (GError **error)
{
  HANDLE server = nullptr, client = nullptr;
  if (!make_pipe ("plug-in-output", false, &server, &client, error))
    {
      g_prefix_error (error, "cannot make the plug-in's output pipe: ");
      return false;
    }
  read_ = server;
  write_ = client;
  ResetEvent (stop_event ());
  return true;
}

void
PlugInOutput::start ()
{
  if (write_ != nullptr)
    CloseHandle (static_cast<HANDLE> (write_));
  write_ = nullptr;
  if (read_ != nullptr && thread_ == nullptr)
    thread_ = g_thread_new ("plug-in-output", relay_thread, this);
}

void
PlugInOutput::relay ()
{
  auto       pipe = static_cast<HANDLE> (read_);
  char       buffer[65536];
  OVERLAPPED op = {};
  op.hEvent = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  bool stopping = false;
  /* Once asked to stop, a writer that never pauses is not followed
   * further than this. */
  std::size_t after_stop = 0;
  for (;;)
    {
      DWORD n = 0;
      ResetEvent (op.hEvent);
      bool done = ReadFile (pipe, buffer, sizeof buffer, nullptr, &op);
      if (!done && GetLastError () != ERROR_IO_PENDING)
        break; /* ERROR_BROKEN_PIPE: every writer has closed it */
      if (!done)
        {
          HANDLE events[2] = { op.hEvent, stop_event () };
          /* Asked to stop: what is in the pipe now is still passed on. */
          DWORD woke = WaitForMultipleObjects (2, events, FALSE, stopping ? 0 : INFINITE);
          if (woke != WAIT_OBJECT_0)
            {
              if (woke == WAIT_OBJECT_0 + 1 && !stopping)
                {
                  stopping = true;
                  /* One more look, without waiting. */
                  if (WaitForSingleObject (op.hEvent, 0) == WAIT_OBJECT_0)
                    goto completed;
                }
              CancelIoEx (pipe, &op);
              GetOverlappedResult (pipe, &op, &n, TRUE);
              if (n > 0)
                {
                  write_all (buffer, n);
                  keep (buffer, n);
                }
              CloseHandle (op.hEvent);
              return; /* still open: the rest is cut off */
            }
        }
    completed:
      if (!GetOverlappedResult (pipe, &op, &n, TRUE))
        break;
      if (n > 0)
        {
          write_all (buffer, n);
          keep (buffer, n);
          if (stopping && (after_stop += n) > 16 * sizeof buffer)
            {
              CloseHandle (op.hEvent);
              return;
            }
        }
    }
  CloseHandle (op.hEvent);
  mark_closed ();
}

void
PlugInOutput::finish (gint64 deadline)
{
  if (thread_ == nullptr)
    return;
  wait_closed (deadline);
  SetEvent (stop_event ());
  g_thread_join (thread_);
  thread_ = nullptr;
  if (!closed_)
    hand_over ();
  if (read_ != nullptr)
    CloseHandle (static_cast<HANDLE> (read_));
  read_ = nullptr;
}

/* A process the plug-in started still holds the pipe: Windows has no
 * fork () to leave a relay behind, so its further output is cut off when
 * the runner closes the pipe. */
void
PlugInOutput::hand_over ()
{
}

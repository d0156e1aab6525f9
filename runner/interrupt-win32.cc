/* The runner's interruption on Windows: the console's control events.
 * Windows calls the handler in a thread of its own while the runner's
 * other threads go on, so it may wait and use any call; a save between
 * interrupt_defer () and interrupt_resume () is let finish first.  The
 * plug-in, which shares the runner's console when it has one, gets the
 * same event and may end by itself; after a second it is terminated. */
#include "interrupt.h"

#include <glib/gstdio.h>

#include <windows.h>

#include <atomic>
#include <string>

namespace {

std::atomic<HANDLE> child{ nullptr };
std::atomic<int>    deferring{ 0 };
std::atomic<DWORD>  pending{ 0 };
std::atomic<bool>   stopping{ false };
GMutex              paths_mutex;
std::string         temp_file;
std::string         temp_directory;

/* The exit code of a runner stopped by the event: 128 + the number of the
 * POSIX signal it stands for, as a shell reports it. */
struct Stop
{
  int         signal_number;
  const char *how;
};

Stop
stop_of (DWORD event)
{
  switch (event)
    {
    case CTRL_C_EVENT:
      return { 2, "Ctrl+C" };
    case CTRL_CLOSE_EVENT:
      return { 1, "the console closing" };
    case CTRL_BREAK_EVENT:
      return { 15, "Ctrl+Break" };
    case CTRL_LOGOFF_EVENT:
      return { 15, "the user logging off" };
    default:
      return { 15, "the system shutting down" };
    }
}

void
say (const char *text)
{
  HANDLE error = GetStdHandle (STD_ERROR_HANDLE);
  DWORD  written;
  if (error != nullptr && error != INVALID_HANDLE_VALUE)
    WriteFile (error, text, static_cast<DWORD> (strlen (text)), &written, nullptr);
}

[[noreturn]] void
stop (DWORD event)
{
  if (HANDLE process = child)
    if (WaitForSingleObject (process, 1000) == WAIT_TIMEOUT)
      {
        TerminateProcess (process, 0x40010004);
        WaitForSingleObject (process, 5000);
      }
  g_mutex_lock (&paths_mutex);
  if (!temp_file.empty ())
    g_unlink (temp_file.c_str ());
  if (!temp_directory.empty ())
    g_rmdir (temp_directory.c_str ());
  g_mutex_unlock (&paths_mutex);
  Stop what = stop_of (event);
  say ("vesk-plug-in-runner: stopped by ");
  say (what.how);
  say ("\n");
  /* Not ExitProcess: the other threads must not run exit handlers or
   * library shutdown while they stop. */
  TerminateProcess (GetCurrentProcess (), static_cast<UINT> (128 + what.signal_number));
  for (;;)
    Sleep (INFINITE);
}

BOOL WINAPI
on_event (DWORD event)
{
  if (stopping.exchange (true))
    {
      /* Another event while the first is acted on: the process ends. */
      Sleep (INFINITE);
      return TRUE;
    }
  if (deferring > 0)
    {
      pending = event + 1;
      /* interrupt_resume () ends the process; a console that closes does
       * not wait for ever, but a save takes far less than its grace. */
      for (;;)
        Sleep (INFINITE);
    }
  stop (event);
}

} // namespace

void
interrupt_install ()
{
  SetConsoleCtrlHandler (on_event, TRUE);
}

void
interrupt_watch_child (void *process)
{
  child = static_cast<HANDLE> (process);
}

void
interrupt_track_file (const char *path)
{
  g_mutex_lock (&paths_mutex);
  temp_file = path != nullptr ? path : "";
  g_mutex_unlock (&paths_mutex);
}

void
interrupt_track_directory (const char *path)
{
  g_mutex_lock (&paths_mutex);
  temp_directory = path != nullptr ? path : "";
  g_mutex_unlock (&paths_mutex);
}

void
interrupt_defer ()
{
  deferring++;
}

void
interrupt_resume ()
{
  if (--deferring == 0 && pending != 0)
    stop (pending - 1);
}

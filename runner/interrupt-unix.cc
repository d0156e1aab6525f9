#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <initializer_list>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<pid_t> child{ 0 };
std::atomic<pid_t> bus{ 0 };
std::atomic<int>   deferring{ 0 };
std::atomic<int>   pending{ 0 };

/* Two buffers per path: the handler reads the one the index names, so a
 * path is never read while it is being written. */
struct TrackedPath
{
  char             text[2][PATH_MAX];
  std::atomic<int> current{ -1 }; /* -1: none */

  void
  set (const char *path)
  {
    if (path == nullptr || strlen (path) >= PATH_MAX)
      {
        current = -1;
        return;
      }
    int next = current == 0 ? 1 : 0;
    memcpy (text[next], path, strlen (path) + 1);
    current = next;
  }

  const char *
  get () const
  {
    int index = current;
    return index < 0 ? nullptr : text[index];
  }
};

TrackedPath temp_file;
TrackedPath temp_directory;
TrackedPath bus_socket;
TrackedPath bus_directory;

void
say (const char *text)
{
  ssize_t ignored = write (STDERR_FILENO, text, strlen (text));
  (void) ignored;
}

/* SIGTERM, then SIGKILL after a second.  waitpid answers 0 only for our
 * own child that still runs, so a process that reused the number of a
 * reaped one is never hit. */
void
end_child (pid_t pid)
{
  int status;
  if (pid > 0 && waitpid (pid, &status, WNOHANG) == 0)
    {
      kill (pid, SIGTERM);
      bool ended = false;
      for (int i = 0; i < 100 && !ended; i++)
        {
          struct timespec moment = { 0, 10 * 1000 * 1000 };
          nanosleep (&moment, nullptr);
          ended = waitpid (pid, &status, WNOHANG) != 0;
        }
      if (!ended)
        {
          kill (pid, SIGKILL);
          while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
            ;
        }
    }
}

[[noreturn]] void
stop (int signal_number)
{
  end_child (child);
  /* The bus after the plug-in, which may still talk to it. */
  end_child (bus);
  if (const char *path = bus_socket.get ())
    unlink (path);
  if (const char *path = bus_directory.get ())
    rmdir (path);
  if (const char *path = temp_file.get ())
    unlink (path);
  if (const char *path = temp_directory.get ())
    rmdir (path);
  say ("vesk-plug-in-runner: stopped by signal ");
  const char *name = sigabbrev_np (signal_number);
  say (name != nullptr ? name : "?");
  say ("\n");
  _exit (128 + signal_number);
}

void
on_signal (int signal_number)
{
  if (deferring > 0)
    {
      pending = signal_number;
      return;
    }
  stop (signal_number);
}

} // namespace

void
interrupt_install ()
{
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigfillset (&action.sa_mask);
  for (int signal_number : { SIGINT, SIGTERM, SIGHUP })
    sigaction (signal_number, &action, nullptr);
}

void
interrupt_watch_child (pid_t pid)
{
  child = pid;
}

void
interrupt_track_bus (pid_t pid, const char *socket, const char *directory)
{
  bus = pid;
  bus_socket.set (socket);
  bus_directory.set (directory);
}

void
interrupt_track_file (const char *path)
{
  temp_file.set (path);
}

void
interrupt_track_directory (const char *path)
{
  temp_directory.set (path);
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
    stop (pending);
}

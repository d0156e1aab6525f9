/* The plug-in process on Linux: started with its descriptors by
 * g_spawn, watched through a pidfd, ended with SIGKILL. */
#include "session-private.h"

#include "interrupt.h"

#include <gio/gio.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

std::string
signal_name (int signal_number)
{
  const char *name = sigabbrev_np (signal_number);
  return name != nullptr ? name : std::to_string (signal_number);
}

bool
Session::spawn (GError **error)
{
  int pair[2];
  if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
      int saved = errno;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot make the connection: %s", g_strerror (saved));
      return false;
    }
  connection_.attach (pair[0]);

  std::vector<int> sources = { pair[1] };
  std::vector<int> targets = { CHILD_CHANNEL };
  for (auto &drawable : image_.drawables ())
    {
      sources.push_back (drawable->fd ());
      targets.push_back (CHILD_CHANNEL + static_cast<int> (targets.size ()));
      sources.push_back (drawable->shadow_fd ());
      targets.push_back (CHILD_CHANNEL + static_cast<int> (targets.size ()));
    }

  /* The plug-in's standard output and error come to the runner, which
   * passes them on to its standard error: the event lines stay the only
   * thing on its standard output, and it can quote a plug-in that dies
   * before it starts. */
  int lowest = CHILD_CHANNEL + static_cast<int> (targets.size ());
  if (!output_.open (lowest, error))
    {
      close (pair[1]);
      return false;
    }
  /* Without a session bus GIO cannot reach remote files: the plug-in
   * gets one of the runner's for the run. */
  g_auto (GStrv) environment = nullptr;
  if (!session_bus_reachable ())
    {
      g_autoptr (GError) bus_error = nullptr;
      if (bus_.start (&bus_error))
        environment = g_environ_setenv (g_get_environ (), "DBUS_SESSION_BUS_ADDRESS",
                                        bus_.address ().c_str (), TRUE);
      else
        g_printerr ("vesk-plug-in-runner: there is no session bus and none could be started "
                    "(%s); the plug-in cannot reach remote files\n",
                    bus_error->message);
    }

  gchar       *channel = g_strdup_printf ("%d", CHILD_CHANNEL);
  const gchar *argv[] = { options_.plug_in.c_str (), "-vesk", channel, nullptr };
  GPid         pid = 0;
  gboolean     ok = g_spawn_async_with_pipes_and_fds (
        nullptr, argv, environment, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, -1,
        output_.child_fd (), output_.child_fd (), sources.data (), targets.data (),
        sources.size (), &pid, nullptr, nullptr, nullptr, error);
  output_.start ();
  g_free (channel);
  close (pair[1]);
  if (!ok)
    return false;
  pid_ = pid;
#ifdef SYS_pidfd_open
  pid_fd_ = static_cast<int> (syscall (SYS_pidfd_open, pid_, 0));
  if (pid_fd_ >= 0)
    fcntl (pid_fd_, F_SETFD, FD_CLOEXEC);
#endif
  interrupt_watch_child (pid_);
  last_activity_ = g_get_monotonic_time ();
  return true;
}

void
Session::close_process ()
{
  if (pid_fd_ >= 0)
    close (pid_fd_);
  pid_fd_ = -1;
}

std::optional<std::string>
Session::crash () const
{
  if (WIFSIGNALED (wait_status_))
    return signal_name (WTERMSIG (wait_status_));
  return std::nullopt;
}

int
Session::exit_status () const
{
  return WEXITSTATUS (wait_status_);
}

/* The plug-in got the descriptors at its start, in this order. */
bool
Session::memory_for_plug_in (std::size_t index, Drawable &drawable, int *pixels, int *shadow,
                             GError **error)
{
  int number = CHILD_CHANNEL + 1 + 2 * static_cast<int> (index);
  return drawable.handles_for_plug_in (pid_, number, number + 1, pixels, shadow, error);
}

void
Session::end_unreported ()
{
  if (reaped_ || pid_ <= 0)
    return;
  kill (pid_, SIGKILL);
  while (waitpid (pid_, nullptr, 0) < 0 && errno == EINTR)
    ;
  reaped_ = true;
}

bool
Session::reap (gint64 deadline)
{
  if (reaped_ || pid_ <= 0)
    return true;
  for (;;)
    {
      pid_t done = waitpid (pid_, &wait_status_, WNOHANG);
      if (done == pid_)
        break;
      if (done < 0 && errno != EINTR)
        {
          reaped_ = true;
          return true;
        }
      if (g_get_monotonic_time () >= deadline)
        {
          kill (pid_, SIGKILL);
          while (waitpid (pid_, &wait_status_, 0) < 0 && errno == EINTR)
            ;
          reaped_ = true;
          print_exit ();
          return false;
        }
      g_usleep (2000);
    }
  reaped_ = true;
  print_exit ();
  return true;
}

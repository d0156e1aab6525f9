/* The plug-in's output on Linux: a pipe, and a wake-up pipe that tells
 * the relay thread to stop. */
#include "plugoutput.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

void
close_fd (int *fd)
{
  if (*fd >= 0)
    close (*fd);
  *fd = -1;
}

/* Passes on all of it; a standard error that is gone loses it, as it
 * would have lost it from the plug-in itself. */
void
write_all (int fd, const char *data, std::size_t size)
{
  while (size > 0)
    {
      ssize_t n = write (fd, data, size);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return;
      data += n;
      size -= static_cast<std::size_t> (n);
    }
}

} // namespace

PlugInOutput::~PlugInOutput ()
{
  finish (0);
  close_fd (&write_fd_);
  close_fd (&read_fd_);
  g_cond_clear (&closed_cond_);
  g_mutex_clear (&mutex_);
}

bool
PlugInOutput::open (int lowest, GError **error)
{
  int ends[2];
  if (pipe2 (ends, O_CLOEXEC) != 0)
    {
      int saved = errno;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot make the plug-in's output pipe: %s", g_strerror (saved));
      return false;
    }
  read_fd_ = ends[0];
  if (pipe2 (wake_, O_CLOEXEC) != 0)
    {
      int saved = errno;
      close (ends[1]);
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot make the plug-in's output pipe: %s", g_strerror (saved));
      return false;
    }
  /* GLib moves the plug-in's other descriptors to their numbers before it
   * makes this one its standard output and error, so it must not be
   * among those numbers. */
  write_fd_ = fcntl (ends[1], F_DUPFD_CLOEXEC, lowest);
  int saved = errno;
  close (ends[1]);
  if (write_fd_ < 0)
    {
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot make the plug-in's output pipe: %s", g_strerror (saved));
      return false;
    }
  g_unix_set_fd_nonblocking (read_fd_, TRUE, nullptr);
  return true;
}

void
PlugInOutput::start ()
{
  close_fd (&write_fd_);
  if (read_fd_ >= 0 && thread_ == nullptr)
    thread_ = g_thread_new ("plug-in-output", relay_thread, this);
}

void
PlugInOutput::relay ()
{
  char buffer[65536];
  bool stopping = false;
  /* Once asked to stop, a writer that never pauses is not followed
   * further than this. */
  std::size_t after_stop = 0;
  for (;;)
    {
      struct pollfd fds[2] = { { read_fd_, POLLIN, 0 }, { wake_[0], POLLIN, 0 } };
      if (!stopping && poll (fds, 2, -1) < 0)
        {
          if (errno == EINTR)
            continue;
          break;
        }
      /* Asked to stop: what is in the pipe now is still passed on. */
      if (fds[1].revents != 0)
        stopping = true;
      ssize_t n = read (read_fd_, buffer, sizeof buffer);
      if (n > 0)
        {
          write_all (STDERR_FILENO, buffer, static_cast<std::size_t> (n));
          keep (buffer, static_cast<std::size_t> (n));
          if (stopping && (after_stop += static_cast<std::size_t> (n)) > 16 * sizeof buffer)
            return;
          continue;
        }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
          if (stopping)
            return; /* still open: the pipe is handed over */
          continue;
        }
      break;
    }
  mark_closed ();
}

void
PlugInOutput::finish (gint64 deadline)
{
  if (thread_ == nullptr)
    return;
  wait_closed (deadline);
  write_all (wake_[1], "x", 1);
  g_thread_join (thread_);
  thread_ = nullptr;
  /* The thread has seen the end, or stopped with the rest still in the
   * pipe for the relay process to take. */
  if (!closed_)
    hand_over ();
  close_fd (&wake_[0]);
  close_fd (&wake_[1]);
  close_fd (&read_fd_);
}

void
PlugInOutput::hand_over ()
{
  pid_t child = fork ();
  if (child != 0)
    return; /* the runner goes on to its end; init reaps the relay */

  /* Only calls that are safe after fork() from here on.  The relay keeps
   * the pipe and standard error, nothing else: not the runner's standard
   * output, whose reader waits for its end. */
  int fd = read_fd_ == 3 ? 3 : dup2 (read_fd_, 3);
  if (fd != 3)
    _exit (1);
  close_range (4, ~0U, 0);
  close (STDIN_FILENO);
  close (STDOUT_FILENO);
  int flags = fcntl (fd, F_GETFL);
  if (flags >= 0)
    fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
  char buffer[4096];
  for (;;)
    {
      ssize_t n = read (fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        _exit (0);
      write_all (STDERR_FILENO, buffer, static_cast<std::size_t> (n));
    }
}

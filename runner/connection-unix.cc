/* The connection as a non-blocking Unix socket. */
#include "connection.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A negative fd_ means that there is no socket to close.
Connection::~Connection ()
{
  for (GBytes *frame : frames_)
    g_bytes_unref (frame);
  if (fd_ >= 0)
    close (fd_);
}

void
Connection::attach (int fd)
{
  fd_ = fd;
  int flags = fcntl (fd, F_GETFL);
  fcntl (fd, F_SETFL, flags | O_NONBLOCK);
}

short
Connection::events () const
{
  short wanted = 0;
  if (!stalled ())
    wanted |= POLLIN;
  if (has_output ())
    wanted |= POLLOUT;
  return wanted;
}

void
Connection::write_some ()
{
  while (!frames_.empty ())
    {
      gsize   size = 0;
      auto   *data = static_cast<const guint8 *> (g_bytes_get_data (frames_.front (), &size));
      // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could
      // end the process.
      ssize_t n = send (fd_, data + offset_, size - offset_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
          drop_output ();
          return;
        }
      // A short write only moves offset_, so the next turn resumes inside the same frame.
      advance (static_cast<std::size_t> (n));
    }
}

bool
Connection::read_some (vesk_wire::Reader &reader)
{
  guint8 buffer[65536];
  for (;;)
    {
      // At most one chunk is fed per call, so the caller regains control between chunks.
      ssize_t n = recv (fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0)
        {
          reader.feed (buffer, static_cast<std::size_t> (n));
          return true;
        }
      if (n < 0 && errno == EINTR)
        continue;
      // Zero is the peer's orderly end and is tested first, as errno means nothing then. False
      // with ended_ unset means no data yet.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        ended_ = true;
      return false;
    }
}

/*
 * Moves framed messages to a plug-in and raw bytes back over one non-blocking socket. Queued
 * frames leave in order, and the offset into the first frame and the count of unwritten bytes
 * change with each send, which is what decides whether reading pauses. The socket must be attached
 * before anything is queued or read.
 */
#include "connection.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

bool
Connection::queue (const char *name, GVariant *payload, GError **error)
{
  g_autoptr (GBytes) frame = vesk_wire::encode (name, payload, error);
  if (frame == nullptr)
    return false;
  if (output_closed_)
    return false;
  // Restarts the clock only for an empty queue; otherwise a steady flow of new replies would hide
  // that nothing drains.
  if (frames_.empty ())
    last_drained_ = g_get_monotonic_time ();
  queued_ += g_bytes_get_size (frame);
  frames_.push_back (static_cast<GBytes *> (g_steal_pointer (&frame)));
  /* Most replies go out at once; the queue only holds what the socket
   * would not take. */
  write_some ();
  // The write just above may itself have found the other end gone and dropped this frame.
  return !output_closed_;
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
      ssize_t n = send (fd_, data + offset_, size - offset_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
          /* The plug-in has gone, or stopped reading for good; what it
           * sent before still counts, and reading tells how it ended. */
          output_closed_ = true;
          for (GBytes *frame : frames_)
            g_bytes_unref (frame);
          frames_.clear ();
          offset_ = queued_ = 0;
          return;
        }
      // A send may take part of a frame: after 60 of 100 bytes the next one starts at byte 60.
      offset_ += static_cast<std::size_t> (n);
      queued_ -= static_cast<std::size_t> (n);
      last_drained_ = g_get_monotonic_time ();
      if (offset_ == size)
        {
          g_bytes_unref (frames_.front ());
          frames_.pop_front ();
          offset_ = 0;
        }
    }
}

bool
Connection::read_some (vesk_wire::Reader &reader)
{
  guint8 buffer[65536];
  for (;;)
    {
      ssize_t n = recv (fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0)
        {
          reader.feed (buffer, static_cast<std::size_t> (n));
          return true;
        }
      if (n < 0 && errno == EINTR)
        continue;
      // With nothing to read yet, the result is false but ended_ stays unset, so callers must
      // check ended() to tell the two apart.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        ended_ = true;
      return false;
    }
}

/* The connection's queue of replies, the same on every system. */
#include "connection.h"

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
  /* Most replies go out at once; the queue only holds what the connection
   * would not take. */
  write_some ();
  // The write just above may itself have found the other end gone and dropped this frame.
  return !output_closed_;
}

void
Connection::advance (std::size_t written)
{
  offset_ += written;
  queued_ -= written;
  last_drained_ = g_get_monotonic_time ();
  if (offset_ == g_bytes_get_size (frames_.front ()))
    {
      g_bytes_unref (frames_.front ());
      frames_.pop_front ();
      offset_ = 0;
    }
}

/* The plug-in has gone, or stopped reading for good; what it sent before
 * still counts, and reading tells how it ended. */
void
Connection::drop_output ()
{
  output_closed_ = true;
  for (GBytes *frame : frames_)
    g_bytes_unref (frame);
  frames_.clear ();
  offset_ = queued_ = 0;
}

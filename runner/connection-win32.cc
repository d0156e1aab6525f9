/* The connection as the server end of an overlapped named pipe.  One read
 * and one write are in flight at most, each with an OVERLAPPED and an
 * event of its own; the session waits on the events, and each call here
 * only asks how they went, never waits. */
#include "connection.h"

#include <windows.h>

namespace {

constexpr DWORD CHUNK = 65536;

} // namespace

struct Connection::Pipe
{
  HANDLE     handle = INVALID_HANDLE_VALUE;
  OVERLAPPED read_op = {};
  OVERLAPPED write_op = {};
  bool       reading = false;
  bool       writing = false;
  DWORD      write_size = 0; /* the bytes of the write in flight */
  guint8     buffer[CHUNK];  /* the read in flight writes here */
};

Connection::~Connection ()
{
  if (pipe_ && pipe_->handle != INVALID_HANDLE_VALUE)
    {
      /* The buffers of an operation in flight must outlive it. */
      if (pipe_->reading || pipe_->writing)
        {
          CancelIoEx (pipe_->handle, nullptr);
          DWORD ignored;
          if (pipe_->reading)
            GetOverlappedResult (pipe_->handle, &pipe_->read_op, &ignored, TRUE);
          if (pipe_->writing)
            GetOverlappedResult (pipe_->handle, &pipe_->write_op, &ignored, TRUE);
        }
      CloseHandle (pipe_->handle);
    }
  if (pipe_)
    {
      CloseHandle (pipe_->read_op.hEvent);
      CloseHandle (pipe_->write_op.hEvent);
      delete pipe_;
    }
  for (GBytes *frame : frames_)
    g_bytes_unref (frame);
}

void
Connection::attach (void *pipe)
{
  g_return_if_fail (pipe_ == nullptr);
  pipe_ = new Pipe ();
  pipe_->handle = static_cast<HANDLE> (pipe);
  pipe_->read_op.hEvent = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  pipe_->write_op.hEvent = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  if (pipe_->read_op.hEvent == nullptr || pipe_->write_op.hEvent == nullptr)
    {
      ended_ = true;
      drop_output ();
    }
}

void *
Connection::read_event () const
{
  return pipe_ && pipe_->reading ? pipe_->read_op.hEvent : nullptr;
}

void *
Connection::write_event () const
{
  return pipe_ && pipe_->writing ? pipe_->write_op.hEvent : nullptr;
}

void
Connection::write_some ()
{
  if (!pipe_)
    return;
  while (!frames_.empty ())
    {
      DWORD done = 0;
      if (pipe_->writing)
        {
          if (!GetOverlappedResult (pipe_->handle, &pipe_->write_op, &done, FALSE))
            {
              if (GetLastError () == ERROR_IO_INCOMPLETE)
                return;
              pipe_->writing = false;
              drop_output ();
              return;
            }
          pipe_->writing = false;
          advance (done);
          continue;
        }
      gsize size = 0;
      auto *data = static_cast<const guint8 *> (g_bytes_get_data (frames_.front (), &size));
      pipe_->write_size = static_cast<DWORD> (MIN (size - offset_, gsize (CHUNK)));
      ResetEvent (pipe_->write_op.hEvent);
      pipe_->write_op.Offset = pipe_->write_op.OffsetHigh = 0;
      /* A write that completes at once still completes through the
       * OVERLAPPED: the result is taken there, like any other. */
      if (!WriteFile (pipe_->handle, data + offset_, pipe_->write_size, nullptr, &pipe_->write_op) &&
          GetLastError () != ERROR_IO_PENDING)
        {
          drop_output ();
          return;
        }
      pipe_->writing = true;
    }
}

bool
Connection::read_some (vesk_wire::Reader &reader)
{
  if (!pipe_ || ended_)
    return false;
  bool came = false;
  for (;;)
    {
      if (pipe_->reading)
        {
          DWORD n = 0;
          if (!GetOverlappedResult (pipe_->handle, &pipe_->read_op, &n, FALSE))
            {
              DWORD failure = GetLastError ();
              if (failure == ERROR_IO_INCOMPLETE)
                return came;
              /* ERROR_BROKEN_PIPE: every handle of the plug-in's end is
               * closed; anything else ends it too. */
              pipe_->reading = false;
              ended_ = true;
              return came;
            }
          pipe_->reading = false;
          if (n > 0)
            {
              reader.feed (pipe_->buffer, n);
              came = true;
            }
        }
      /* A full queue stops the reading until the plug-in takes replies. */
      if (came || stalled ())
        return came;
      ResetEvent (pipe_->read_op.hEvent);
      pipe_->read_op.Offset = pipe_->read_op.OffsetHigh = 0;
      if (!ReadFile (pipe_->handle, pipe_->buffer, CHUNK, nullptr, &pipe_->read_op) &&
          GetLastError () != ERROR_IO_PENDING)
        {
          ended_ = true;
          return came;
        }
      pipe_->reading = true;
    }
}

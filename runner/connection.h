/* The runner's end of the connection to a plug-in.  The runner never
 * blocks on the plug-in: the connection is non-blocking (a socket on
 * Linux, an overlapped named pipe on Windows), replies wait in an
 * outgoing queue that is written as the socket takes it, and the runner
 * stops reading requests while more than MAX_QUEUED bytes of replies are
 * unread, so that a plug-in that never reads cannot make it grow without
 * end.  The session decides how long a stalled plug-in may stay so. */
#pragma once

#include "veskwire.h"

#include <glib.h>

#include <cstddef>
#include <deque>

class Connection
{
public:
  static constexpr std::size_t MAX_QUEUED = 1024 * 1024;

  Connection () = default;
  ~Connection ();
  Connection (const Connection &) = delete;
  Connection &operator= (const Connection &) = delete;

#ifdef G_OS_WIN32
  /* Takes the server end of the plug-in's pipe, opened overlapped. */
  void attach (void *pipe);
  /* The events of the read and the write in flight, or nullptr when none
   * is: what the session waits on. */
  void *read_event () const;
  void *write_event () const;
#else
  /* Takes fd and makes it non-blocking. */
  void attach (int fd);

  int fd () const { return fd_; }

  /* What to poll for: POLLOUT while replies wait, POLLIN unless the
   * queue is full. */
  short events () const;
#endif

  /* Nothing more can be read: the plug-in's end is closed, or failed. */
  bool ended () const { return ended_; }

  /* Queues a message; false with ERROR_TOO_LARGE of VESK_WIRE_ERROR when
   * it cannot be a frame (nothing is queued), and false when the plug-in
   * has gone (payload consumed either way). */
  bool queue (const char *name, GVariant *payload, GError **error);

  bool stalled () const { return queued_ >= MAX_QUEUED; }

  bool has_output () const { return !frames_.empty (); }

  /* When the queue last shrank, or last became non-empty. */
  gint64 last_drained () const { return last_drained_; }

  /* Writes what the connection takes now. */
  void write_some ();
  /* Reads what is there into the reader; true when bytes came.  On
   * Windows it also starts the next read unless the queue is full. */
  bool read_some (vesk_wire::Reader &reader);

private:
  /* connection.cc: the queue, whatever carries it. */
  void advance (std::size_t written);
  void drop_output ();

#ifdef G_OS_WIN32
  struct Pipe;           /* connection-win32.cc */
  Pipe *pipe_ = nullptr; /* owned */
#else
  int   fd_ = -1;
#endif
  bool                 ended_ = false;
  bool                 output_closed_ = false;
  std::deque<GBytes *> frames_;     /* one reference each */
  std::size_t          offset_ = 0; /* into the first frame */
  std::size_t          queued_ = 0; /* bytes not yet written */
  gint64               last_drained_ = 0;
};

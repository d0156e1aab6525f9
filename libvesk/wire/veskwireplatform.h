/* What the protocol needs of the operating system: the plug-in's end of
 * its connection to the host, and the shared memory of drawables on both
 * sides.  One header, one implementation per system
 * (veskwireplatform-unix.cc, veskwireplatform-win32.cc).
 *
 * Handles.  A `Native` is what the system names an open object by: a file
 * descriptor on Unix, a HANDLE's value on Windows.  The plug-in's command
 * line and the run message carry them as decimal or int32 values in the
 * plug-in's own process (Windows handles have 32 significant bits).
 *
 * The connection.  On Unix it is a stream socket, the plug-in's end given
 * as a descriptor at spawn.  On Windows it is the client end of a byte-mode
 * named pipe, opened overlapped by the host and inherited by the plug-in;
 * every read and write is an overlapped operation on its own event, and a
 * blocking one is "start, then wait".  The channel belongs to the plug-in
 * library, which reads and writes it from one thread.
 *
 * Shared memory.  The host makes a block per drawable (pixels and shadow
 * each) and maps it; the plug-in maps it by the value in the run message.
 * Neither side can take pages away from under the other:
 *  - Unix: a memfd the host creates before the plug-in starts (the plug-in
 *    gets it at spawn, as descriptor 4, 5, ...), then sizes and seals
 *    against shrinking, growing and more seals once the drawable's size is
 *    known.  The plug-in maps only memory sealed against shrinking.
 *  - Windows: a section backed by the paging file, made at that size once
 *    the size is known (such a section never changes size), duplicated
 *    into the plug-in's process with map rights only just before the run
 *    message that names it.  The plug-in maps exactly the drawable's size,
 *    which fails when the section is smaller.
 * The host's flow is the same on both: create() before spawning (and
 * spawn_handle() for the spawn's list of inherited descriptors; nothing
 * on Windows), allocate() once the size is known, handle_for_plug_in()
 * when the run message is built. */
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>

namespace vesk_wire {

using Native = std::intptr_t;
constexpr Native NO_HANDLE = -1;

/* Parses the plug-in's "-vesk CHANNEL" value: a decimal descriptor or
 * handle value that must name a stream socket (Unix) or a pipe (Windows)
 * of this process.  False when it does not. */
bool channel_parse (const char *text, Native *channel);

/* Keeps an inherited descriptor or handle from the programs the process
 * starts (close-on-exec, or not inheritable). */
void handle_set_private (Native handle);

/* The plug-in's end of the connection; closes it when destroyed. */
class Channel
{
public:
  explicit Channel (Native handle);
  ~Channel ();
  Channel (const Channel &) = delete;
  Channel &operator= (const Channel &) = delete;

  Native handle () const { return handle_; }

  /* Writes all of size bytes, blocking until they are taken; no SIGPIPE.
   * False with a G_IO_ERROR when the peer is gone or the write fails. */
  bool send (const void *data, std::size_t size, GError **error);

  enum class Status
  {
    DATA,    /* *got bytes (at least 1) were read */
    NOTHING, /* wait was false and no byte is there yet */
    END,     /* the peer closed its end */
    FAILED   /* error says why */
  };
  /* Reads up to size bytes; with wait, blocks until a byte or the end
   * comes. */
  Status receive (void *buffer, std::size_t size, std::size_t *got, bool wait,
                  GError **error);

  /* A source for a GMainContext that dispatches whenever receive() without
   * wait may have something to say (bytes, end or failure).  Its callback
   * is a GSourceFunc.  The source must not outlive the channel. */
  GSource *watch_new ();

  struct Platform; /* what the system's form keeps besides the handle */

private:
  Native    handle_;
  Platform *platform_ = nullptr;
};

/* The host's side of one block of shared memory. */
class SharedBlock
{
public:
  SharedBlock () = default;
  ~SharedBlock ();
  SharedBlock (const SharedBlock &) = delete;
  SharedBlock &operator= (const SharedBlock &) = delete;

  /* Makes the block, still without a size.  name is for debugging. */
  bool create (const char *name, GError **error);
  /* What the spawn must hand to the plug-in (as descriptor 4, 5, ...);
   * NO_HANDLE on Windows, where nothing is inherited. */
  Native spawn_handle () const;
  /* Gives the block size bytes the peer cannot change, and maps it
   * read-write.  ERROR_TAMPERED when the peer changed it first (Unix),
   * ERROR_SHARED_MEMORY for another failure. */
  bool allocate (gsize size, GError **error);
  /* The value the run message carries.  Unix: the descriptor number the
   * spawn gave it, spawned_number, whatever process is.  Windows: a new
   * handle in process (a process handle with PROCESS_DUP_HANDLE rights)
   * with FILE_MAP_READ | FILE_MAP_WRITE only, not inheritable.  False
   * with ERROR_SHARED_MEMORY before allocate() or when it cannot be
   * given. */
  bool handle_for_plug_in (GPid process, int spawned_number, gint32 *value,
                           GError **error);

  guint8 *data () const { return data_; }

  gsize size () const { return size_; }

private:
  Native  handle_ = NO_HANDLE;
  guint8 *data_ = nullptr;
  gsize   size_ = 0;
};

/* The plug-in's side.  Checks that handle is shared memory of at least
 * size bytes that cannot shrink while mapped and maps exactly size bytes
 * read-write; NULL with ERROR_SHARED_MEMORY when it is not. */
guint8 *shared_memory_map (Native handle, gsize size, GError **error);
void    shared_memory_unmap (guint8 *data, gsize size);
/* Done with the value of a run message.  Unix: nothing, the descriptor is
 * the spawn's and later runs name it again.  Windows: closes the handle,
 * which was duplicated for that run alone. */
void shared_memory_release (Native handle);

} // namespace vesk_wire

/*
 * Carries the connection over an overlapped pipe and the pixels in sections of the paging file.
 * Reading goes through Channel::Platform: arm() starts a read into its buffer, collect() takes the
 * outcome, and receive() hands out the bytes, over several calls if need be. A source from
 * watch_new() works on the same Platform, so a read that the main loop starts is the one receive()
 * later collects. SharedBlock makes and maps its section in allocate(), and handle_for_plug_in()
 * then duplicates the handle into the other process.
 */
#include "veskwire.h"
#include "veskwireplatform.h"

#include <gio/gio.h>

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace vesk_wire {

namespace {

HANDLE
as_handle (Native value)
{
  return reinterpret_cast<HANDLE> (value);
}

// The code depends on the operation: with the other end closed, a read typically fails with
// ERROR_BROKEN_PIPE and a write with ERROR_NO_DATA. finished() takes these codes as the end of the
// stream, not as a failure.
bool
pipe_gone (DWORD code)
{
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

// what may be null; the system's message then stands alone, without the colon.
void
set_win32_error (GError **error, DWORD code, const char *what)
{
  g_autofree gchar *message = g_win32_error_message (static_cast<gint> (code));
  /* A pipe whose other end is closed is a broken pipe, as on Unix. */
  GIOErrorEnum kind = pipe_gone (code) ? G_IO_ERROR_BROKEN_PIPE
                                       : g_io_error_from_win32_error (static_cast<gint> (code));
  g_set_error (error, G_IO_ERROR, kind, "%s%s%s", what != nullptr ? what : "",
               what != nullptr ? ": " : "", message);
}

constexpr std::size_t READ_BUFFER = 65536;

} // namespace

/* The overlapped read in flight (at most one), its event and the bytes it
 * brought that receive() has not given out yet. */
struct Channel::Platform
{
  HANDLE      read_event = nullptr;
  HANDLE      write_event = nullptr;
  OVERLAPPED  read = {};
  // While this is true the system may write to read and buffer, so neither may be reused or freed.
  bool        pending = false;
  // Neither ended nor failure is cleared once set: arm() then starts no further read, and later
  // receive() calls give the same answer.
  bool        ended = false;
  DWORD       failure = 0;
  // The bytes not given out yet are those from start up to, but not including, end.
  std::size_t start = 0, end = 0;
  guint8      buffer[READ_BUFFER];

  bool has_bytes () const { return start < end; }

  // True when receive() can answer without touching the pipe.
  bool settled () const { return has_bytes () || ended || failure != 0; }

  // Records the outcome of a read. One that succeeds with 0 bytes leaves nothing settled, so
  // receive() goes round and starts another.
  void finished (DWORD code, DWORD count)
  {
    pending = false;
    if (code == 0)
      {
        start = 0;
        end = count;
      }
    else if (pipe_gone (code))
      ended = true;
    else
      failure = code;
  }

  /* Starts a read unless one is in flight or something is there to be
   * said; it may complete at once. */
  void arm (HANDLE handle)
  {
    if (pending || settled ())
      return;
    // Reset only here, past the test above, when no read in flight can be using it. ReadFile
    // itself clears the event as it starts.
    read = {};
    read.hEvent = read_event;
    DWORD count = 0;
    if (ReadFile (handle, buffer, static_cast<DWORD> (sizeof buffer), &count, &read))
      {
        /* Done already; the count is read from the OVERLAPPED as always. */
        pending = true;
        // pending had to be set first, since collect() returns at once without it.
        collect (handle, false);
        return;
      }
    DWORD code = GetLastError ();
    if (code == ERROR_IO_PENDING)
      pending = true;
    else
      finished (code, 0);
  }

  /* Takes the result of the read in flight; with wait, waits for it. */
  void collect (HANDLE handle, bool wait)
  {
    if (!pending)
      return;
    DWORD count = 0;
    if (GetOverlappedResult (handle, &read, &count, wait ? TRUE : FALSE))
      finished (0, count);
    else
      {
        DWORD code = GetLastError ();
        // An incomplete read is no failure: pending stays true and a later call asks again.
        if (code != ERROR_IO_INCOMPLETE)
          finished (code, 0);
      }
  }
};

bool
channel_parse (const char *text, Native *channel)
{
  guint64 value = 0;
  // The range leaves out 0, which is no handle, and keeps the value within the 32 significant bits
  // of a handle.
  if (!g_ascii_string_to_unsigned (text, 10, 1, G_MAXINT32, &value, nullptr))
    return false;
  HANDLE handle = as_handle (static_cast<Native> (value));
  // A value that names no open handle gives FILE_TYPE_UNKNOWN, so this refuses it too.
  if (GetFileType (handle) != FILE_TYPE_PIPE)
    return false;
  *channel = static_cast<Native> (value);
  return true;
}

void
handle_set_private (Native handle)
{
  if (handle != NO_HANDLE && handle != 0)
    SetHandleInformation (as_handle (handle), HANDLE_FLAG_INHERIT, 0);
}

Channel::Channel (Native handle) : handle_ (handle), platform_ (new Platform)
{
  // Manual-reset, so that the main loop's poll does not use up the signal before
  // GetOverlappedResult looks for it. A failure here is not reported until send() or receive()
  // finds the event null.
  platform_->read_event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  platform_->write_event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
}

Channel::~Channel ()
{
  HANDLE handle = as_handle (handle_);
  if (platform_->pending)
    {
      /* The read writes into the buffer until it is over. */
      CancelIoEx (handle, &platform_->read);
      DWORD count = 0;
      // CancelIoEx only asks for the end. This wait sees it happen before the handle and events
      // are closed and platform_ is deleted.
      GetOverlappedResult (handle, &platform_->read, &count, TRUE);
    }
  if (handle_ != NO_HANDLE)
    CloseHandle (handle);
  for (HANDLE event : { platform_->read_event, platform_->write_event })
    if (event != nullptr)
      CloseHandle (event);
  delete platform_;
}

bool
Channel::send (const void *data, std::size_t size, GError **error)
{
  HANDLE handle = as_handle (handle_);
  if (platform_->write_event == nullptr)
    {
      set_win32_error (error, ERROR_NOT_ENOUGH_MEMORY, "no event for writing");
      return false;
    }
  auto       *bytes = static_cast<const guint8 *> (data);
  std::size_t done = 0;
  while (done < size)
    {
      // At most 1 MiB goes into one write, which also makes the cast to DWORD exact: 2.5 MiB go
      // out as 1, 1 and 0.5 when each is taken whole.
      DWORD      chunk = static_cast<DWORD> (std::min<std::size_t> (size - done, 1u << 20));
      OVERLAPPED write = {};
      write.hEvent = platform_->write_event;
      DWORD count = 0;
      // A write that is done at once and one that is still pending both go on to
      // GetOverlappedResult, which supplies the count.
      if (!WriteFile (handle, bytes + done, chunk, nullptr, &write) &&
          GetLastError () != ERROR_IO_PENDING)
        {
          set_win32_error (error, GetLastError (), nullptr);
          return false;
        }
      // Waiting here in every turn is what lets write be a local variable: the system uses it, and
      // the caller's bytes, until the operation is over.
      if (!GetOverlappedResult (handle, &write, &count, TRUE))
        {
          set_win32_error (error, GetLastError (), nullptr);
          return false;
        }
      done += count;
    }
  return true;
}

Channel::Status
Channel::receive (void *buffer, std::size_t size, std::size_t *got, bool wait, GError **error)
{
  *got = 0;
  Platform &p = *platform_;
  HANDLE    handle = as_handle (handle_);
  if (p.read_event == nullptr)
    {
      set_win32_error (error, ERROR_NOT_ENOUGH_MEMORY, "no event for reading");
      return Status::FAILED;
    }
  // Each turn either answers from what the last read left behind, or starts and collects a read
  // and goes round to look at its outcome.
  for (;;)
    {
      if (p.has_bytes ())
        {
          // If a read brought 100 bytes and the caller asks for 60 at a time, it gets 60, then 40;
          // only after that does arm() start the next read.
          std::size_t count = std::min (size, p.end - p.start);
          std::memcpy (buffer, p.buffer + p.start, count);
          p.start += count;
          *got = count;
          return Status::DATA;
        }
      if (p.ended)
        return Status::END;
      if (p.failure != 0)
        {
          set_win32_error (error, p.failure, nullptr);
          return Status::FAILED;
        }
      p.arm (handle);
      p.collect (handle, wait);
      // Reached only without wait. The read stays in flight, and a later receive() collects it.
      if (p.pending)
        return Status::NOTHING;
    }
}

namespace {

struct Watch
{
  // Must stay the first member: GLib hands out a GSource pointer, which the functions below cast
  // back to Watch.
  GSource            source;
  GPollFD            poll;
  Channel::Platform *platform;
  HANDLE             handle;
};

gboolean
watch_prepare (GSource *source, gint *timeout)
{
  auto *watch = reinterpret_cast<Watch *> (source);
  // The poll waits on the read's event, so a read has to be in flight before the loop goes to
  // sleep.
  watch->platform->arm (watch->handle);
  *timeout = -1;
  // Bytes left over from an earlier read raise no new signal, so the source reports itself ready
  // without polling.
  if (watch->platform->settled ())
    {
      *timeout = 0;
      return TRUE;
    }
  return FALSE;
}

gboolean
watch_check (GSource *source)
{
  auto *watch = reinterpret_cast<Watch *> (source);
  // A signalled event means the read is over but not yet collected. The callback has to call
  // receive(): until then the event stays set and the source is dispatched again.
  return watch->platform->settled () || (watch->poll.revents & G_IO_IN) != 0;
}

gboolean
watch_dispatch (GSource *, GSourceFunc callback, gpointer data)
{
  return callback != nullptr ? callback (data) : G_SOURCE_REMOVE;
}

GSourceFuncs watch_funcs = { watch_prepare, watch_check, watch_dispatch, nullptr, nullptr, nullptr };

} // namespace

GSource *
Channel::watch_new ()
{
  GSource *source = g_source_new (&watch_funcs, sizeof (Watch));
  auto    *watch = reinterpret_cast<Watch *> (source);
  watch->platform = platform_;
  watch->handle = as_handle (handle_);
  // GLib polls handles on Windows, so the event stands where Unix has a descriptor.
  watch->poll.fd = reinterpret_cast<gintptr> (platform_->read_event);
  watch->poll.events = G_IO_IN;
  // GLib keeps this pointer and writes revents through it, which is why the GPollFD lives inside
  // the source.
  g_source_add_poll (source, &watch->poll);
  return source;
}

SharedBlock::~SharedBlock ()
{
  if (data_ != nullptr)
    UnmapViewOfFile (data_);
  if (handle_ != NO_HANDLE)
    CloseHandle (as_handle (handle_));
}

bool
SharedBlock::create (const char *, GError **)
{
  /* The section is made at its size, which is not known yet. */
  return true;
}

Native
SharedBlock::spawn_handle () const
{
  return NO_HANDLE;
}

bool
SharedBlock::allocate (gsize size, GError **error)
{
  g_return_val_if_fail (data_ == nullptr, false);
  g_return_val_if_fail (size > 0, false);

  // Widened first, because shifting a 32-bit gsize by 32 would be undefined. 5 GiB splits into a
  // high half of 1 and a low half of 0x40000000.
  guint64 wide = size;
  /* Backed by the paging file: no one can change its size, and nobody
   * else can open it, since it has no name and is not inheritable. */
  HANDLE section = CreateFileMappingW (INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                       static_cast<DWORD> (wide >> 32),
                                       static_cast<DWORD> (wide & 0xffffffffu), nullptr);
  if (section == nullptr)
    {
      g_autofree gchar *message = g_win32_error_message (static_cast<gint> (GetLastError ()));
      g_set_error (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                   "cannot make the shared memory of a drawable: %s", message);
      return false;
    }
  void *data = MapViewOfFile (section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  if (data == nullptr)
    {
      g_autofree gchar *message = g_win32_error_message (static_cast<gint> (GetLastError ()));
      // Closed after the message is built, since CloseHandle may change the last error.
      CloseHandle (section);
      g_set_error (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                   "cannot map the shared memory of a drawable: %s", message);
      return false;
    }
  // The members are set only when both calls have succeeded, so a non-null data_ means that
  // handle_ is a section of size_ bytes.
  handle_ = reinterpret_cast<Native> (section);
  data_ = static_cast<guint8 *> (data);
  size_ = size;
  return true;
}

bool
SharedBlock::handle_for_plug_in (GPid process, int, gint32 *value, GError **error)
{
  g_return_val_if_fail (value != nullptr, false);
  if (data_ == nullptr)
    {
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                           "the shared memory of a drawable has no size yet");
      return false;
    }
  HANDLE given = nullptr;
  // The new handle has a meaning only inside process. The destructor here does not close it; the
  // plug-in does, through shared_memory_release().
  if (!DuplicateHandle (GetCurrentProcess (), as_handle (handle_), process, &given,
                        FILE_MAP_READ | FILE_MAP_WRITE, FALSE, 0))
    {
      g_autofree gchar *message = g_win32_error_message (static_cast<gint> (GetLastError ()));
      g_set_error (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                   "cannot give the shared memory of a drawable to the plug-in: %s", message);
      return false;
    }
  auto number = reinterpret_cast<Native> (given);
  // The cast below would cut a wider value short: 0x100000004 would arrive as 4 and name some
  // other object.
  if (number < G_MININT32 || number > G_MAXINT32)
    {
      /* Not a value a handle can have; taken back rather than misnamed. */
      DuplicateHandle (process, given, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                           "the plug-in's handle of a drawable's memory does not fit in 32 bits");
      return false;
    }
  *value = static_cast<gint32> (number);
  return true;
}

guint8 *
shared_memory_map (Native handle, gsize size, GError **error)
{
  if (handle == NO_HANDLE || handle == 0)
    {
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                           "there is no shared memory behind its handle");
      return nullptr;
    }
  /* A view larger than its section is refused, and a section never
   * shrinks: every page of the view stays. */
  void *data = MapViewOfFile (as_handle (handle), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  if (data == nullptr)
    {
      g_autofree gchar *message = g_win32_error_message (static_cast<gint> (GetLastError ()));
      g_set_error (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                   "it is not shared memory of at least %" G_GSIZE_FORMAT " bytes: %s", size,
                   message);
      return nullptr;
    }
  /* Reserved pages would fault on their first touch. */
  MEMORY_BASIC_INFORMATION info = {};
  if (VirtualQuery (data, &info, sizeof info) == 0 || info.State != MEM_COMMIT)
    {
      UnmapViewOfFile (data);
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                           "its shared memory is reserved, not committed");
      return nullptr;
    }
  return static_cast<guint8 *> (data);
}

void
shared_memory_unmap (guint8 *data, gsize)
{
  // The view is found by its base address alone, so data must be the pointer that
  // shared_memory_map() returned.
  if (data != nullptr)
    UnmapViewOfFile (data);
}

void
shared_memory_release (Native handle)
{
  // A mapped view keeps its section alive by itself, so the handle may be closed before or after
  // shared_memory_unmap().
  if (handle != NO_HANDLE && handle != 0)
    CloseHandle (as_handle (handle));
}

} // namespace vesk_wire

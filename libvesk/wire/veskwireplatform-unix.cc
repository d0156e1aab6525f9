/*
 * Carries the connection over a socket and the pixels in a sealed memfd. A SharedBlock is filled
 * in steps: create() leaves a descriptor, allocate() adds size, seals and mapping, and only then
 * does handle_for_plug_in() give out a number. The plug-in's side goes through
 * shared_memory_map(), which has check_sealed() look at the descriptor before it maps. Channel and
 * SharedBlock own their descriptors and close them when destroyed.
 */
#include "veskwire.h"
#include "veskwireplatform.h"

#include <gio/gio.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace vesk_wire {

namespace {

// F_SEAL_SEAL makes the set final, so allocate() can compare it as a whole. There is no write
// seal, since both sides map the memory for writing.
constexpr int HOST_SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// Returns false in every case, so a caller can return its result directly. errno is saved first,
// because building the message may change it.
bool
fail_errno (GError **error, const char *what)
{
  int saved = errno;
  /* Only seals refuse a memfd's sizing and sealing; the host had added
   * none yet, so the peer did. */
  g_set_error (error, VESK_WIRE_ERROR, saved == EPERM ? ERROR_TAMPERED : ERROR_SHARED_MEMORY,
               "%s: %s", what, g_strerror (saved));
  return false;
}

void
set_io_error (GError **error, int saved)
{
  g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved), "%s", g_strerror (saved));
}

/* Whether fd is memory that stays at least size bytes for as long as it
 * is mapped: a regular file that large, sealed against shrinking. */
bool
check_sealed (int fd, gsize size, GError **error)
{
  struct stat info;
  if (fd < 0 || fstat (fd, &info) != 0)
    {
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                           "there is no shared memory behind its descriptor");
      return false;
    }
  // fstat reports a memfd as a regular file, so sockets, pipes and devices stop here. A larger
  // file passes, as only its first size bytes get mapped.
  if (!S_ISREG (info.st_mode) || static_cast<guint64> (info.st_size) < size)
    {
      g_set_error (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                   "its shared memory is not a file of at least %" G_GSIZE_FORMAT " bytes",
                   size);
      return false;
    }
  int seals = fcntl (fd, F_GET_SEALS);
  // The sign is tested first: a failed fcntl gives -1, which has every bit set and would look
  // sealed.
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0)
    {
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                           "its shared memory is not sealed against shrinking");
      return false;
    }
  return true;
}

} // namespace

bool
channel_parse (const char *text, Native *channel)
{
  guint64 value = 0;
  // The upper bound keeps the casts to int below exact. Text such as "-3" or "3x" is refused, and
  // *channel is left alone on failure.
  if (!g_ascii_string_to_unsigned (text, 10, 0, G_MAXINT, &value, nullptr))
    return false;
  struct stat info;
  if (fstat (static_cast<int> (value), &info) != 0 || !S_ISSOCK (info.st_mode))
    return false;
  *channel = static_cast<Native> (value);
  return true;
}

void
handle_set_private (Native handle)
{
  if (handle >= 0)
    fcntl (static_cast<int> (handle), F_SETFD, FD_CLOEXEC);
}

Channel::Channel (Native handle) : handle_ (handle)
{
}

Channel::~Channel ()
{
  if (handle_ >= 0)
    close (static_cast<int> (handle_));
}

bool
Channel::send (const void *data, std::size_t size, GError **error)
{
  auto       *bytes = static_cast<const guint8 *> (data);
  std::size_t done = 0;
  // A stream socket may take fewer bytes than offered. If 4 of 10 are taken, the next turn offers
  // the 6 from offset 4. A size of 0 succeeds without a call.
  while (done < size)
    {
      ssize_t n = ::send (static_cast<int> (handle_), bytes + done, size - done, MSG_NOSIGNAL);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          set_io_error (error, errno);
          return false;
        }
      done += static_cast<std::size_t> (n);
    }
  return true;
}

Channel::Status
Channel::receive (void *buffer, std::size_t size, std::size_t *got, bool wait, GError **error)
{
  *got = 0;
  for (;;)
    {
      // MSG_DONTWAIT holds for this one call, so the descriptor itself stays in its own mode and
      // send() can still block.
      ssize_t n = recv (static_cast<int> (handle_), buffer, size, wait ? 0 : MSG_DONTWAIT);
      if (n > 0)
        {
          *got = static_cast<std::size_t> (n);
          return Status::DATA;
        }
      // A recv of 0 bytes would return 0 as well and be taken for the end, so size must be at
      // least 1.
      if (n == 0)
        return Status::END;
      if (errno == EINTR)
        continue;
      if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Status::NOTHING;
      set_io_error (error, errno);
      return Status::FAILED;
    }
}

namespace {

/* Ready whenever the descriptor is: GLib dispatches a source whose
 * descriptor has events, so no prepare or check is needed. */
gboolean
watch_dispatch (GSource *, GSourceFunc callback, gpointer data)
{
  // The callback's result decides whether the source stays. Without a callback it is removed, or
  // it would be dispatched again and again while the descriptor is ready.
  return callback != nullptr ? callback (data) : G_SOURCE_REMOVE;
}

GSourceFuncs watch_funcs = { nullptr, nullptr, watch_dispatch, nullptr, nullptr, nullptr };

} // namespace

GSource *
Channel::watch_new ()
{
  GSource *source = g_source_new (&watch_funcs, sizeof (GSource));
  // Hang-up and error are watched besides input, so that a peer's end or a failure also wakes the
  // loop and receive() can report it.
  g_source_add_unix_fd (source, static_cast<int> (handle_),
                        static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR));
  return source;
}

SharedBlock::~SharedBlock ()
{
  if (data_ != nullptr)
    munmap (data_, size_);
  if (handle_ >= 0)
    close (static_cast<int> (handle_));
}

bool
SharedBlock::create (const char *name, GError **error)
{
  // A second create() would overwrite the first descriptor and leak it.
  g_return_val_if_fail (handle_ < 0, false);
  // Without MFD_ALLOW_SEALING a memfd starts out closed to new seals, and allocate() could not add
  // its own.
  int fd = memfd_create (name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0)
    return fail_errno (error, "cannot make shared memory");
  handle_ = fd;
  return true;
}

Native
SharedBlock::spawn_handle () const
{
  return handle_;
}

bool
SharedBlock::allocate (gsize size, GError **error)
{
  g_return_val_if_fail (handle_ >= 0, false);
  g_return_val_if_fail (data_ == nullptr, false);
  g_return_val_if_fail (size > 0, false);

  int fd = static_cast<int> (handle_);
  // A new memfd is empty, and F_SEAL_GROW would refuse this call, so sizing has to come before
  // sealing.
  if (ftruncate (fd, static_cast<off_t> (size)) != 0)
    return fail_errno (error, "cannot size the shared memory of a drawable");
  if (fcntl (fd, F_ADD_SEALS, HOST_SEALS) != 0)
    return fail_errno (error, "cannot seal the shared memory of a drawable");

  /* Between the sizing and the sealing the plug-in could have shrunk it,
   * or sealed it against writing. */
  struct stat info;
  if (fstat (fd, &info) != 0)
    return fail_errno (error, "cannot check the shared memory of a drawable");
  int seals = fcntl (fd, F_GET_SEALS);
  // Compared for equality, so that an extra seal shows as well as a missing one. A failed fcntl
  // gives -1, which also differs and ends here.
  if (static_cast<guint64> (info.st_size) != size || seals != HOST_SEALS)
    {
      g_set_error (error, VESK_WIRE_ERROR, ERROR_TAMPERED,
                   "the shared memory of a drawable was changed before it was sealed "
                   "(%" G_GUINT64_FORMAT " bytes instead of %" G_GSIZE_FORMAT
                   ", seals 0x%x instead of 0x%x)",
                   static_cast<guint64> (info.st_size), size, seals, HOST_SEALS);
      return false;
    }

  /* Sealed before it is mapped: memory the plug-in could shrink would
   * fault under the host's copies. */
  void *data = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED)
    {
      int saved = errno;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot map the shared memory of a drawable: %s", g_strerror (saved));
      return false;
    }
  // Set only once the mapping exists: a non-null data_ tells handle_for_plug_in() and the
  // destructor that the block is sized, sealed and mapped.
  data_ = static_cast<guint8 *> (data);
  size_ = size;
  return true;
}

bool
SharedBlock::handle_for_plug_in (GPid, int spawned_number, gint32 *value, GError **error)
{
  g_return_val_if_fail (value != nullptr, false);
  if (data_ == nullptr)
    {
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                           "the shared memory of a drawable has no size yet");
      return false;
    }
  *value = spawned_number;
  return true;
}

guint8 *
shared_memory_map (Native handle, gsize size, GError **error)
{
  /* Memory the host could still shrink would fault on the first touch of
   * a page past its new end. */
  if (handle < 0 || handle > G_MAXINT || !check_sealed (static_cast<int> (handle), size, error))
    {
      // check_sealed() sets its own error when it runs. This one is for a handle that is negative
      // or above G_MAXINT, for which it is skipped.
      if (error != nullptr && *error == nullptr)
        g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                             "there is no shared memory behind its descriptor");
      return nullptr;
    }
  void *data = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int> (handle), 0);
  if (data == MAP_FAILED)
    {
      int saved = errno;
      g_set_error (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                   "it cannot be mapped: %s", g_strerror (saved));
      return nullptr;
    }
  return static_cast<guint8 *> (data);
}

void
shared_memory_unmap (guint8 *data, gsize size)
{
  // size must be the one given to shared_memory_map(), since munmap takes the length from its
  // caller.
  if (data != nullptr)
    munmap (data, size);
}

void
shared_memory_release (Native)
{
}

} // namespace vesk_wire

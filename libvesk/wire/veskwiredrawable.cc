/*
 * Does the size and clipping arithmetic of drawables, and makes, seals and checks the memfds for
 * their pixels. The side that makes the memory calls shared_memory_new() and then
 * shared_memory_seal(), which fixes the size; the side that receives a descriptor calls
 * shared_memory_check() before mapping it. drawable_byte_size() checks no range itself, so
 * drawable_size_valid() has to accept the sides first.
 */
#include "veskwiredrawable.h"
#include "veskwire.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk_wire {

namespace {

// F_SEAL_SEAL stops later additions, such as a seal against writing. The write seal is left out
// because the pixels must stay writable.
constexpr int HOST_SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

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

} // namespace

bool
drawable_size_valid (int width, int height)
{
  return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE;
}

gsize
drawable_byte_size (int width, int height)
{
  // Widened before multiplying: the largest drawable, 65536 x 65536, takes 17179869184 bytes, far
  // more than an int holds.
  return static_cast<gsize> (width) * static_cast<gsize> (height) * BYTES_PER_PIXEL;
}

Area
clip_to_drawable (const Area &selection, int width, int height)
{
  // On a drawable 100 wide, x = -10 with width 30 gives x0 = 0 and x1 = 20, so 20 columns remain.
  // With x = 150, x0 exceeds x1 and the result is empty.
  gint64 x0 = std::max<gint64> (0, selection.x);
  gint64 y0 = std::max<gint64> (0, selection.y);
  gint64 x1 = std::min<gint64> (width, gint64 (selection.x) + selection.width);
  gint64 y1 = std::min<gint64> (height, gint64 (selection.y) + selection.height);
  if (x1 <= x0 || y1 <= y0)
    return Area{};
  return Area{ int (x0), int (y0), int (x1 - x0), int (y1 - y0) };
}

int
shared_memory_new (const char *name, GError **error)
{
  int fd = memfd_create (name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0)
    fail_errno (error, "cannot make shared memory");
  return fd;
}

bool
shared_memory_seal (int fd, gsize size, GError **error)
{
  // Sizing has to come first, since the seals added next forbid growing and shrinking.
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
  // Both comparisons are exact, so an additional seal fails as a missing one does. A failed
  // F_GET_SEALS yields -1 and is refused here too.
  if (static_cast<guint64> (info.st_size) != size || seals != HOST_SEALS)
    {
      g_set_error (error, VESK_WIRE_ERROR, ERROR_TAMPERED,
                   "the shared memory of a drawable was changed before it was sealed "
                   "(%" G_GUINT64_FORMAT " bytes instead of %" G_GSIZE_FORMAT
                   ", seals 0x%x instead of 0x%x)",
                   static_cast<guint64> (info.st_size), size, seals, HOST_SEALS);
      return false;
    }
  return true;
}

bool
shared_memory_check (int fd, gsize size, GError **error)
{
  struct stat info;
  if (fd < 0 || fstat (fd, &info) != 0)
    {
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                           "there is no shared memory behind its descriptor");
      return false;
    }
  if (!S_ISREG (info.st_mode) || static_cast<guint64> (info.st_size) < size)
    {
      g_set_error (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                   "its shared memory is not a file of at least %" G_GSIZE_FORMAT " bytes",
                   size);
      return false;
    }
  int seals = fcntl (fd, F_GET_SEALS);
  // The sign is tested first because -1 has every bit set and would otherwise pass as sealed
  // against shrinking.
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0)
    {
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_SHARED_MEMORY,
                           "its shared memory is not sealed against shrinking");
      return false;
    }
  return true;
}

} // namespace vesk_wire

/*
 * Gives a newly written file the mode and, where permitted, the owner of the file it replaces,
 * forces its data to disk and renames it over the old path.
 */
#include "filereplace.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int
temporary_file_flags ()
{
  return O_RDWR | O_CLOEXEC;
}

void
take_old_mode (int fd, const std::string &path)
{
  struct stat old;
  if (stat (path.c_str (), &old) != 0 || !S_ISREG (old.st_mode))
    {
      // The mask can be read only by setting it, so it is put back at once; 022 gives mode 0644.
      mode_t mask = umask (0);
      umask (mask);
      fchmod (fd, 0666 & ~mask);
      return;
    }
  if (fchown (fd, old.st_uid, old.st_gid) != 0)
    {
      /* Not ours to give away: the file is then the saver's. */
    }
  // Comes after fchown, which may clear the set-user-ID and set-group-ID bits.
  fchmod (fd, old.st_mode & 07777);
}

bool
flush_to_disk (int fd, GError **error)
{
  // EINVAL means the descriptor does not support syncing, which counts as success.
  if (fsync (fd) != 0 && errno != EINVAL)
    {
      int saved = errno;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved), "cannot write: %s",
                   g_strerror (saved));
      return false;
    }
  return true;
}

bool
replace_file (const char *written, const std::string &path, GError **error)
{
  if (g_rename (written, path.c_str ()) != 0)
    {
      int saved = errno;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot rename the written file into place: %s", g_strerror (saved));
      return false;
    }
  return true;
}

bool
directory_writable (const char *directory)
{
  return access (directory, W_OK | X_OK) == 0;
}

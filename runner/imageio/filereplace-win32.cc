#include "filereplace.h"
#include "systemtext.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

int
temporary_file_flags ()
{
  return O_RDWR | O_BINARY | O_NOINHERIT;
}

void
take_old_mode (int, const std::string &)
{
}

bool
flush_to_disk (int fd, GError **error)
{
  auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (fd));
  if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers (handle))
    return fail_win32 (error, "cannot write");
  return true;
}

bool
replace_file (const char *written, const std::string &path, GError **error)
{
  std::wstring from = wide (written), to = wide (path);
  DWORD        old = GetFileAttributesW (to.c_str ());
  if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
      /* The old file's attributes, owner and permissions go to the new
       * one; no backup is kept. */
      if (ReplaceFileW (to.c_str (), from.c_str (), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                        nullptr, nullptr))
        return true;
      return fail_win32 (error, "cannot put the written file in place of the old one");
    }
  if (!MoveFileExW (from.c_str (), to.c_str (), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail_win32 (error, "cannot rename the written file into place");
  return true;
}

bool
directory_writable (const char *directory)
{
  /* Only the read-only attribute, which Windows ignores for directories:
   * a directory that refuses files says so when the file is made. */
  return g_access (directory, W_OK) == 0 || errno != ENOENT;
}

#include "clipboard-read.h"

#include <glib/gstdio.h>

#include <fcntl.h>
#include <io.h>
#include <sys/types.h>
#include <sys/stat.h>

int
_test_clipboard_open_read (const gchar *file_name)
{
  /* The C runtime cannot open without waiting; a named pipe is opened as
     it is. */
  return g_open (file_name, O_RDONLY | O_BINARY, 0);
}

gboolean
_test_clipboard_describe (int       fd,
                          gboolean *regular,
                          guint64  *size)
{
  struct _stat64 st;
  if (_fstat64 (fd, &st) != 0)
    return FALSE;
  *regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  *size = st.st_size > 0 ? (guint64) st.st_size : 0;
  return TRUE;
}

/* The C runtime's descriptors cannot be waited on: each read blocks until
 * it has data or the end. */
int
_test_clipboard_wait_readable (int   fd,
                               guint timeout_ms)
{
  return 1;
}

gssize
_test_clipboard_read_once (int   fd,
                           void *buffer,
                           gsize length)
{
  /* The caller's chunks fit the C runtime's unsigned int count. */
  return _read (fd, buffer, (unsigned int) length);
}

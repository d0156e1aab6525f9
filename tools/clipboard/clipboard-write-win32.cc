#include "clipboard-write.h"

#include <fcntl.h>
#include <io.h>

gssize
_test_clipboard_write_once (int           fd,
                            const guint8 *bytes,
                            gsize         length)
{
  /* The caller's chunks fit the C runtime's unsigned int count. */
  return _write (fd, bytes, (unsigned int) length);
}

/* The C runtime's descriptors have no non-blocking mode: every failure
 * stands. */
gboolean
_test_clipboard_write_wait (int  fd,
                            int *error_number)
{
  return FALSE;
}

void
_test_clipboard_binary_mode (int fd)
{
  _setmode (fd, _O_BINARY);
}

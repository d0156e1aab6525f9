#include "clipboard-write.h"

#include <errno.h>
#include <unistd.h>

gssize
_test_clipboard_write_once (int           fd,
                            const guint8 *bytes,
                            gsize         length)
{
  return write (fd, bytes, length);
}

/* A descriptor inherited in non-blocking mode (a pipe shared with the
 * caller's shell, say) answers EAGAIN when full; wait until the reader has
 * made room instead of giving up. */
gboolean
_test_clipboard_write_wait (int  fd,
                            int *error_number)
{
  if (*error_number != EAGAIN && *error_number != EWOULDBLOCK)
    return FALSE;

  GPollFD pfd = { fd, G_IO_OUT, 0 };
  while (g_poll (&pfd, 1, -1) < 0)
    {
      if (errno != EINTR)
        {
          *error_number = errno;
          return FALSE;
        }
    }
  return TRUE;
}

/* No text mode here. */
void
_test_clipboard_binary_mode (int fd)
{
}

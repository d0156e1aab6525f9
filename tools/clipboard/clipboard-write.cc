#include "clipboard-write.h"

#include <errno.h>

#ifdef G_OS_WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

/* One call writes at most this much, which fits the count type of every
 * platform's write(). */
static const gsize WRITE_CHUNK = 1u << 30;

#ifdef G_OS_UNIX
/* A descriptor inherited in non-blocking mode (a pipe shared with the
 * caller's shell, say) answers EAGAIN when full; wait until the reader has
 * made room instead of giving up. */
static gboolean
wait_writable (int  fd,
               int *error_number)
{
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
#endif

gboolean
test_clipboard_write_all (int           fd,
                          const guint8 *bytes,
                          gsize         length,
                          int          *error_number)
{
  g_return_val_if_fail (fd >= 0, FALSE);
  g_return_val_if_fail (bytes != NULL || length == 0, FALSE);
  g_return_val_if_fail (error_number != NULL, FALSE);

  *error_number = 0;
  while (length > 0)
    {
      gsize chunk = MIN (length, WRITE_CHUNK);
#ifdef G_OS_WIN32
      int written = _write (fd, bytes, (unsigned int) chunk);
#else
      ssize_t written = write (fd, bytes, chunk);
#endif
      if (written < 0)
        {
          if (errno == EINTR)
            continue;
#ifdef G_OS_UNIX
          if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
              if (!wait_writable (fd, error_number))
                return FALSE;
              continue;
            }
#endif
          *error_number = errno;
          return FALSE;
        }
      if (written == 0)
        {
          /* No progress and no error: the device takes no more. */
          *error_number = ENOSPC;
          return FALSE;
        }
      bytes += written;
      length -= (gsize) written;
    }
  return TRUE;
}

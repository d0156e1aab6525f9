#include "clipboard-write.h"

#include <errno.h>

/* One call writes at most this much, which fits the count type of every
 * platform's write(). */
static const gsize WRITE_CHUNK = 1u << 30;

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
      gssize written = _test_clipboard_write_once (fd, bytes, MIN (length, WRITE_CHUNK));
      if (written < 0)
        {
          int saved_errno = errno;
          if (saved_errno == EINTR)
            continue;
          if (_test_clipboard_write_wait (fd, &saved_errno))
            continue;
          *error_number = saved_errno;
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

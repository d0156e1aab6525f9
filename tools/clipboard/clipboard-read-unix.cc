#include "clipboard-read.h"

#include <glib/gstdio.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int
_test_clipboard_open_read (const gchar *file_name)
{
  /* Opening a named pipe waits for its writer, who may never come; with
     O_NONBLOCK the waiting is left to the bounded reads.  Regular files
     read the same either way. */
  return g_open (file_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
}

gboolean
_test_clipboard_describe (int       fd,
                          gboolean *regular,
                          guint64  *size)
{
  struct stat st;
  if (fstat (fd, &st) != 0)
    return FALSE;
  *regular = S_ISREG (st.st_mode);
  *size = st.st_size > 0 ? (guint64) st.st_size : 0;
  return TRUE;
}

int
_test_clipboard_wait_readable (int   fd,
                               guint timeout_ms)
{
  GPollFD pfd = { fd, G_IO_IN, 0 };
  gint64  deadline = g_get_monotonic_time () + (gint64) timeout_ms * 1000;

  for (;;)
    {
      gint64 left = deadline - g_get_monotonic_time ();
      /* Round up: a wait of 0 ms would only look. */
      int timeout = left > 0 ? (int) MIN ((left + 999) / 1000, G_MAXINT) : 0;
      int ready = g_poll (&pfd, 1, timeout);
      if (ready >= 0)
        /* A hang-up or an error is there to read too: the read says
           which. */
        return ready > 0 ? 1 : 0;
      if (errno != EINTR)
        return -1;
    }
}

gssize
_test_clipboard_read_once (int   fd,
                           void *buffer,
                           gsize length)
{
  return read (fd, buffer, length);
}

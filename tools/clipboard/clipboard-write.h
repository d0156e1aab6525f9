/* Writing pasted bytes to a descriptor, and the flags of the paste file. */
#pragma once

#include <glib.h>

#include <fcntl.h>

/* No line-end translation where the platform has a text mode. */
#ifndef O_BINARY
#define O_BINARY 0
#endif

G_BEGIN_DECLS

/* Writes all @length bytes of @bytes to @fd, however many write calls that
 * takes: short writes, interrupted calls and a descriptor in non-blocking
 * mode are not errors.  On a real error it returns FALSE and stores the
 * error number in @error_number. */
gboolean test_clipboard_write_all (int           fd,
                                   const guint8 *bytes,
                                   gsize         length,
                                   int          *error_number);

/* The platform's part, in clipboard-write-unix.cc and
 * clipboard-write-win32.cc. */

/* One write() of at most @length bytes (at most 1 GiB): the count written,
 * or -1 with errno set. */
gssize _test_clipboard_write_once (int           fd,
                                   const guint8 *bytes,
                                   gsize         length);

/* Called after a write failed with @error_number: returns TRUE once the
 * descriptor can take bytes again when the failure only meant "full for
 * now", FALSE when it stands (with @error_number updated if waiting
 * failed). */
gboolean _test_clipboard_write_wait (int  fd,
                                     int *error_number);

/* Switches @fd to binary mode where the platform has a text mode (standard
 * output on Windows writes a line feed as CR LF), so that pasted bytes pass
 * unchanged. */
void _test_clipboard_binary_mode (int fd);

G_END_DECLS

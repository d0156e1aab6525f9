/* Reading the file that copy and store offer, with bounds for files that
 * are not regular: a pipe or a device may never end, or never speak. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* The most bytes taken from a file that is not a regular file, and the
 * longest wait for its next bytes. */
#define TEST_CLIPBOARD_STREAM_LIMIT   ((gsize) 64 << 20)
#define TEST_CLIPBOARD_STREAM_WAIT_MS 10000u

/* Selection data carries its length as an int: a regular file larger than
 * G_MAXINT bytes is refused before it is read. */
#define TEST_CLIPBOARD_OFFER_LIMIT ((gsize) G_MAXINT)

/* Reads the whole of @file_name into @contents (NUL-terminated, the caller
 * frees it) and its size into @length.  A file that is not regular is read
 * up to @stream_limit bytes and refused when it gives more, and each of
 * its reads waits at most @wait_ms for data.  On failure @contents is NULL
 * and @error says why, naming the file. */
gboolean test_clipboard_read_file (const gchar *file_name,
                                   gsize        stream_limit,
                                   guint        wait_ms,
                                   gchar      **contents,
                                   gsize       *length,
                                   GError     **error);

/* The platform's part, in clipboard-read-unix.cc and clipboard-read-win32.cc;
 * each returns -1 (or FALSE) with errno set on failure. */

/* Opens @file_name for reading; where the platform can, without waiting
 * for the writer of a named pipe and without taking a terminal as the
 * controlling one. */
int _test_clipboard_open_read (const gchar *file_name);

/* Whether @fd is a regular file, and its size. */
gboolean _test_clipboard_describe (int       fd,
                                   gboolean *regular,
                                   guint64  *size);

/* Waits at most @timeout_ms until a read of @fd would not wait: 1 when it
 * would not, 0 when the time ran out.  Where the platform cannot wait on a
 * descriptor, 1 at once. */
int _test_clipboard_wait_readable (int   fd,
                                   guint timeout_ms);

/* One read() of at most @length bytes (at most 1 GiB). */
gssize _test_clipboard_read_once (int   fd,
                                  void *buffer,
                                  gsize length);

G_END_DECLS

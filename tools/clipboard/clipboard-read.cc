#include "clipboard-read.h"

#include <glib/gstdio.h>

#include <errno.h>

namespace {

/* One call reads at most this much, which fits the count type of every
 * platform's read(). */
const gsize READ_CHUNK = 1u << 30;

/* A pipe's reads come in pieces of a page or so; start small. */
const gsize FIRST_STREAM_CAPACITY = 64 << 10;

/* What a file whose size says nothing (those of /proc) starts with. */
const gsize FIRST_EMPTY_CAPACITY = 4 << 10;

gboolean
fail_with_errno (GError     **error,
                 int          error_number,
                 const gchar *what,
                 const gchar *file_name)
{
  g_autofree gchar *display_name = g_filename_display_name (file_name);
  g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (error_number),
               "%s “%s”: %s", what, display_name,
               g_strerror (error_number));
  return FALSE;
}

gboolean
fail_too_large (GError     **error,
                const gchar *file_name,
                guint64      length)
{
  g_autofree gchar *display_name = g_filename_display_name (file_name);
  g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
               "File “%s” is too large to offer on a selection: %" G_GUINT64_FORMAT " bytes, the limit is %d",
               display_name, length, G_MAXINT);
  return FALSE;
}

gboolean
fail_stream_too_long (GError     **error,
                      const gchar *file_name,
                      gsize        limit)
{
  g_autofree gchar *display_name = g_filename_display_name (file_name);
  g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
               "File “%s” is not a regular file and gives more than %" G_GSIZE_FORMAT " bytes, the limit for such files",
               display_name, limit);
  return FALSE;
}

gboolean
fail_stream_silent (GError     **error,
                    const gchar *file_name,
                    guint        wait_ms)
{
  g_autofree gchar *display_name = g_filename_display_name (file_name);
  g_autofree gchar *wait = wait_ms % 1000 == 0
                           ? g_strdup_printf ("%u seconds", wait_ms / 1000)
                           : g_strdup_printf ("%u ms", wait_ms);
  g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
               "File “%s” is not a regular file and gave no data for %s, "
               "the limit for such files",
               display_name, wait);
  return FALSE;
}

gboolean
fail_no_memory (GError     **error,
                const gchar *file_name,
                gsize        size)
{
  g_autofree gchar *display_name = g_filename_display_name (file_name);
  g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_NOMEM,
               "Could not allocate %" G_GSIZE_FORMAT
               " bytes to read file “%s”",
               size, display_name);
  return FALSE;
}

enum class Got
{
  DATA,
  END,
  SILENT,
  FAILED,
};

/* One read of at most @length bytes into @buffer; a stream's read waits at
 * most @wait_ms for data. */
Got
read_some (int    fd,
           bool   stream,
           guint  wait_ms,
           void  *buffer,
           gsize  length,
           gsize *got,
           int   *error_number)
{
  for (;;)
    {
      if (stream)
        {
          int ready = _test_clipboard_wait_readable (fd, wait_ms);
          if (ready < 0)
            {
              *error_number = errno;
              return Got::FAILED;
            }
          if (ready == 0)
            return Got::SILENT;
        }
      gssize n = _test_clipboard_read_once (fd, buffer, MIN (length, READ_CHUNK));
      if (n > 0)
        {
          *got = (gsize) n;
          return Got::DATA;
        }
      if (n == 0)
        return Got::END;
      if (errno == EINTR || (stream && (errno == EAGAIN || errno == EWOULDBLOCK)))
        continue;
      *error_number = errno;
      return Got::FAILED;
    }
}

/* Reads @fd to its end into a buffer of @capacity bytes that grows up to
 * @limit; a file that gives more than @limit is refused. */
gboolean
read_to_end (int          fd,
             const gchar *file_name,
             bool         stream,
             guint        wait_ms,
             gsize        capacity,
             gsize        limit,
             gchar      **contents,
             gsize       *length,
             GError     **error)
{
  capacity = MIN (capacity, limit);
  /* One byte more for the NUL that ends the contents. */
  g_autofree gchar *data = static_cast<gchar *> (g_try_malloc (capacity + 1));
  if (data == NULL)
    return fail_no_memory (error, file_name, capacity + 1);
  gsize used = 0;

  for (;;)
    {
      /* A full buffer grows only when a byte more is there: a regular file
         read to its announced size is not copied for the read that finds
         its end, and a stream at the limit is refused on that byte. */
      bool   probing = used == capacity;
      guint8 probe = 0;
      gsize  got = 0;
      int    error_number = 0;
      Got    what = probing ? read_some (fd, stream, wait_ms, &probe, 1, &got,
                                         &error_number)
                            : read_some (fd, stream, wait_ms, data + used,
                                         capacity - used, &got, &error_number);
      switch (what)
        {
        case Got::DATA:
          if (probing)
            {
              if (capacity == limit)
                return stream ? fail_stream_too_long (error, file_name, limit)
                              /* A regular file that grew while read. */
                              : fail_too_large (error, file_name,
                                                (guint64) limit + 1);
              capacity = capacity > limit / 2 ? limit : MAX (capacity * 2, 1);
              gchar *grown = static_cast<gchar *> (
                g_try_realloc (data, capacity + 1));
              if (grown == NULL)
                return fail_no_memory (error, file_name, capacity + 1);
              data = grown;
              data[used] = (gchar) probe;
            }
          used += got;
          break;
        case Got::END:
          data[used] = '\0';
          *contents = static_cast<gchar *> (g_steal_pointer (&data));
          *length = used;
          return TRUE;
        case Got::SILENT:
          return fail_stream_silent (error, file_name, wait_ms);
        case Got::FAILED:
          return fail_with_errno (error, error_number, "Error reading file",
                                  file_name);
        }
    }
}

} // namespace

gboolean
test_clipboard_read_file (const gchar *file_name,
                          gsize        stream_limit,
                          guint        wait_ms,
                          gchar      **contents,
                          gsize       *length,
                          GError     **error)
{
  g_return_val_if_fail (file_name != NULL, FALSE);
  g_return_val_if_fail (stream_limit <= TEST_CLIPBOARD_OFFER_LIMIT, FALSE);
  g_return_val_if_fail (contents != NULL, FALSE);
  g_return_val_if_fail (length != NULL, FALSE);
  g_return_val_if_fail (error == NULL || *error == NULL, FALSE);

  *contents = NULL;
  *length = 0;

  int fd = _test_clipboard_open_read (file_name);
  if (fd < 0)
    return fail_with_errno (error, errno, "Failed to open file", file_name);

  gboolean regular = FALSE;
  guint64  size = 0;
  gboolean read;
  if (!_test_clipboard_describe (fd, &regular, &size))
    read = fail_with_errno (error, errno,
                            "Failed to get attributes of file", file_name);
  else if (regular && size > TEST_CLIPBOARD_OFFER_LIMIT)
    read = fail_too_large (error, file_name, size);
  else if (regular)
    /* Room for the whole file and the read that finds its end. */
    read = read_to_end (fd, file_name, false, wait_ms,
                        size > 0 ? (gsize) size : FIRST_EMPTY_CAPACITY,
                        TEST_CLIPBOARD_OFFER_LIMIT, contents, length, error);
  else
    read = read_to_end (fd, file_name, true, wait_ms, FIRST_STREAM_CAPACITY,
                        stream_limit, contents, length, error);

  g_close (fd, NULL);
  return read;
}

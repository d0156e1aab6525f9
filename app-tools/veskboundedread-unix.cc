/* Bounded reads on POSIX systems: open without blocking, and poll pipes
 * and devices with a deadline. */
#include "config.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "veskboundedread-private.h"

/* Reads grow the buffer in steps of at least this much. */
#define FIRST_CHUNK (64 * 1024)

static void
set_errno_error (GError     **error,
                 const gchar *path,
                 const gchar *what,
                 int          saved_errno)
{
  g_autofree gchar *name = g_filename_display_name (path);

  g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (saved_errno),
               "Failed to %s “%s”: %s", what, name, g_strerror (saved_errno));
}

/* A buffer that holds at most LIMIT bytes (and a zero byte after them). */
typedef struct
{
  gchar *data;
  gsize  length;
  gsize  allocated;
  gsize  limit;
} Buffer;

/* Room for the next read: a pointer to it and its size, never 0 while
 * the buffer is below its limit. */
static gsize
buffer_room (Buffer *buffer,
             gchar **where)
{
  if (buffer->length == buffer->allocated)
    {
      gsize grown = MAX (buffer->allocated * 2, (gsize) FIRST_CHUNK);

      buffer->allocated = MIN (grown, buffer->limit);
      buffer->data = (gchar *) g_realloc (buffer->data, buffer->allocated + 1);
    }
  *where = buffer->data + buffer->length;
  return buffer->allocated - buffer->length;
}

/* Regular files and block devices never make a read wait for a writer. */
static gboolean
read_plain (int          fd,
            const gchar *path,
            Buffer      *buffer,
            GError     **error)
{
  while (buffer->length < buffer->limit)
    {
      gchar  *where;
      gsize   room = buffer_room (buffer, &where);
      ssize_t n = read (fd, where, room);

      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        {
          set_errno_error (error, path, "read", errno);
          return FALSE;
        }
      if (n == 0)
        break;
      buffer->length += (gsize) n;
    }
  return TRUE;
}

/* Pipes, terminals and character devices: each read waits at most until
 * the sooner of the two deadlines. */
static gboolean
read_polled (int                          fd,
             const gchar                 *path,
             const VeskBoundedReadLimits *limits,
             Buffer                      *buffer,
             VeskBoundedReadEnd          *end,
             GError                     **error)
{
  const gint64 start = g_get_monotonic_time ();
  gint64       last_data = start;

  while (buffer->length < buffer->limit)
    {
      gint64 now = g_get_monotonic_time ();
      gint64 idle_left = last_data + (gint64) limits->idle_ms * 1000 - now;
      gint64 total_left = start + (gint64) limits->total_ms * 1000 - now;

      if (total_left <= 0)
        {
          *end = VESK_BOUNDED_READ_TIMEOUT;
          return TRUE;
        }
      if (idle_left <= 0)
        {
          *end = VESK_BOUNDED_READ_IDLE;
          return TRUE;
        }

      struct pollfd poll_fd = { fd, POLLIN, 0 };
      gint64        wait_ms = (MIN (idle_left, total_left) + 999) / 1000;
      int           ready = poll (&poll_fd, 1, (int) MIN (wait_ms, (gint64) G_MAXINT));

      if (ready < 0 && errno == EINTR)
        continue;
      if (ready < 0)
        {
          set_errno_error (error, path, "wait for", errno);
          return FALSE;
        }
      if (ready == 0)
        continue;

      gchar  *where;
      gsize   room = buffer_room (buffer, &where);
      ssize_t n = read (fd, where, room);

      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        continue;
      if (n < 0)
        {
          set_errno_error (error, path, "read", errno);
          return FALSE;
        }
      /* The last writer has gone (a pipe reports that only once a writer
       * has been there). */
      if (n == 0)
        return TRUE;

      buffer->length += (gsize) n;
      last_data = g_get_monotonic_time ();
    }
  return TRUE;
}

gboolean
_vesk_bounded_read_platform (const gchar                 *path,
                             const VeskBoundedReadLimits *limits,
                             gchar                      **contents,
                             gsize                       *length,
                             gint64                      *file_size,
                             VeskBoundedReadEnd          *end,
                             GError                     **error)
{
  /* Without O_NONBLOCK, opening a named pipe waits for a writer, for good
   * if none comes; O_NOCTTY keeps a terminal from becoming ours. */
  int fd = g_open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);

  if (fd < 0)
    {
      set_errno_error (error, path, "open", errno);
      return FALSE;
    }

  struct stat info;

  if (fstat (fd, &info) != 0)
    {
      set_errno_error (error, path, "examine", errno);
      g_close (fd, NULL);
      return FALSE;
    }
  if (S_ISDIR (info.st_mode))
    {
      set_errno_error (error, path, "read", EISDIR);
      g_close (fd, NULL);
      return FALSE;
    }
  if (limits->regular_only && !S_ISREG (info.st_mode))
    {
      g_autofree gchar *name = g_filename_display_name (path);

      g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                   "Failed to read “%s”: not a regular file", name);
      g_close (fd, NULL);
      return FALSE;
    }

  /* One byte past the bound tells whether the file goes on. */
  Buffer   buffer = { NULL, 0, 0, limits->max_bytes + 1 };
  gboolean ok;

  if (S_ISREG (info.st_mode) || S_ISBLK (info.st_mode))
    {
      if (S_ISREG (info.st_mode))
        {
          *file_size = info.st_size;
          /* Files that fit are read into a buffer of their size at once. */
          buffer.allocated = (gsize) MIN ((guint64) info.st_size + 1, (guint64) buffer.limit);
          buffer.data = (gchar *) g_malloc (buffer.allocated + 1);
        }
      ok = read_plain (fd, path, &buffer, error);
    }
  else
    ok = read_polled (fd, path, limits, &buffer, end, error);

  g_close (fd, NULL);

  if (!ok)
    {
      g_free (buffer.data);
      return FALSE;
    }

  if (buffer.length == buffer.limit)
    {
      *end = VESK_BOUNDED_READ_BOUND;
      buffer.length = limits->max_bytes;
    }
  if (buffer.data == NULL)
    buffer.data = (gchar *) g_malloc (1);
  buffer.data[buffer.length] = '\0';

  *contents = buffer.data;
  *length = buffer.length;
  return TRUE;
}

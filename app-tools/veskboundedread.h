/* Reading a file that may be huge, endless or fed by a stalled writer. */
#ifndef __VESK_BOUNDED_READ_H__
#define __VESK_BOUNDED_READ_H__

#include <glib.h>

G_BEGIN_DECLS

typedef enum
{
  VESK_BOUNDED_READ_END_OF_FILE, /* the whole file was read */
  VESK_BOUNDED_READ_BOUND,       /* the file holds more than max_bytes */
  VESK_BOUNDED_READ_IDLE,        /* a pipe or device sent nothing for idle_ms */
  VESK_BOUNDED_READ_TIMEOUT      /* a pipe or device did not end within total_ms */
} VeskBoundedReadEnd;

typedef struct
{
  gsize max_bytes;
  /* Pipes and devices only: how long to wait for the next data (the
   * first included: for a writer to show up), and for the whole file. */
  guint idle_ms;
  guint total_ms;
  /* Refuse anything but a regular file, without waiting on it. */
  gboolean regular_only;
} VeskBoundedReadLimits;

/* Reads at most LIMITS->max_bytes bytes of the file at PATH.  Opening
 * never waits: a named pipe without a writer, a device or a terminal is
 * read only as long as data keeps coming within the limits' times.
 *
 * On success *CONTENTS (the caller frees it) holds the *LENGTH bytes that
 * came, followed by a zero byte; *FILE_SIZE is the size of a regular file
 * and -1 for anything else; *END says why reading stopped.  Fails with a
 * G_FILE_ERROR when the file cannot be opened or read, is a directory, or
 * is no regular file while LIMITS->regular_only is set. */
gboolean _vesk_bounded_read (const gchar                 *path,
                             const VeskBoundedReadLimits *limits,
                             gchar                      **contents,
                             gsize                       *length,
                             gint64                      *file_size,
                             VeskBoundedReadEnd          *end,
                             GError                     **error);

G_END_DECLS

#endif /* __VESK_BOUNDED_READ_H__ */

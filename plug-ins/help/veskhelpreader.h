/* The byte source of an index read: a GIO file read in 4 KiB chunks.
 *
 * Local files are read synchronously.  Any other file (a manual reached
 * through a GIO backend such as gvfs) may sit behind a server that
 * accepts and then never answers, so each step of its read gives up once
 * nothing has arrived for a bounded time; every chunk that arrives
 * restarts the bound. */
#ifndef __VESK_HELP_READER_H__
#define __VESK_HELP_READER_H__

#include <gio/gio.h>

G_BEGIN_DECLS

/* Bytes handed out by one read. */
#define VESK_HELP_READER_CHUNK 4096

typedef struct _VeskHelpReader VeskHelpReader;

/* Opens file for reading.  With size given, its "standard::size" is
 * queried first and stored there (0 when the file system does not know
 * it).  cancellable (nullable) stops any step of the read.  On failure
 * NULL with error set; the bounded time of a remote step runs out as
 * G_IO_ERROR_TIMED_OUT. */
VeskHelpReader *_vesk_help_reader_open (GFile        *file,
                                        GCancellable *cancellable,
                                        guint64      *size,
                                        GError      **error);

/* Reads the next chunk: returns its length, 0 at the end of the file and
 * -1 with error set on failure.  *data points into the reader and stays
 * valid until the next read or the free. */
gssize _vesk_help_reader_read (VeskHelpReader *reader,
                               const gchar   **data,
                               GError        **error);

void _vesk_help_reader_free (VeskHelpReader *reader);

/* The time without progress after which a remote step gives up, in
 * milliseconds: the build's bound, or for tests the value of
 * HELP_TEST_READ_TIMEOUT (seconds) when that is set. */
guint _vesk_help_reader_timeout_ms (void);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (VeskHelpReader, _vesk_help_reader_free)

G_END_DECLS

#endif /* __VESK_HELP_READER_H__ */

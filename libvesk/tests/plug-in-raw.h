/* What the test plug-ins do past the library, in the system's own terms:
 * write and read their connection to the host byte by byte, wait to be
 * stopped, crash, and the hostile plug-in's attacks on the shared memory
 * and its child that outlives it. */
#ifndef PLUG_IN_RAW_H
#define PLUG_IN_RAW_H

#include <glib.h>

G_BEGIN_DECLS

/* Takes the connection from the "-vesk" argument; before vesk_main(). */
void raw_set_channel (const gchar *argument);
/* Writes all of size bytes, blocking; FALSE with the reason in *error
 * (a new string) when the host is gone. */
gboolean raw_write (const void *data, gsize size, gchar **error);
/* Reads up to size bytes, blocking; 0 at the end or on a failure. */
gsize raw_read (void *buffer, gsize size);
/* Never returns: the host must stop the process. */
G_NORETURN void raw_wait_forever (void);
/* Ends the process as a crash does. */
G_NORETURN void raw_crash (void);

/* Attacks on the drawable's "pixels" or "shadow" memory, each said on
 * standard error as a "hostile: ..." line, before and after the merge
 * that copies from the shadow into the pixels. */
void raw_tamper_before_merge (const gchar *memory);
void raw_tamper_after_merge (const gchar *memory);

/* With HOSTILE_LEAVE_CHILD set: exits with status 1 at once and leaves a
 * child that holds the connection open until the host closes its end (two
 * minutes at most).  Returns when the process is not meant to do that. */
void raw_maybe_leave_child (int argc, char **argv);

G_END_DECLS

#endif

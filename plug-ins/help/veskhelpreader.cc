#include "veskhelpreader.h"

#include <errno.h>
#include <stdlib.h>

#include "help-config.h"
#include "help-intl.h"

/* A remote chunk (and the close) is a GIO asynchronous call whose completion is awaited on a context of the
 * reader's own, next to a timer.  The plug-in's default context is never
 * iterated here: the host library dispatches its messages there, and a
 * request must not see another one start, or the plug-in quit, halfway
 * through its read.
 *
 * A step that gives up is cancelled and left in flight, since a stalled
 * backend may never complete it; its record (and the buffer the call
 * writes to) is freed by its completion whenever that comes, which the
 * next remote read dispatches.  So the context lives as long as the
 * process. */

typedef struct
{
  GAsyncResult *result;    /* set on completion */
  gboolean      abandoned; /* given up: the completion frees the record */
  gchar         buffer[VESK_HELP_READER_CHUNK];
} ReaderStep;

struct _VeskHelpReader
{
  GFile        *file;
  GCancellable *cancellable; /* (nullable) for a local file */
  GInputStream *stream;
  gboolean      remote;
  ReaderStep   *last; /* the remote chunk handed out last */
  gchar         buffer[VESK_HELP_READER_CHUNK];
};

guint
_vesk_help_reader_timeout_ms (void)
{
  /* Only the tests shorten the bound, so that a stalled server costs
   * them a second instead of the build's default. */
  const gchar *text = g_getenv ("HELP_TEST_READ_TIMEOUT");

  if (text)
    {
      gchar  *end = NULL;
      gdouble seconds = g_ascii_strtod (text, &end);

      if (end != text && *end == '\0' && seconds > 0.0 && seconds <= 3600.0)
        return (guint) (seconds * 1000.0 + 0.5);
    }

  return HELP_READ_TIMEOUT * 1000u;
}

static void
reader_set_timed_out (GError **error)
{
  g_set_error (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
               _ ("Nothing arrived for %g seconds; the read was given up"),
               _vesk_help_reader_timeout_ms () / 1000.0);
}

static GMainContext *
reader_context (void)
{
  static GMainContext *context = NULL;

  if (!context)
    context = g_main_context_new ();

  return context;
}

static void
reader_step_done (GObject      *source,
                  GAsyncResult *result,
                  gpointer      user_data)
{
  auto step = static_cast<ReaderStep *> (user_data);

  if (step->abandoned)
    {
      g_free (step);
      return;
    }

  step->result = G_ASYNC_RESULT (g_object_ref (result));
}

static gboolean
reader_flag_set (gpointer user_data)
{
  *static_cast<gboolean *> (user_data) = TRUE;

  return G_SOURCE_REMOVE;
}

static gboolean
reader_cancelled (GCancellable *cancellable,
                  gpointer      user_data)
{
  return reader_flag_set (user_data);
}

/* Waits for step to complete.  FALSE with error when nothing came within
 * the bound or the read was cancelled; the step is then abandoned and no
 * longer belongs to the caller. */
static gboolean
reader_wait (VeskHelpReader *reader,
             ReaderStep     *step,
             GError        **error)
{
  GMainContext *context = reader_context ();
  guint         bound = _vesk_help_reader_timeout_ms ();
  gboolean      timed_out = FALSE;
  gboolean      cancelled = FALSE;

  GSource *timer = g_timeout_source_new (bound);
  g_source_set_callback (timer, reader_flag_set, &timed_out, NULL);
  g_source_attach (timer, context);

  GSource *cancel = g_cancellable_source_new (reader->cancellable);
  g_source_set_callback (cancel, G_SOURCE_FUNC (reader_cancelled),
                         &cancelled, NULL);
  g_source_attach (cancel, context);

  while (!step->result && !timed_out && !cancelled)
    g_main_context_iteration (context, TRUE);

  g_source_destroy (timer);
  g_source_unref (timer);
  g_source_destroy (cancel);
  g_source_unref (cancel);

  if (step->result)
    return TRUE;

  step->abandoned = TRUE;

  if (timed_out)
    {
      g_cancellable_cancel (reader->cancellable);
      reader_set_timed_out (error);
    }
  else
    {
      g_cancellable_set_error_if_cancelled (reader->cancellable, error);
    }

  return FALSE;
}

static ReaderStep *
reader_step_begin (void)
{
  g_main_context_push_thread_default (reader_context ());

  return g_new0 (ReaderStep, 1);
}

/* Awaits the step begun last; NULL when it was given up. */
static ReaderStep *
reader_step_end (VeskHelpReader *reader,
                 ReaderStep     *step,
                 GError        **error)
{
  gboolean done = reader_wait (reader, step, error);

  g_main_context_pop_thread_default (reader_context ());

  return done ? step : NULL;
}

static void
reader_step_free (ReaderStep *step)
{
  g_clear_object (&step->result);
  g_free (step);
}

/* The size query and the open of a remote file are synchronous calls,
 * bounded by a watchdog thread that cancels them when the bound has
 * passed: gvfs answers a cancelled open or query at once, whereas its
 * asynchronous open completes through an idle callback on the default
 * context, which must not run during a read. */
typedef struct
{
  GMutex        lock;
  GCond         cond;
  gboolean      disarmed;
  gboolean      fired;
  gint64        deadline;
  GCancellable *cancellable;
} ReaderWatchdog;

static gpointer
reader_watchdog_run (gpointer data)
{
  auto watchdog = static_cast<ReaderWatchdog *> (data);

  g_mutex_lock (&watchdog->lock);
  while (!watchdog->disarmed)
    {
      if (!g_cond_wait_until (&watchdog->cond, &watchdog->lock,
                              watchdog->deadline) &&
          !watchdog->disarmed)
        {
          watchdog->fired = TRUE;
          g_cancellable_cancel (watchdog->cancellable);
          break;
        }
    }
  g_mutex_unlock (&watchdog->lock);

  return NULL;
}

static GThread *
reader_watchdog_arm (ReaderWatchdog *watchdog,
                     GCancellable   *cancellable)
{
  g_mutex_init (&watchdog->lock);
  g_cond_init (&watchdog->cond);
  watchdog->disarmed = FALSE;
  watchdog->fired = FALSE;
  watchdog->deadline = g_get_monotonic_time () +
                       (gint64) _vesk_help_reader_timeout_ms () * 1000;
  watchdog->cancellable = cancellable;

  return g_thread_new ("help-read-bound", reader_watchdog_run, watchdog);
}

/* Stops the watchdog; TRUE when it had fired, and then error (which the
 * cancelled call set) says that the bound ran out. */
static gboolean
reader_watchdog_disarm (ReaderWatchdog *watchdog,
                        GThread        *thread,
                        GError        **error)
{
  g_mutex_lock (&watchdog->lock);
  watchdog->disarmed = TRUE;
  g_cond_signal (&watchdog->cond);
  g_mutex_unlock (&watchdog->lock);
  g_thread_join (thread);

  g_mutex_clear (&watchdog->lock);
  g_cond_clear (&watchdog->cond);

  if (!watchdog->fired)
    return FALSE;

  g_clear_error (error);
  reader_set_timed_out (error);
  return TRUE;
}

static gboolean
reader_remote_open (VeskHelpReader *reader,
                    guint64        *size,
                    GError        **error)
{
  ReaderWatchdog watchdog;
  GThread       *thread;

  if (size)
    {
      thread = reader_watchdog_arm (&watchdog, reader->cancellable);
      g_autoptr (GFileInfo) info =
        g_file_query_info (reader->file, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                           G_FILE_QUERY_INFO_NONE, reader->cancellable, error);
      if (reader_watchdog_disarm (&watchdog, thread, error) || !info)
        return FALSE;

      *size = g_file_info_get_attribute_uint64 (info,
                                                G_FILE_ATTRIBUTE_STANDARD_SIZE);
    }

  thread = reader_watchdog_arm (&watchdog, reader->cancellable);
  reader->stream = G_INPUT_STREAM (g_file_read (reader->file,
                                                reader->cancellable, error));
  if (reader_watchdog_disarm (&watchdog, thread, error))
    g_clear_object (&reader->stream);

  return reader->stream != NULL;
}

static gboolean
reader_local_open (VeskHelpReader *reader,
                   guint64        *size,
                   GError        **error)
{
  if (size)
    {
      g_autoptr (GFileInfo) info =
        g_file_query_info (reader->file, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                           G_FILE_QUERY_INFO_NONE, reader->cancellable, error);
      if (!info)
        return FALSE;

      *size = g_file_info_get_attribute_uint64 (info,
                                                G_FILE_ATTRIBUTE_STANDARD_SIZE);
    }

  reader->stream = G_INPUT_STREAM (g_file_read (reader->file,
                                                reader->cancellable, error));

  return reader->stream != NULL;
}

VeskHelpReader *
_vesk_help_reader_open (GFile        *file,
                        GCancellable *cancellable,
                        guint64      *size,
                        GError      **error)
{
  g_return_val_if_fail (G_IS_FILE (file), NULL);
  g_return_val_if_fail (cancellable == NULL || G_IS_CANCELLABLE (cancellable),
                        NULL);
  g_return_val_if_fail (error == NULL || *error == NULL, NULL);

  if (size)
    *size = 0;

  g_autoptr (VeskHelpReader) reader = g_new0 (VeskHelpReader, 1);

  reader->file = G_FILE (g_object_ref (file));
  reader->remote = !g_file_is_native (file);

  /* A remote step that gives up cancels its call, so a remote read
   * always has a cancellable. */
  if (cancellable)
    reader->cancellable = G_CANCELLABLE (g_object_ref (cancellable));
  else if (reader->remote)
    reader->cancellable = g_cancellable_new ();

  gboolean opened = reader->remote
                    ? reader_remote_open (reader, size, error)
                    : reader_local_open (reader, size, error);

  return opened ? static_cast<VeskHelpReader *> (g_steal_pointer (&reader))
                : NULL;
}

gssize
_vesk_help_reader_read (VeskHelpReader *reader,
                        const gchar   **data,
                        GError        **error)
{
  g_return_val_if_fail (reader != NULL, -1);
  g_return_val_if_fail (data != NULL, -1);
  g_return_val_if_fail (error == NULL || *error == NULL, -1);

  if (!reader->remote)
    {
      *data = reader->buffer;
      return g_input_stream_read (reader->stream, reader->buffer,
                                  sizeof (reader->buffer),
                                  reader->cancellable, error);
    }

  g_clear_pointer (&reader->last, reader_step_free);

  ReaderStep *step = reader_step_begin ();
  g_input_stream_read_async (reader->stream, step->buffer,
                             sizeof (step->buffer), G_PRIORITY_DEFAULT,
                             reader->cancellable, reader_step_done, step);
  step = reader_step_end (reader, step, error);
  if (!step)
    return -1;

  gssize count = g_input_stream_read_finish (reader->stream, step->result,
                                             error);
  g_clear_object (&step->result);
  reader->last = step;
  *data = step->buffer;

  return count;
}

void
_vesk_help_reader_free (VeskHelpReader *reader)
{
  g_return_if_fail (reader != NULL);

  /* Closed here, within the bound: dropping the last reference to an
   * open stream would close it without one. */
  if (reader->remote && reader->stream &&
      !g_input_stream_is_closed (reader->stream) &&
      !g_input_stream_has_pending (reader->stream))
    {
      ReaderStep *step = reader_step_begin ();
      g_input_stream_close_async (reader->stream, G_PRIORITY_DEFAULT, NULL,
                                  reader_step_done, step);
      step = reader_step_end (reader, step, NULL);
      if (step)
        {
          g_input_stream_close_finish (reader->stream, step->result, NULL);
          reader_step_free (step);
        }
    }

  g_clear_pointer (&reader->last, reader_step_free);
  g_clear_object (&reader->stream);
  g_clear_object (&reader->cancellable);
  g_clear_object (&reader->file);
  g_free (reader);
}

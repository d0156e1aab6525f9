/*
 * Relays the course of an index read to a set of optional callbacks and lets their owner cancel
 * it. A read begins with start, reports through update or pulse and ends with finish; the
 * cancellable is held only between start and finish, so a cancel at another time does nothing.
 */
#include "veskhelpprogress-private.h"

/* The record carries its own copy of the callbacks; the table's reserved
 * slots are left empty in it, never copied. */
struct _VeskHelpProgress
{
  VeskHelpProgressVTable vtable;

  // Handed to each callback as it is; freeing it is not done here.
  gpointer      user_data;
  GCancellable *cancellable;
};

// Only the three callbacks are copied, so the caller's table need not outlive this call.
VeskHelpProgress *
vesk_help_progress_new (const VeskHelpProgressVTable *vtable,
                        gpointer                      user_data)
{
  g_return_val_if_fail (vtable != NULL, NULL);

  VeskHelpProgress *progress = g_slice_new0 (VeskHelpProgress);

  progress->vtable.on_start = vtable->on_start;
  progress->vtable.on_end = vtable->on_end;
  progress->vtable.on_set_value = vtable->on_set_value;
  progress->user_data = user_data;

  return progress;
}

// Drops a cancellable still held, but does not call on_end.
void
vesk_help_progress_free (VeskHelpProgress *progress)
{
  g_return_if_fail (progress != NULL);

  g_clear_object (&progress->cancellable);

  g_slice_free (VeskHelpProgress, progress);
}

void
vesk_help_progress_cancel (VeskHelpProgress *progress)
{
  g_return_if_fail (progress != NULL);

  if (progress->cancellable)
    g_cancellable_cancel (progress->cancellable);
}

void
_vesk_help_progress_start (VeskHelpProgress *progress,
                           GCancellable     *cancellable,
                           const gchar      *format,
                           ...)
{
  g_return_if_fail (progress != NULL);

  /* Take the new reference first: the caller may hand in the one already
   * held. */
  if (cancellable)
    g_object_ref (cancellable);
  if (progress->cancellable)
    g_object_unref (progress->cancellable);
  progress->cancellable = cancellable;

  if (progress->vtable.on_start)
    {
      va_list args;

      va_start (args, format);
      gchar *message = g_strdup_vprintf (format, args);
      va_end (args);

      // The second argument tells the callback whether the read can be cancelled; the message is
      // freed right after the call.
      progress->vtable.on_start (message, cancellable != NULL, progress->user_data);

      g_free (message);
    }
}

void
_vesk_help_progress_update (VeskHelpProgress *progress,
                            gdouble           fraction)
{
  g_return_if_fail (progress != NULL);

  if (progress->vtable.on_set_value)
    progress->vtable.on_set_value (fraction, progress->user_data);
}

void
_vesk_help_progress_pulse (VeskHelpProgress *progress)
{
  g_return_if_fail (progress != NULL);

  // A negative value cannot be mistaken for a share of the file, which starts at 0.
  _vesk_help_progress_update (progress, -1.0);
}

void
_vesk_help_progress_finish (VeskHelpProgress *progress)
{
  g_return_if_fail (progress != NULL);

  if (progress->vtable.on_end)
    progress->vtable.on_end (progress->user_data);

  // Dropped after on_end, so the cancellable is still held while that callback runs.
  g_clear_object (&progress->cancellable);
}

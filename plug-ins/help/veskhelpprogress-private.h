/* The index loader's side of VeskHelpProgress. */
#ifndef __VESK_HELP_PROGRESS_PRIVATE_H__
#define __VESK_HELP_PROGRESS_PRIVATE_H__

#include <gio/gio.h>

#include "veskhelpprogress.h"

G_BEGIN_DECLS

/* Starts a read: holds a reference to cancellable (nullable) instead of the
 * one held before and calls on_start with the formatted message. */
void _vesk_help_progress_start (VeskHelpProgress *progress,
                                GCancellable     *cancellable,
                                const gchar      *format,
                                ...) G_GNUC_PRINTF (3, 4);
void _vesk_help_progress_update (VeskHelpProgress *progress,
                                 gdouble           fraction);
/* An update of unknown extent: on_set_value (-1.0). */
void _vesk_help_progress_pulse (VeskHelpProgress *progress);
/* Ends a read: calls on_end and drops the cancellable. */
void _vesk_help_progress_finish (VeskHelpProgress *progress);

G_END_DECLS

#endif /* __VESK_HELP_PROGRESS_PRIVATE_H__ */

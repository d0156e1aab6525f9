/* VeskCriticalDialog: the window of the crash report tool.
 *
 * A dialog with a bold headline, guidance text, an italic footnote and a
 * read-only bug report.  Without a last version it asks the user to report
 * the bug; with one it asks the user to update and folds the report away.
 */
#ifndef __VESK_CRITICAL_DIALOG_H__
#define __VESK_CRITICAL_DIALOG_H__

#include <gtk/gtk.h>

G_BEGIN_DECLS

enum
{
  VESK_CRITICAL_RESPONSE_COPY_REPORT = 1,
  VESK_CRITICAL_RESPONSE_OPEN_TRACKER = 2,
  VESK_CRITICAL_RESPONSE_RESTART_HOST = 3,
  VESK_CRITICAL_RESPONSE_OPEN_DOWNLOADS = 4
};

#define VESK_TYPE_CRITICAL_DIALOG (vesk_critical_dialog_get_type ())
G_DECLARE_FINAL_TYPE (VeskCriticalDialog, vesk_critical_dialog,
                      VESK, CRITICAL_DIALOG, GtkDialog)

/* Returns a new dialog (floating, like every toplevel: GTK holds it), or
 * NULL when TITLE is NULL.  A RELEASE_TIMESTAMP above 0 is shown as the
 * release date of LAST_VERSION. */
GtkWidget *vesk_critical_dialog_new (const gchar *title,
                                     const gchar *last_version,
                                     gint64       release_timestamp);

/* Adds one error: the headline, a block of the bug report and, for a fatal
 * error, the restart button.  The dialog copies what it keeps. */
void vesk_critical_dialog_add_message (VeskCriticalDialog *dialog,
                                       const gchar        *message,
                                       const gchar        *trace,
                                       gboolean            is_fatal,
                                       const gchar        *program,
                                       gint                pid);

/* Puts VERSION_REPORT (the version and build report of the program that
 * crashed) into the header of the bug report, in place of the one shown
 * so far; a new dialog shows an empty one.  The messages stay. */
void vesk_critical_dialog_set_version_report (VeskCriticalDialog *dialog,
                                              const gchar        *version_report);

/* Puts the whole bug report on the CLIPBOARD selection. */
void vesk_critical_dialog_copy_report (VeskCriticalDialog *dialog);

G_END_DECLS

#endif /* __VESK_CRITICAL_DIALOG_H__ */

/* The texts of the crash dialog and the pieces of its bug report.
 *
 * Every function returns a new string that the caller frees.  The texts
 * are translated in the text domain of the crash tool.
 */
#ifndef __VESK_CRITICAL_TEXTS_H__
#define __VESK_CRITICAL_TEXTS_H__

#include <gdk/gdk.h>

G_BEGIN_DECLS

gchar *_vesk_critical_texts_report_steps (void);
gchar *_vesk_critical_texts_crash_steps (void);
gchar *_vesk_critical_texts_update_notice (const gchar *last_version,
                                           const gchar *release_date);
gchar *_vesk_critical_texts_report_header (const gchar *version_report);
gchar *_vesk_critical_texts_message_block (const gchar *message,
                                           const gchar *trace);
/* PREVIOUS is the headline shown so far ("" or NULL when none). */
gchar *_vesk_critical_texts_headline (const gchar *message,
                                      gboolean     is_fatal,
                                      const gchar *previous);
/* The release date shown for TIMESTAMP, or NULL for none (not above 0, or
 * beyond the dates a local date-time can hold). */
gchar *_vesk_critical_texts_release_date (gint64 timestamp);

/* The title bar is dark when each of red, green and blue is strictly below
 * one half; a colour that could not be read (NULL) counts as light. */
gboolean _vesk_critical_color_is_dark (const GdkRGBA *color);

G_END_DECLS

#endif /* __VESK_CRITICAL_TEXTS_H__ */

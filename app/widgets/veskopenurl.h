/* Opening a web page in the user's default browser. */
#ifndef __VESK_OPEN_URL_H__
#define __VESK_OPEN_URL_H__

#include <glib.h>

G_BEGIN_DECLS

/* The domain of the Windows shell's failures. */
#define VESK_OPEN_URL_ERROR (vesk_open_url_error_quark ())
GQuark vesk_open_url_error_quark (void);

/* Hands URL to the desktop's default handler.  Returns FALSE and sets
 * ERROR ("Failed to open '...': ...") when it could not be opened; ERROR
 * may be NULL when the caller does not want to hear of failures. */
gboolean vesk_open_url (const gchar *url,
                        GError     **error);

/* The untranslated message for a result of the Windows shell's
 * ShellExecute, or NULL when the result (above 32) means success. */
const gchar *_vesk_open_url_shell_message (gintptr result);

/* Sets ERROR for a shell RESULT when it is a failure; returns whether the
 * result was a success. */
gboolean _vesk_open_url_shell_result (const gchar *url,
                                      gintptr      result,
                                      GError     **error);

G_END_DECLS

#endif /* __VESK_OPEN_URL_H__ */

/* Opening a web page through GIO's default handler for its scheme. */
#include "config.h"

#include <gio/gio.h>
#include <glib/gi18n-lib.h>

#include "veskopenurl.h"

// Launches the handler synchronously and, on failure, puts the URL in front of GIO's own message.
gboolean
vesk_open_url (const gchar *url,
               GError     **error)
{
  g_return_val_if_fail (url != NULL, FALSE);
  g_return_val_if_fail (error == NULL || *error == NULL, FALSE);

  g_autoptr (GError) local_error = NULL;

  if (g_app_info_launch_default_for_uri (url, NULL, &local_error))
    return TRUE;

  // GIO's domain and code are passed on, so callers can still match the original error.
  g_set_error (error, local_error->domain, local_error->code,
               _ ("Failed to open '%s': %s"), url, local_error->message);
  return FALSE;
}

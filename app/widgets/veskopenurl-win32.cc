/* Opening a web page through the Windows shell. */
#include "config.h"

#include <windows.h>
#include <shellapi.h>

#include "veskopenurl.h"

// Hands the URL to the shell and leaves judging the answer to the shared result check.
gboolean
vesk_open_url (const gchar *url,
               GError     **error)
{
  g_return_val_if_fail (url != NULL, FALSE);
  g_return_val_if_fail (error == NULL || *error == NULL, FALSE);

  HINSTANCE result = ShellExecuteA (GetDesktopWindow (), "open", url, NULL, NULL, SW_SHOW);

  // The returned HINSTANCE is only a status number.
  return _vesk_open_url_shell_result (url, (gintptr) result, error);
}

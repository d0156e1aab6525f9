/* What the Windows shell's result codes mean; shared so that every
 * platform's build tests it. */
#include "config.h"

#include <glib/gi18n-lib.h>

#include "veskopenurl.h"

const gchar *
_vesk_open_url_shell_message (gintptr result)
{
  if (result > 32)
    return NULL;

  switch (result)
    {
    case 0: return N_ ("The operating system is out of memory or resources.");
    case 2: return N_ ("The specified file was not found.");
    case 3: return N_ ("The specified path was not found.");
    case 5: return N_ ("The operating system denied access to the specified file.");
    case 8: return N_ ("There was not enough memory to complete the operation.");
    case 11: return N_ ("The .exe file is invalid (non-Microsoft Win32 .exe or error in .exe image).");
    case 26: return N_ ("A sharing violation occurred.");
    case 27: return N_ ("The file name association is incomplete or invalid.");
    case 28: return N_ ("The DDE transaction timed out.");
    case 29: return N_ ("The DDE transaction failed.");
    case 30: return N_ ("DDE transaction busy");
    case 31: return N_ ("There is no application associated with the given file name extension.");
    case 32: return N_ ("The specified DLL was not found.");
    default: return N_ ("Unknown Microsoft Windows error.");
    }
}

G_DEFINE_QUARK (vesk - open - url - error - quark, vesk_open_url_error)

gboolean
_vesk_open_url_shell_result (const gchar *url,
                             gintptr      result,
                             GError     **error)
{
  g_return_val_if_fail (url != NULL, FALSE);
  g_return_val_if_fail (error == NULL || *error == NULL, FALSE);

  const gchar *message = _vesk_open_url_shell_message (result);

  if (message == NULL)
    return TRUE;

  /* The shell's codes belong to no GLib error domain; GLib refuses the
   * domain 0, so they get one of their own, with the code 0. */
  g_set_error (error, VESK_OPEN_URL_ERROR, 0, _ ("Failed to open '%s': %s"), url, _ (message));
  return FALSE;
}

#include "libvesk/veskui.h"

#include "vesk/vesk-private.h"

/**
 * vesk_ui_init:
 * @prog_name: the name the plug-in's windows and its accessible
 *   application go by.
 *
 * Returns: TRUE when GTK could be initialised (now or before).
 */
gboolean
vesk_ui_init (const gchar *prog_name)
{
  g_return_val_if_fail (prog_name != NULL, FALSE);

  static gboolean done = FALSE;
  static gboolean usable = FALSE;
  if (done)
    return usable;
  done = TRUE;

  g_set_prgname (prog_name);
  usable = gtk_init_check (nullptr, nullptr);
  return usable;
}

/**
 * vesk_standard_help_func:
 *
 * Asks the host to show the help page of @help_id.
 */
void
vesk_standard_help_func (const gchar *help_id,
                         gpointer     help_data)
{
  g_return_if_fail (help_id != NULL);

  _vesk_plug_in_request_help (nullptr, help_id);
}

/* Windows hands a clipboard's data over whole: GTK does every transfer. */
#include "clipboard-stream.h"

gboolean
test_clipboard_stream_paste (GtkClipboard *clipboard,
                             const gchar  *target,
                             const gchar  *file_name,
                             gboolean     *succeeded)
{
  return FALSE;
}

void
test_clipboard_stream_offer_start (GtkClipboard *clipboard,
                                   const gchar  *target,
                                   CopyRequest  *request)
{
}

void
test_clipboard_stream_offer_stop (void)
{
}

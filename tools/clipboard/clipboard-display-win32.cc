/* Windows has one display, and GTK's clipboard works there without a
 * window of the program's own. */
#include "clipboard-display.h"

void
test_clipboard_prefer_x11 (void)
{
}

const gchar *
test_clipboard_display_refusal (GdkDisplay *display)
{
  return NULL;
}

/* Which display the bench works on.  Its transfers are X11 selections:
 * where an X display runs beside Wayland (XWayland), the bench uses it,
 * and the compositor carries the selections over to Wayland programs.
 * GTK 3 serves a Wayland clipboard only to a program with a focused
 * window, which the bench has not. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* Call before the display is opened: the X11 back end first. */
void test_clipboard_prefer_x11 (void);

/* NULL when the bench's transfers work on @display, otherwise why not (a
 * static text). */
const gchar *test_clipboard_display_refusal (GdkDisplay *display);

G_END_DECLS

/*
 * Prefers X11 when GDK opens a display, then refuses a Wayland display with a static text and
 * accepts others with NULL.
 */
#include "clipboard-display.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

// The asterisk keeps the other back ends as fallbacks, so a Wayland display can still be opened.
void
test_clipboard_prefer_x11 (void)
{
  /* GDK_BACKEND, where set, still decides. */
  gdk_set_allowed_backends ("x11,*");
}

const gchar *
test_clipboard_display_refusal (GdkDisplay *display)
{
  g_return_val_if_fail (GDK_IS_DISPLAY (display), NULL);

#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY (display))
    return "cannot reach the clipboard on this Wayland display: GTK serves "
           "it only to a program with a focused window, and this one has "
           "none; run it on the session's X display (XWayland): set "
           "DISPLAY, and GDK_BACKEND to x11 or not at all";
#endif
  return NULL;
}

/* The style theme that the bench names for GTK must be one GTK finds: it
 * looks for a theme's style sheet among the registered resources first,
 * and would otherwise parse its default theme at every start. */
#include "clipboard-toolkit.h"

#include <gio/gio.h>

static void
test_named_theme_is_registered (void)
{
  test_clipboard_prepare_toolkit ();

  const gchar *theme = g_getenv ("GTK_THEME");
  g_assert_nonnull (theme);
  g_autofree gchar *path = g_strdup_printf ("/org/gtk/libgtk/theme/%s/gtk.css", theme);
  g_autoptr (GError) error = NULL;
  g_autoptr (GBytes) sheet = g_resources_lookup_data (path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  g_assert_no_error (error);
  g_assert_nonnull (sheet);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  g_test_add_func ("/clipboard/toolkit/named-theme-is-registered",
                   test_named_theme_is_registered);
  return g_test_run ();
}

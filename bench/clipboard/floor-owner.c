/* The least a GTK owner does to offer bytes: they are read once, before
 * the offer, and every request gets them with gtk_selection_data_set().
 * The bench times xclip -o against it to show what GTK's own transfer
 * costs, apart from reading the file for each request.
 *
 * Usage: floor-owner TARGET FILE */
#include "clipboard-toolkit.h"

#include <gtk/gtk.h>

#include <stdlib.h>

static gchar *contents;
static gsize  length;

static void
answer (GtkClipboard     *clipboard,
        GtkSelectionData *selection_data,
        guint             info,
        gpointer          data)
{
  gtk_selection_data_set (selection_data,
                          gtk_selection_data_get_target (selection_data), 8,
                          (const guchar *) contents, (gint) length);
}

int
main (int argc, char **argv)
{
  GError *error = NULL;

  test_clipboard_prepare_toolkit ();
  gtk_init (&argc, &argv);
  if (argc != 3)
    {
      g_printerr ("usage: floor-owner TARGET FILE\n");
      return EXIT_FAILURE;
    }
  if (!g_file_get_contents (argv[2], &contents, &length, &error))
    {
      g_printerr ("floor-owner: %s\n", error->message);
      return EXIT_FAILURE;
    }

  GtkTargetEntry entry = { argv[1], 0, 1 };
  if (!gtk_clipboard_set_with_data (gtk_clipboard_get (GDK_SELECTION_CLIPBOARD),
                                    &entry, 1, answer, NULL, NULL))
    return EXIT_FAILURE;
  gtk_main ();
  return EXIT_SUCCESS;
}

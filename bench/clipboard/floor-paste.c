/* The least a GTK program does to paste: one request, the answer written
 * to standard output straight from GTK's selection data.  The bench times
 * it against xclip -o to show what GTK's start-up and transfer cost.
 *
 * Usage: floor-paste TARGET */
#include "clipboard-toolkit.h"

#include <gtk/gtk.h>

#include <stdlib.h>
#include <unistd.h>

static GMainLoop *loop;
static int        status = EXIT_FAILURE;

static void
received (GtkClipboard     *clipboard,
          GtkSelectionData *selection_data,
          gpointer          data)
{
  const guchar *bytes = gtk_selection_data_get_data (selection_data);
  gint          left = gtk_selection_data_get_length (selection_data);

  while (left > 0)
    {
      ssize_t written = write (1, bytes, (size_t) left);
      if (written <= 0)
        break;
      bytes += written;
      left -= (gint) written;
    }
  if (left == 0)
    status = EXIT_SUCCESS;
  g_main_loop_quit (loop);
}

int
main (int argc, char **argv)
{
  test_clipboard_prepare_toolkit ();
  gtk_init (&argc, &argv);
  if (argc != 2)
    {
      g_printerr ("usage: floor-paste TARGET\n");
      return EXIT_FAILURE;
    }

  loop = g_main_loop_new (NULL, TRUE);
  gtk_clipboard_request_contents (gtk_clipboard_get (GDK_SELECTION_CLIPBOARD),
                                  gdk_atom_intern (argv[1], FALSE), received,
                                  NULL);
  g_main_loop_run (loop);
  g_main_loop_unref (loop);
  return status;
}

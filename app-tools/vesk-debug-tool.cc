/* vesk-debug-tool-3.2: the dialog that the host starts when it has crashed.
 *
 * vesk-debug-tool-3.2 PROGRAM PID REASON MESSAGE BT_FILE [LAST_VERSION RELEASE_TIMESTAMP]
 */
#include "config.h"

#include <locale.h>

#include <glib/gi18n-lib.h>
#include <gtk/gtk.h>

#include "veskconsole.h"
#include "veskcriticaldialog.h"
#include "vesktrace.h"
#include "veskversion.h"

/* The tests run the program before it is installed; VESK_LOCALE_DIR points
 * it at the catalogues of the build tree. */
static void
init_i18n (void)
{
  const gchar *localedir = g_getenv ("VESK_LOCALE_DIR");

  if (localedir == NULL || localedir[0] == '\0')
    localedir = LOCALEDIR;

  setlocale (LC_ALL, "");
  bindtextdomain (GETTEXT_PACKAGE, localedir);
  bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");
  textdomain (GETTEXT_PACKAGE);
}

static gboolean
quit_on_delete (GtkWidget *widget,
                GdkEvent  *event,
                gpointer   user_data)
{
  gtk_main_quit ();
  return FALSE;
}

static void
quit_on_destroy (GtkWidget *widget,
                 gpointer   user_data)
{
  gtk_main_quit ();
}

int
main (int    argc,
      char **argv)
{
  vesk_console_attach ();

  if (argc != 6 && argc != 8)
    {
      g_print ("Usage: vesk-debug-tool-%s [PROGRAM] [PID] [REASON] [MESSAGE] [BT_FILE] "
               "([LAST_VERSION] [RELEASE_TIMESTAMP])\n",
               VESK_TOOL_VERSION);
      return 1;
    }

  init_i18n ();

  /* Unreadable and empty traces end the tool silently.  The trace is text
   * from a crashed process: it comes back valid UTF-8, and cut short with
   * a note when it would not fit in the dialog. */
  gchar *trace = vesk_trace_read (argv[5], NULL, NULL);

  if (trace == NULL)
    return 1;

  gchar *message = g_strdup_printf ("%s: %s", argv[3], argv[4]);

  const gchar *last_version = argc == 8 ? argv[6] : NULL;
  const gchar *release_timestamp = argc == 8 ? argv[7] : NULL;

  /* Only the program's name goes to GTK: the other arguments are texts of
   * the crashed host, and GTK would take one that looks like one of its
   * options (--gtk-module=..., --display=...) as an order. */
  int    gtk_argc = 1;
  char  *gtk_args[] = { argv[0], NULL };
  char **gtk_argv = gtk_args;

  gtk_init (&gtk_argc, &gtk_argv);

  const gchar *title = _ ("VESK Crash Debug");
  gint64       timestamp = release_timestamp != NULL
                           ? g_ascii_strtoll (release_timestamp, NULL, 10)
                           : -1;
  GtkWidget   *dialog = vesk_critical_dialog_new (title, last_version, timestamp);
  gint         pid = (gint) (guint32) g_ascii_strtoull (argv[2], NULL, 10);
  gchar       *version = vesk_version_report (TRUE, FALSE);

  vesk_critical_dialog_set_version_report (VESK_CRITICAL_DIALOG (dialog), version);
  g_free (version);
  vesk_critical_dialog_add_message (VESK_CRITICAL_DIALOG (dialog), message, trace,
                                    TRUE, argv[1], pid);
  g_free (message);
  g_free (trace);

  g_signal_connect (dialog, "delete-event", G_CALLBACK (quit_on_delete), NULL);
  g_signal_connect (dialog, "destroy", G_CALLBACK (quit_on_destroy), NULL);

  gtk_widget_show (dialog);
  gtk_main ();

  return 0;
}

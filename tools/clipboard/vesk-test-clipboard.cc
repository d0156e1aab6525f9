/* vesk-test-clipboard: a console bench for clipboard and selection
 * transfers.  It lists what a selection offers, offers a file's bytes,
 * hands them to the clipboard manager, or pastes a target into a file. */
#include "config.h"

#include "clipboard-display.h"
#include "clipboard-toolkit.h"
#include "clipboard-transfers.h"

#include <gtk/gtk.h>

#include <stdlib.h>

#include <memory>

namespace {

struct Settings
{
  GdkAtom  selection = GDK_SELECTION_CLIPBOARD;
  gboolean list_targets = FALSE;
  gchar   *target = nullptr;
  gchar   *copy_file = nullptr;
  gchar   *store_file = nullptr;
  gchar   *paste_file = nullptr;

  Settings () = default;
  Settings (const Settings &) = delete;
  Settings &operator= (const Settings &) = delete;

  ~Settings ()
  {
    g_free (target);
    g_free (copy_file);
    g_free (store_file);
    g_free (paste_file);
  }
};

struct OptionContextFree
{
  void operator() (GOptionContext *context) const
  {
    g_option_context_free (context);
  }
};

/* Case matters: "Primary" is refused.  Returning FALSE without an error
   makes the parser report its own error for the option. */
gboolean
test_clipboard_select_type (const gchar *option_name,
                            const gchar *value,
                            gpointer     data,
                            GError     **error)
{
  Settings *settings = static_cast<Settings *> (data);

  if (g_strcmp0 (value, "primary") == 0)
    settings->selection = GDK_SELECTION_PRIMARY;
  else if (g_strcmp0 (value, "secondary") == 0)
    settings->selection = GDK_SELECTION_SECONDARY;
  else if (g_strcmp0 (value, "clipboard") == 0)
    settings->selection = GDK_SELECTION_CLIPBOARD;
  else
    return FALSE;
  return TRUE;
}

/* Ends the program while the options are still parsed, so it works where
   no display can be opened. */
G_GNUC_NORETURN gboolean
test_clipboard_print_version (const gchar *option_name,
                              const gchar *value,
                              gpointer     data,
                              GError     **error)
{
  g_print ("vesk-test-clipboard (VESK clipboard testbed) version %s\n",
           VESK_VERSION_STRING);
  exit (EXIT_SUCCESS);
}

int
refuse (const gchar *why)
{
  g_printerr ("%s: %s\n", g_get_prgname (), why);
  return EXIT_FAILURE;
}

int
run (int argc, char **argv)
{
  Settings           settings;
  const GOptionEntry entries[] = {
    { "selection-type", 's', 0, G_OPTION_ARG_CALLBACK,
      (gpointer) test_clipboard_select_type,
      "Selection type (primary|secondary|clipboard)", "<type>" },
    { "list-targets", 'l', 0, G_OPTION_ARG_NONE, &settings.list_targets,
      "List the targets offered by the clipboard", NULL },
    { "target", 't', 0, G_OPTION_ARG_STRING, &settings.target,
      "The target format to copy or paste", "<target>" },
    /* File names stay in the file-name encoding of the platform. */
    { "copy", 'c', 0, G_OPTION_ARG_FILENAME, &settings.copy_file,
      "Copy <file> to clipboard", "<file>" },
    { "store", 'S', 0, G_OPTION_ARG_FILENAME, &settings.store_file,
      "Store <file> in the clipboard manager", "<file>" },
    { "paste", 'p', 0, G_OPTION_ARG_FILENAME, &settings.paste_file,
      "Paste clipboard into <file> ('-' pastes to STDOUT)", "<file>" },
    { "version", 'v', G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
      (gpointer) test_clipboard_print_version,
      "Show version information and exit", NULL },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
  };

  {
    std::unique_ptr<GOptionContext, OptionContextFree> context (
      g_option_context_new (NULL));
    /* A main group of our own hands the settings to the callbacks. */
    GOptionGroup *main_group = g_option_group_new (
      "vesk-test-clipboard", "", "", &settings, NULL);
    g_option_group_add_entries (main_group, entries);
    g_option_context_set_main_group (context.get (), main_group);
    /* GTK's group opens the default display once parsing succeeds. */
    g_option_context_add_group (context.get (), gtk_get_option_group (TRUE));
    test_clipboard_prefer_x11 ();

    g_autoptr (GError) error = NULL;
    if (!g_option_context_parse (context.get (), &argc, &argv, &error))
      {
        if (error)
          g_printerr ("%s\n", error->message);
        else
          g_print ("%s\n",
                   "Could not initialize the graphical user interface.\n"
                   "Make sure a proper setup for your display environment "
                   "exists.");
        return EXIT_FAILURE;
      }
  }

  gtk_init (&argc, &argv);

  GtkClipboard *clipboard = gtk_clipboard_get_for_display (
    gdk_display_get_default (), settings.selection);
  if (!clipboard)
    g_error ("gtk_clipboard_get_for_display");

  /* Said once the command line is known to ask for a transfer. */
  const gchar *refusal = test_clipboard_display_refusal (
    gdk_display_get_default ());

  if (settings.list_targets)
    {
      if (refusal)
        return refuse (refusal);
      test_clipboard_print_targets (clipboard);
      return EXIT_SUCCESS;
    }

  /* The operations in the order they are tried, each with the option its
     usage line names. */
  const struct
  {
    const gchar *file_name;
    const gchar *option;
    gboolean (*run) (GtkClipboard *, const gchar *, const gchar *);
  } operations[] = {
    { settings.copy_file, "-c", test_clipboard_offer_file },
    { settings.store_file, "-S", test_clipboard_store_file },
    { settings.paste_file, "-p", test_clipboard_paste_into },
  };

  guint requested = 0;
  for (const auto &operation : operations)
    requested += operation.file_name != NULL;
  if (requested > 1)
    {
      g_printerr ("Can't perform two operations at the same time\n");
      return EXIT_FAILURE;
    }

  /* At most one operation is requested, so its result is the program's. */
  for (const auto &operation : operations)
    {
      if (!operation.file_name)
        continue;
      if (!settings.target)
        {
          g_printerr ("Usage: %s -t <target> %s <file>\n", argv[0],
                      operation.option);
          return EXIT_FAILURE;
        }
      if (refusal)
        return refuse (refusal);
      return operation.run (clipboard, settings.target, operation.file_name)
             ? EXIT_SUCCESS
             : EXIT_FAILURE;
    }

  return EXIT_SUCCESS;
}

} // namespace

int
main (int argc, char **argv)
{
  test_clipboard_prepare_toolkit ();
  return run (argc, argv);
}

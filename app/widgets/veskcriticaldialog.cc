/* VeskCriticalDialog: the window of the crash report tool. */
#include "config.h"

#include <glib/gi18n-lib.h>

#ifdef G_OS_WIN32
#include <gdk/gdkwin32.h>
#include <dwmapi.h>
#endif

#include "veskcriticaldialog.h"
#include "veskcriticaltexts.h"
#include "vesk-widgets-config.h"
#include "veskopenurl.h"

// Builds the crash dialog and keeps its bug report in one text buffer. Instance init creates the
// three labels, and the constructed step then picks one of two layouts by whether a last version
// was given, since that is known only once the properties are set. Afterwards new errors are
// appended at the end of the buffer, while the version report replaces the part in front of the
// header_end mark, so the two can arrive in either order. Copying reads the whole buffer back.
// Action area buttons come back as response ids, and the response handler either acts and leaves
// the window open or destroys it.
struct _VeskCriticalDialog
{
  GtkDialog parent_instance;

  GtkWidget *content_box;
  GtkWidget *headline_label;
  GtkWidget *guidance_label;
  GtkWidget *footnote_label;
  GtkWidget *details_view;
  /* Where the report header ends and the message blocks begin. */
  GtkTextMark *header_end;

  // Own copy of the path to start again; NULL until a fatal error brings one, and possibly after
  // that too, as the caller may pass NULL.
  gchar *program;
  gint   pid;

  // NULL selects the layout that asks for a bug report; otherwise the dialog asks for an update.
  // It cannot change after construction, so later code may test it again and get the same answer.
  gchar *last_version;
  // Already formatted for the locale, or NULL when there is no usable date.
  gchar *release_date;
};

enum
{
  // GObject reserves property id 0, so the real ids start at 1.
  PROP_0,
  PROP_LAST_VERSION,
  PROP_RELEASE_DATE
};

static void vesk_critical_dialog_set_property (GObject      *object,
                                               guint         property_id,
                                               const GValue *value,
                                               GParamSpec   *pspec);
static void vesk_critical_dialog_finalize (GObject *object);
static void vesk_critical_dialog_constructed (GObject *object);
static void vesk_critical_dialog_response (GtkDialog *dialog,
                                           gint       response_id);
static void vesk_critical_dialog_realize_cb (VeskCriticalDialog *dialog,
                                             gpointer            user_data);

/* G_DEFINE_FINAL_TYPE registers the type once, thread-safely. */
G_DEFINE_FINAL_TYPE (VeskCriticalDialog, vesk_critical_dialog, GTK_TYPE_DIALOG)

static void
vesk_critical_dialog_class_init (VeskCriticalDialogClass *klass)
{
  GObjectClass   *object_class = G_OBJECT_CLASS (klass);
  GtkDialogClass *dialog_class = GTK_DIALOG_CLASS (klass);

  object_class->set_property = vesk_critical_dialog_set_property;
  object_class->finalize = vesk_critical_dialog_finalize;
  object_class->constructed = vesk_critical_dialog_constructed;
  dialog_class->response = vesk_critical_dialog_response;

  // Construct-only makes GObject store the value before the constructed step runs, which relies on
  // it to choose the layout.
  g_object_class_install_property (object_class, PROP_LAST_VERSION,
                                   g_param_spec_string ("last-version", NULL, NULL, NULL,
                                                        (GParamFlags) (G_PARAM_WRITABLE |
                                                                       G_PARAM_CONSTRUCT_ONLY)));
  g_object_class_install_property (object_class, PROP_RELEASE_DATE,
                                   g_param_spec_string ("release-date", NULL, NULL, NULL,
                                                        (GParamFlags) (G_PARAM_WRITABLE |
                                                                       G_PARAM_CONSTRUCT_ONLY)));
}

/* Packs a new empty label at the end of BOX (no expand, no fill, no
 * padding) and shows it. */
static GtkWidget *
add_label (GtkWidget      *box,
           PangoAttribute *attribute,
           gboolean        selectable)
{
  GtkWidget *label = gtk_label_new ("");

  gtk_label_set_xalign (GTK_LABEL (label), 0.0);
  gtk_widget_set_halign (label, GTK_ALIGN_START);
  gtk_label_set_selectable (GTK_LABEL (label), selectable);

  if (attribute != NULL)
    {
      // The list takes over the attribute, and the label holds its own reference to the list, so
      // only the reference made here is dropped.
      PangoAttrList *attrs = pango_attr_list_new ();

      pango_attr_list_insert (attrs, attribute);
      gtk_label_set_attributes (GTK_LABEL (label), attrs);
      pango_attr_list_unref (attrs);
    }

  gtk_box_pack_start (GTK_BOX (box), label, FALSE, FALSE, 0);
  gtk_widget_show (label);

  return label;
}

// Runs before the construct properties are set: last_version is still NULL here whatever the
// caller passed, so nothing in this function may depend on it. Only the parts common to both
// layouts are made here.
static void
vesk_critical_dialog_init (VeskCriticalDialog *dialog)
{
  GtkWindow *window = GTK_WINDOW (dialog);
  GtkWidget *content_area;

  gtk_window_set_role (window, "vesk-critical");
  gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
  gtk_window_set_resizable (window, TRUE);
  gtk_window_set_position (window, GTK_WIN_POS_CENTER);
  gtk_window_set_titlebar (window, NULL);

  dialog->content_box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 6);
  content_area = gtk_dialog_get_content_area (GTK_DIALOG (dialog));
  gtk_container_set_border_width (GTK_CONTAINER (content_area), 12);
  gtk_box_pack_start (GTK_BOX (content_area), dialog->content_box, TRUE, TRUE, 0);
  gtk_widget_show (dialog->content_box);

  // Packing order is screen order: headline, guidance, footnote, and below them the report area
  // that the constructed step adds.
  dialog->headline_label = add_label (dialog->content_box,
                                      pango_attr_weight_new (PANGO_WEIGHT_SEMIBOLD), TRUE);
  // A long message is cut with an ellipsis instead of widening the window to its full length.
  gtk_label_set_ellipsize (GTK_LABEL (dialog->headline_label), PANGO_ELLIPSIZE_END);
  /* The message comes from the crashed host: one of hundreds of lines
   * would push the buttons off the screen, so its line breaks are shown
   * as symbols on one line. */
  gtk_label_set_single_line_mode (GTK_LABEL (dialog->headline_label), TRUE);

  dialog->guidance_label = add_label (dialog->content_box, NULL, TRUE);

  dialog->footnote_label = add_label (dialog->content_box,
                                      pango_attr_style_new (PANGO_STYLE_ITALIC), FALSE);

  dialog->program = NULL;
  dialog->pid = 0;
}

static void
vesk_critical_dialog_set_property (GObject      *object,
                                   guint         property_id,
                                   const GValue *value,
                                   GParamSpec   *pspec)
{
  VeskCriticalDialog *dialog = VESK_CRITICAL_DIALOG (object);

  /* Both properties are construct-only: each is set exactly once. */
  switch (property_id)
    {
    case PROP_LAST_VERSION:
      dialog->last_version = g_value_dup_string (value);
      break;

    case PROP_RELEASE_DATE:
      dialog->release_date = g_value_dup_string (value);
      break;

    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, property_id, pspec);
      break;
    }
}

// Finishes the window once last_version and release_date are in place. Both layouts share the
// scrolled report view; they differ in where it sits, in the buttons, and in the guidance and
// footnote.
static void
vesk_critical_dialog_constructed (GObject *object)
{
  VeskCriticalDialog *dialog = VESK_CRITICAL_DIALOG (object);
  GtkWidget          *scrolled;
  g_autofree gchar   *guidance = NULL;
  const gchar        *footnote;

  G_OBJECT_CLASS (vesk_critical_dialog_parent_class)->constructed (object);

  scrolled = gtk_scrolled_window_new (NULL, NULL);
  gtk_scrolled_window_set_shadow_type (GTK_SCROLLED_WINDOW (scrolled), GTK_SHADOW_IN);
  // Sets a minimum height of 200 pixels and leaves the width to the layout.
  gtk_widget_set_size_request (scrolled, -1, 200);

  if (dialog->last_version != NULL)
    {
      // An expander starts closed, so the update advice comes first and the report stays available
      // for those who open it.
      GtkWidget *expander = gtk_expander_new (_ ("See bug details"));
      GtkWidget *box;
      GtkWidget *button;

      gtk_box_pack_start (GTK_BOX (dialog->content_box), expander, TRUE, TRUE, 0);
      gtk_widget_show (expander);

      box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 4);
      gtk_container_add (GTK_CONTAINER (expander), box);
      gtk_widget_show (box);

      gtk_box_pack_start (GTK_BOX (box), scrolled, TRUE, TRUE, 0);
      gtk_widget_show (scrolled);

      button = gtk_button_new_with_label (_ ("Copy Bug Information"));
      // Swapped, so the handler gets the dialog as its first argument instead of the button. This
      // is an ordinary button inside the expander, not a dialog response, and so does not pass
      // through the response handler.
      g_signal_connect_swapped (button, "clicked",
                                G_CALLBACK (vesk_critical_dialog_copy_report), dialog);
      gtk_box_pack_start (GTK_BOX (box), button, FALSE, FALSE, 6);
      gtk_widget_show (button);

      gtk_dialog_add_buttons (GTK_DIALOG (dialog),
                              _ ("Go to _Download page"), VESK_CRITICAL_RESPONSE_OPEN_DOWNLOADS,
                              _ ("_Close"), GTK_RESPONSE_CLOSE,
                              nullptr);

      // The guidance is a new string freed on return, while the footnote is a translation owned by
      // gettext and must not be freed.
      guidance = _vesk_critical_texts_update_notice (dialog->last_version,
                                                     dialog->release_date);
      footnote = _ ("You are running an unsupported version!");
    }
  else
    {
      gtk_box_pack_start (GTK_BOX (dialog->content_box), scrolled, TRUE, TRUE, 6);
      gtk_widget_show (scrolled);

      gtk_dialog_add_buttons (GTK_DIALOG (dialog),
                              _ ("Copy Bug Information"), VESK_CRITICAL_RESPONSE_COPY_REPORT,
                              _ ("Open Bug Tracker"), VESK_CRITICAL_RESPONSE_OPEN_TRACKER,
                              _ ("_Close"), GTK_RESPONSE_CLOSE,
                              nullptr);

      guidance = _vesk_critical_texts_report_steps ();
      footnote = _ ("You can also close the dialog directly but reporting bugs is the best "
                    "way to make your software awesome.");
    }

  gtk_label_set_text (GTK_LABEL (dialog->guidance_label), guidance);
  gtk_label_set_text (GTK_LABEL (dialog->footnote_label), footnote);

  /* The version report belongs to the program that shows the dialog; it
   * fills it in with vesk_critical_dialog_set_version_report(). */
  GtkTextBuffer    *buffer = gtk_text_buffer_new (NULL);
  // An empty report still yields the complete header with its code fence, so the mark set below
  // has a real range to delimit from the start.
  g_autofree gchar *header = _vesk_critical_texts_report_header ("");
  GtkTextIter       end;

  gtk_text_buffer_set_text (buffer, header, -1);
  gtk_text_buffer_get_end_iter (buffer, &end);
  /* Left gravity: the blocks appended at the end go after it. */
  dialog->header_end = gtk_text_buffer_create_mark (buffer, NULL, &end, TRUE);

  dialog->details_view = gtk_text_view_new_with_buffer (buffer);
  // The view holds its own reference; dropping this one leaves the buffer to live exactly as long
  // as the view needs it.
  g_object_unref (buffer);
  gtk_text_view_set_editable (GTK_TEXT_VIEW (dialog->details_view), FALSE);
  gtk_widget_show (dialog->details_view);
  gtk_container_add (GTK_CONTAINER (scrolled), dialog->details_view);
}

// Frees only the strings. The child widgets belong to their containers and the mark to its buffer,
// so neither is released here.
static void
vesk_critical_dialog_finalize (GObject *object)
{
  VeskCriticalDialog *dialog = VESK_CRITICAL_DIALOG (object);

  g_free (dialog->program);
  g_free (dialog->last_version);
  g_free (dialog->release_date);

  G_OBJECT_CLASS (vesk_critical_dialog_parent_class)->finalize (object);
}

// Copying and opening a page return without destroying the dialog, so the user can copy the
// report, open the tracker and still come back. Restarting and every other id close it.
static void
vesk_critical_dialog_response (GtkDialog *gtk_dialog,
                               gint       response_id)
{
  VeskCriticalDialog *dialog = VESK_CRITICAL_DIALOG (gtk_dialog);

  switch (response_id)
    {
    case VESK_CRITICAL_RESPONSE_COPY_REPORT:
      vesk_critical_dialog_copy_report (dialog);
      return;

    case VESK_CRITICAL_RESPONSE_OPEN_TRACKER:
      // A failure to open the page is dropped, as no error location is passed.
      vesk_open_url (VESK_BUG_TRACKER_URL, NULL);
      return;

    case VESK_CRITICAL_RESPONSE_OPEN_DOWNLOADS:
      vesk_open_url (VESK_DOWNLOAD_URL, NULL);
      return;

    case VESK_CRITICAL_RESPONSE_RESTART_HOST:
      // A fatal error may have been added without a program; the button then just closes the
      // dialog.
      if (dialog->program != NULL)
        {
          gchar *argv[] = { dialog->program, NULL };

          /* No search of PATH: only the path the host gave is started.
           * The crashed process itself is left alone. */
          g_spawn_async (NULL, argv, NULL, G_SPAWN_DEFAULT,
                         NULL, NULL, NULL, NULL);
        }
      // Must come after the spawn: destroying the dialog can drop its last reference, which frees
      // the program string that argv borrows. It closes even if the start failed.
      gtk_widget_destroy (GTK_WIDGET (dialog));
      return;

    default:
      // Covers the close button as well as the window manager's close request, which GTK delivers
      // as a response of its own.
      gtk_widget_destroy (GTK_WIDGET (dialog));
      return;
    }
}

// Matches the title bar to the theme. It waits for realize because the native window does not
// exist earlier.
static void
vesk_critical_dialog_realize_cb (VeskCriticalDialog *dialog,
                                 gpointer            user_data)
{
  GdkWindow       *window = gtk_widget_get_window (GTK_WIDGET (dialog));
  GtkStyleContext *style;
  GdkRGBA         *color = NULL;
  gboolean         dark;

  if (window == NULL)
    return;

  style = gtk_widget_get_style_context (GTK_WIDGET (dialog));
  // Returns a newly allocated colour, which is why it is freed after the test.
  gtk_style_context_get (style, gtk_style_context_get_state (style),
                         "background-color", &color, nullptr);
  // Dark means red, green and blue are all below 0.5: (0.2, 0.2, 0.2) is dark, but (0.1, 0.1, 0.6)
  // is not. A missing colour counts as not dark.
  dark = _vesk_critical_color_is_dark (color);
  if (color != NULL)
    gdk_rgba_free (color);

#ifdef G_OS_WIN32
  {
    BOOL value = dark;

    // The flag is passed by address together with its size, hence the local BOOL. The result is
    // ignored, so a refusal does not disturb the dialog.
    DwmSetWindowAttribute ((HWND) GDK_WINDOW_HWND (window), 20, &value, sizeof (value));
  }
#else
  /* Other platforms' window managers draw the title bar in their theme. */
  (void) dark;
#endif
}

GtkWidget *
vesk_critical_dialog_new (const gchar *title,
                          const gchar *last_version,
                          gint64       release_timestamp)
{
  g_return_val_if_fail (title != NULL, NULL);

  // A timestamp of 0 or below gives NULL, and the update notice then leaves the date out. The
  // property setter duplicates the string, so it can be freed on return.
  g_autofree gchar *date = _vesk_critical_texts_release_date (release_timestamp);
  GtkWidget        *dialog = GTK_WIDGET (g_object_new (VESK_TYPE_CRITICAL_DIALOG,
                                                       "title", title,
                                                       "last-version", last_version,
                                                       "release-date", date,
                                                       nullptr));

  // Connected after the default handler, which is the one that creates the window the callback
  // asks for.
  g_signal_connect_after (dialog, "realize",
                          G_CALLBACK (vesk_critical_dialog_realize_cb), NULL);

  return dialog;
}

void
vesk_critical_dialog_add_message (VeskCriticalDialog *dialog,
                                  const gchar        *message,
                                  const gchar        *trace,
                                  gboolean            is_fatal,
                                  const gchar        *program,
                                  gint                pid)
{
  /* Silently ignored, unlike the other entry points. */
  if (!VESK_IS_CRITICAL_DIALOG (dialog) || message == NULL)
    return;

  GtkLabel         *headline = GTK_LABEL (dialog->headline_label);
  // The current headline tells whether an error came before. A first plain error "boom" finds it
  // empty and reads "VESK encountered an error: boom"; a second plain one finds text and gives the
  // notice of several errors. A fatal error names its own message in both cases.
  g_autofree gchar *text = _vesk_critical_texts_headline (message, is_fatal,
                                                          gtk_label_get_text (headline));
  gtk_label_set_text (headline, text);

  // With a last version the guidance keeps asking for an update, even after a crash.
  if (is_fatal && dialog->last_version == NULL)
    {
      g_autofree gchar *steps = _vesk_critical_texts_crash_steps ();

      gtk_label_set_text (GTK_LABEL (dialog->guidance_label), steps);
    }

  GtkTextBuffer    *buffer = gtk_text_view_get_buffer (GTK_TEXT_VIEW (dialog->details_view));
  // For the message "boom" without a trace the block is a line "> boom" between two line breaks; a
  // trace adds a fenced section below it.
  g_autofree gchar *block = _vesk_critical_texts_message_block (message, trace);
  GtkTextIter       end;

  gtk_text_buffer_get_end_iter (buffer, &end);
  gtk_text_buffer_insert (buffer, &end, block, -1);

  if (is_fatal)
    {
      gtk_dialog_add_button (GTK_DIALOG (dialog), _ ("_Restart VESK"),
                             VESK_CRITICAL_RESPONSE_RESTART_HOST);

      // A later fatal error replaces the program of an earlier one, so a restart starts the
      // latest.
      g_free (dialog->program);
      dialog->program = g_strdup (program);
      dialog->pid = pid;
    }
}

void
vesk_critical_dialog_set_version_report (VeskCriticalDialog *dialog,
                                         const gchar        *version_report)
{
  g_return_if_fail (VESK_IS_CRITICAL_DIALOG (dialog));
  g_return_if_fail (version_report != NULL);

  GtkTextBuffer    *buffer = gtk_text_view_get_buffer (GTK_TEXT_VIEW (dialog->details_view));
  g_autofree gchar *header = _vesk_critical_texts_report_header (version_report);
  GtkTextIter       start;
  GtkTextIter       end;

  // Everything from the start to the mark is the old header. The deletion resets both iterators to
  // the place where the text was, so START can be used for the insertion without being fetched
  // again.
  gtk_text_buffer_get_start_iter (buffer, &start);
  gtk_text_buffer_get_iter_at_mark (buffer, &end, dialog->header_end);
  gtk_text_buffer_delete (buffer, &start, &end);
  /* The insertion leaves START at the end of the new header. */
  gtk_text_buffer_insert (buffer, &start, header, -1);
  // Left gravity keeps the mark in front of text inserted at its position. If a header of 60
  // characters gives way to one of 80, the mark falls to 0 with the deletion and stays there after
  // the insertion, until this moves it to 80. Without it the next call would delete nothing and
  // leave two headers.
  gtk_text_buffer_move_mark (buffer, dialog->header_end, &start);
}

// Serves as a public call, as the response action and as the click handler of the button in the
// expander. It does nothing without a display or clipboard.
void
vesk_critical_dialog_copy_report (VeskCriticalDialog *dialog)
{
  g_return_if_fail (VESK_IS_CRITICAL_DIALOG (dialog));

  GdkDisplay *display = gdk_display_get_default ();

  if (display == NULL)
    return;

  GtkClipboard *clipboard = gtk_clipboard_get_for_display (display, GDK_SELECTION_CLIPBOARD);

  if (clipboard == NULL)
    return;

  GtkTextBuffer *buffer = gtk_text_view_get_buffer (GTK_TEXT_VIEW (dialog->details_view));
  GtkTextIter    start;
  GtkTextIter    end;

  // The bounds span the header and the message blocks, including a report folded away in a closed
  // expander.
  gtk_text_buffer_get_bounds (buffer, &start, &end);

  g_autofree gchar *text = gtk_text_buffer_get_text (buffer, &start, &end, FALSE);

  // GTK copies the text, so the local string can be freed on return; -1 means it ends at its NUL.
  gtk_clipboard_set_text (clipboard, text, -1);
}

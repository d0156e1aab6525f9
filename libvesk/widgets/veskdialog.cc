#include "libvesk/veskui.h"

#include <cstdarg>
#include <initializer_list>

namespace {

struct DialogPriv
{
  VeskHelpFunc help_func;
  gchar       *help_id;
};

} // namespace

G_DEFINE_TYPE (VeskDialog, vesk_dialog, GTK_TYPE_DIALOG)

static DialogPriv *
priv_of (VeskDialog *dialog)
{
  return static_cast<DialogPriv *> (g_object_get_data (G_OBJECT (dialog), "vesk-dialog-priv"));
}

static void
free_priv (gpointer data)
{
  auto *priv = static_cast<DialogPriv *> (data);
  g_free (priv->help_id);
  g_free (priv);
}

/* The Help button answers in place: it never ends a run of the dialog. */
static void
vesk_dialog_response (GtkDialog *dialog, gint response_id)
{
  if (response_id != GTK_RESPONSE_HELP)
    return;
  g_signal_stop_emission_by_name (dialog, "response");
  DialogPriv *priv = priv_of (VESK_DIALOG (dialog));
  if (priv != nullptr && priv->help_func != nullptr)
    priv->help_func (priv->help_id, dialog);
}

static void
vesk_dialog_class_init (VeskDialogClass *)
{
}

static void
vesk_dialog_init (VeskDialog *dialog)
{
  auto *priv = g_new0 (DialogPriv, 1);
  g_object_set_data_full (G_OBJECT (dialog), "vesk-dialog-priv", priv, free_priv);
  g_signal_connect (dialog, "response", G_CALLBACK (vesk_dialog_response), nullptr);
}

/**
 * vesk_dialog_new:
 * Returns: (transfer floating) the new dialog; destroy it with
 * gtk_widget_destroy().
 */
GtkWidget *
vesk_dialog_new (const gchar   *title,
                 const gchar   *role,
                 GtkWidget     *parent,
                 GtkDialogFlags flags,
                 VeskHelpFunc   help_func,
                 const gchar   *help_id,
                 ...)
{
  g_return_val_if_fail (title != NULL, NULL);
  g_return_val_if_fail (role != NULL, NULL);
  g_return_val_if_fail (parent == NULL || GTK_IS_WIDGET (parent), NULL);

  auto *dialog = static_cast<GtkWidget *> (
    g_object_new (VESK_TYPE_DIALOG,
                  "title", title,
                  "role", role,
                  "modal", (flags & GTK_DIALOG_MODAL) != 0,
                  "destroy-with-parent", (flags & GTK_DIALOG_DESTROY_WITH_PARENT) != 0,
                  "use-header-bar", (flags & GTK_DIALOG_USE_HEADER_BAR) != 0,
                  nullptr));
  if (parent != nullptr)
    {
      GtkWidget *toplevel = gtk_widget_get_toplevel (parent);
      if (GTK_IS_WINDOW (toplevel))
        gtk_window_set_transient_for (GTK_WINDOW (dialog), GTK_WINDOW (toplevel));
    }

  DialogPriv *priv = priv_of (VESK_DIALOG (dialog));
  priv->help_func = help_func;
  priv->help_id = g_strdup (help_id);
  /* GTK's own catalogue has the Help label in every language GTK speaks,
   * so the library needs no catalogue of its own for it. */
  if (help_func != nullptr)
    gtk_dialog_add_button (GTK_DIALOG (dialog), g_dgettext ("gtk30", "_Help"),
                           GTK_RESPONSE_HELP);

  va_list args;
  va_start (args, help_id);
  for (const gchar *label = va_arg (args, const gchar *); label != nullptr;
       label = va_arg (args, const gchar *))
    {
      gint response = va_arg (args, gint);
      gtk_dialog_add_button (GTK_DIALOG (dialog), label, response);
    }
  va_end (args);

  return dialog;
}

namespace {

struct RunState
{
  GMainLoop *loop;
  gint       response;
};

void
on_response (GtkDialog *, gint response_id, gpointer data)
{
  auto *state = static_cast<RunState *> (data);
  state->response = response_id;
  g_main_loop_quit (state->loop);
}

gboolean
on_delete (GtkWidget *, GdkEvent *, gpointer data)
{
  auto *state = static_cast<RunState *> (data);
  state->response = GTK_RESPONSE_DELETE_EVENT;
  g_main_loop_quit (state->loop);
  /* Closing the window ends this run only; the dialog stays for the next. */
  return TRUE;
}

void
on_destroy (GtkWidget *, gpointer data)
{
  auto *state = static_cast<RunState *> (data);
  state->response = GTK_RESPONSE_NONE;
  g_main_loop_quit (state->loop);
}

} // namespace

/**
 * vesk_dialog_run:
 *
 * Shows the dialog and waits for a response other than Help; the dialog
 * stays as it is for another run.
 *
 * Returns: the response id; GTK_RESPONSE_DELETE_EVENT when the window was
 * closed, GTK_RESPONSE_NONE when it was destroyed.
 */
gint
vesk_dialog_run (VeskDialog *dialog)
{
  g_return_val_if_fail (VESK_IS_DIALOG (dialog), GTK_RESPONSE_NONE);

  g_object_ref (dialog);
  RunState state = { g_main_loop_new (nullptr, FALSE), GTK_RESPONSE_NONE };
  /* Connected after the class handler, so Help has been stopped by then. */
  gulong response = g_signal_connect_after (dialog, "response", G_CALLBACK (on_response), &state);
  gulong deleted = g_signal_connect (dialog, "delete-event", G_CALLBACK (on_delete), &state);
  gulong destroyed = g_signal_connect (dialog, "destroy", G_CALLBACK (on_destroy), &state);

  gtk_window_present (GTK_WINDOW (dialog));
  g_main_loop_run (state.loop);

  /* A destroyed dialog has dropped its handlers already. */
  for (gulong handler : { response, deleted, destroyed })
    if (g_signal_handler_is_connected (dialog, handler))
      g_signal_handler_disconnect (dialog, handler);
  g_main_loop_unref (state.loop);
  g_object_unref (dialog);
  return state.response;
}

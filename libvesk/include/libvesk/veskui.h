/* libveskui and libveskwidgets: the user-interface side of a plug-in. */
#ifndef __LIBVESK_VESKUI_H__
#define __LIBVESK_VESKUI_H__

#include <gtk/gtk.h>

#include <libvesk/vesk.h>

G_BEGIN_DECLS

typedef void (*VeskHelpFunc) (const gchar *help_id,
                              gpointer     help_data);

/* Initialises GTK for the plug-in, once; later calls do nothing. */
gboolean vesk_ui_init (const gchar *prog_name);

#define VESK_TYPE_DIALOG    (vesk_dialog_get_type ())
#define VESK_DIALOG(obj)    (G_TYPE_CHECK_INSTANCE_CAST ((obj), VESK_TYPE_DIALOG, VeskDialog))
#define VESK_IS_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), VESK_TYPE_DIALOG))

typedef struct _VeskDialog      VeskDialog;
typedef struct _VeskDialogClass VeskDialogClass;

struct _VeskDialog
{
  GtkDialog parent_instance;
};

struct _VeskDialogClass
{
  GtkDialogClass parent_class;
  gpointer       padding[4];
};

GType vesk_dialog_get_type (void) G_GNUC_CONST;

/* A new dialog with a Help button that calls help_func with help_id, and
 * the buttons given as NULL-ended pairs of a label and a response id.
 * flags: GtkDialogFlags; 4 (GTK_DIALOG_USE_HEADER_BAR) puts the buttons
 * in a header bar. */
GtkWidget *vesk_dialog_new (const gchar   *title,
                            const gchar   *role,
                            GtkWidget     *parent,
                            GtkDialogFlags flags,
                            VeskHelpFunc   help_func,
                            const gchar   *help_id,
                            ...) G_GNUC_NULL_TERMINATED;

/* Shows the dialog and runs its loop until a response; may be called
 * again.  Returns the response id. */
gint vesk_dialog_run (VeskDialog *dialog);

/* Asks the host for help on help_id. */
void vesk_standard_help_func (const gchar *help_id,
                              gpointer     help_data);

G_END_DECLS

#endif /* __LIBVESK_VESKUI_H__ */

/* Progress of help index reads, forwarded to callbacks of the creator's
 * choice, and the cancellable through which a read can be stopped. */
#ifndef __VESK_HELP_PROGRESS_H__
#define __VESK_HELP_PROGRESS_H__

#include <glib.h>

G_BEGIN_DECLS

typedef struct _VeskHelpProgress       VeskHelpProgress;
typedef struct _VeskHelpProgressVTable VeskHelpProgressVTable;

struct _VeskHelpProgressVTable
{
  /* A read begins; message is already formatted. */
  void (*on_start) (const gchar *message,
                    gboolean     cancelable,
                    gpointer     user_data);
  /* A read has ended, successfully or not. */
  void (*on_end) (gpointer user_data);
  /* The share of the read done, or -1.0 for activity of unknown extent. */
  void (*on_set_value) (gdouble  fraction,
                        gpointer user_data);

  /* Reserved; never called and never copied. */
  void (*_vesk_reserved1) (void);
  void (*_vesk_reserved2) (void);
  void (*_vesk_reserved3) (void);
  void (*_vesk_reserved4) (void);
};

/* A new record that calls the (non-NULL) callbacks of vtable with
 * user_data; the table is copied.  Free it with vesk_help_progress_free(). */
VeskHelpProgress *vesk_help_progress_new (const VeskHelpProgressVTable *vtable,
                                          gpointer                      user_data);
/* Frees the record without calling any callback. */
void vesk_help_progress_free (VeskHelpProgress *progress);
/* Cancels the read in progress, if there is one. */
void vesk_help_progress_cancel (VeskHelpProgress *progress);

G_END_DECLS

#endif /* __VESK_HELP_PROGRESS_H__ */

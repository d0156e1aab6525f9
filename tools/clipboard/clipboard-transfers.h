/* The four transfers of the clipboard bench: list, copy, store, paste. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* What copy and store share with their data callback. */
typedef struct
{
  const gchar *file_name; /* the file to offer; not owned */
  gboolean     copied;    /* a request has been served */
  GError      *error;     /* why the last read failed, or NULL */
  gboolean     storing;   /* a store, not a copy, is running */
} CopyRequest;

/* Prints the name of every target the owner of @clipboard offers, one a
 * line, on standard output.  Always succeeds. */
gboolean test_clipboard_print_targets (GtkClipboard *clipboard);

/* Copy and store leave the selection owned, with their CopyRequest as its
 * data, until the program ends; the program handles no events after they
 * return. */

/* Offers the bytes of @file_name under @target and serves requests until
 * the program is stopped or a read fails.  Succeeds when at least one
 * request was served. */
gboolean test_clipboard_offer_file (GtkClipboard *clipboard,
                                    const gchar  *target,
                                    const gchar  *file_name);

/* Offers the bytes of @file_name under @target and hands them to the
 * clipboard manager.  Succeeds when the manager took them. */
gboolean test_clipboard_store_file (GtkClipboard *clipboard,
                                    const gchar  *target,
                                    const gchar  *file_name);

/* Writes the bytes offered under @target into @file_name, or to standard
 * output for "-".  Succeeds when they were all written and the file was
 * closed, or when nobody offers @target (then no file is created). */
gboolean test_clipboard_paste_into (GtkClipboard *clipboard,
                                    const gchar  *target,
                                    const gchar  *file_name);

/* Data callback of copy and store; @data is the CopyRequest.  The file is
 * read anew for every request. */
void test_clipboard_copy_callback (GtkClipboard     *clipboard,
                                   GtkSelectionData *selection_data,
                                   guint             info,
                                   gpointer          data);

G_END_DECLS

/* Large transfers done a piece at a time, where the display's protocol
 * lets the bench do them itself.  GTK holds a whole selection in memory:
 * a paste collects every piece of an incremental transfer before it hands
 * any over (and one that never ends fills the memory), and an owner keeps
 * a copy of the bytes for every requestor that started a transfer and
 * stopped reading.  On X11 the bench reads and writes the pieces itself
 * on GDK's connection; elsewhere GTK does the transfer whole. */
#pragma once

#include "clipboard-transfers.h"

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* How long a paste waits for the owner's answer and then for each piece
 * of an incremental transfer, as long as GTK waits for an answer. */
#define TEST_CLIPBOARD_ANSWER_WAIT_S 30u

/* The most incremental transfers an offer keeps at once, each with a
 * descriptor of the offered file; a new one takes the place of the one
 * whose requestor has waited longest. */
#define TEST_CLIPBOARD_MAX_TRANSFERS 64u

/* Pastes @target into @file_name ("-": standard output) a piece at a time.
 * Returns FALSE when the display is not one the bench streams on (the
 * caller then lets GTK paste); otherwise TRUE, with @succeeded set as for
 * test_clipboard_paste_into(), and a message printed on failure. */
gboolean test_clipboard_stream_paste (GtkClipboard *clipboard,
                                      const gchar  *target,
                                      const gchar  *file_name,
                                      gboolean     *succeeded);

/* Once @clipboard is taken for @request, serves the requests for @target
 * whose answer would be an incremental transfer of a regular file, reading
 * the file a piece at a time for each requestor; GTK serves the others
 * through the data callback.  Does nothing where the bench does not
 * stream.  Call test_clipboard_stream_offer_stop() before @request goes. */
void test_clipboard_stream_offer_start (GtkClipboard *clipboard,
                                        const gchar  *target,
                                        CopyRequest  *request);

/* Ends every transfer still open and stops serving. */
void test_clipboard_stream_offer_stop (void);

G_END_DECLS

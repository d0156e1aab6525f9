#include "clipboard-transfers.h"
#include "clipboard-read.h"
#include "clipboard-stream.h"
#include "clipboard-write.h"

#include <glib/gstdio.h>

#include <errno.h>
#include <string.h>

#include <memory>

#ifdef G_OS_WIN32
#include <io.h>
#define close _close
#else
#include <unistd.h>
#endif

namespace {

struct SelectionDataFree
{
  void operator() (GtkSelectionData *data) const
  {
    gtk_selection_data_free (data);
  }
};

using SelectionDataPtr = std::unique_ptr<GtkSelectionData, SelectionDataFree>;

/* X11 carries an atom name in at most 65535 bytes; a longer one would end
   the program with an X protocol error instead of a message. */
const gsize MAX_TARGET_LENGTH = 65535;

gboolean
target_fits (const gchar *target)
{
  gsize length = strlen (target);
  if (length <= MAX_TARGET_LENGTH)
    return TRUE;
  g_printerr ("%s: target name too long: %" G_GSIZE_FORMAT
              " bytes, at most %" G_GSIZE_FORMAT "\n",
              g_get_prgname (), length, MAX_TARGET_LENGTH);
  return FALSE;
}

/* Takes @clipboard with the one-entry target list; the entry's target is
 * a copy of @target that the caller keeps alive. */
gboolean
take_selection (GtkClipboard   *clipboard,
                GtkTargetEntry *entry,
                CopyRequest    *request)
{
  if (!gtk_clipboard_set_with_data (clipboard, entry, 1,
                                    test_clipboard_copy_callback, NULL,
                                    request))
    {
      g_printerr ("%s: gtk_clipboard_set_with_data() failed\n",
                  g_get_prgname ());
      return FALSE;
    }
  return TRUE;
}

} // namespace

void
test_clipboard_copy_callback (GtkClipboard     *clipboard,
                              GtkSelectionData *selection_data,
                              guint             info,
                              gpointer          data)
{
  g_return_if_fail (selection_data != NULL);
  g_return_if_fail (data != NULL);

  CopyRequest      *request = static_cast<CopyRequest *> (data);
  g_autofree gchar *contents = NULL;
  gsize             length = 0;

  /* Only the latest failure is of interest. */
  g_clear_error (&request->error);
  if (!test_clipboard_read_file (request->file_name,
                                 TEST_CLIPBOARD_STREAM_LIMIT,
                                 TEST_CLIPBOARD_STREAM_WAIT_MS, &contents,
                                 &length, &request->error))
    {
      /* The requester gets no data; a copy ends, while a store is ended by
         GTK's own wait. */
      if (!request->storing)
        gtk_main_quit ();
      return;
    }

  gtk_selection_data_set (selection_data,
                          gtk_selection_data_get_target (selection_data), 8,
                          reinterpret_cast<const guchar *> (contents),
                          static_cast<gint> (length));
  request->copied = TRUE;
  /* No line end: the messages of successive requests run on one line. */
  g_print ("%s: data transfer in progress, hit <ctrl>+c when pasted...",
           "test_clipboard_copy_callback");
}

gboolean
test_clipboard_print_targets (GtkClipboard *clipboard)
{
  g_return_val_if_fail (GTK_IS_CLIPBOARD (clipboard), FALSE);

  SelectionDataPtr answer (gtk_clipboard_wait_for_contents (
    clipboard, gdk_atom_intern_static_string ("TARGETS")));
  if (!answer)
    return TRUE;

  GdkAtom *targets = NULL;
  gint     n_targets = 0;
  gboolean valid = gtk_selection_data_get_targets (answer.get (), &targets, &n_targets);
  answer.reset ();
  if (!valid)
    return TRUE;

  for (gint i = 0; i < n_targets; i++)
    {
      g_autofree gchar *name = gdk_atom_name (targets[i]);
      g_print ("%s\n", name);
    }
  g_free (targets);
  return TRUE;
}

namespace {

/* Offers @file_name under @target, then serves requests (a copy) or hands
 * the bytes to the clipboard manager (a store).  Succeeds when a request
 * was served; otherwise says why on standard error. */
gboolean
serve_file (GtkClipboard *clipboard,
            const gchar  *target,
            const gchar  *file_name,
            gboolean      storing)
{
  if (!target_fits (target))
    return FALSE;

  g_autofree gchar *target_name = g_strdup (target);
  GtkTargetEntry    entry = { target_name, 0, 1 };
  CopyRequest       request = { file_name, FALSE, NULL, storing };

  if (!take_selection (clipboard, &entry, &request))
    return FALSE;
  test_clipboard_stream_offer_start (clipboard, target, &request);

  if (storing)
    {
      gtk_clipboard_set_can_store (clipboard, &entry, 1);
      /* Returns once the manager has fetched the data or given up. */
      gtk_clipboard_store (clipboard);
    }
  else
    {
      /* Serves requests until the program is killed, the normal end of a
         copy; only a failed read quits the loop. */
      gtk_main ();
    }
  /* A refusal made in the callback may still wait in the output buffer;
     the requester must have it before the program ends, not time out. */
  gdk_display_sync (gtk_clipboard_get_display (clipboard));
  test_clipboard_stream_offer_stop ();

  /* Once a request was served, a later failure goes unreported. */
  g_autoptr (GError) error = g_steal_pointer (&request.error);
  if (request.copied)
    return TRUE;

  const gchar *failed = storing ? "storing failed" : "copying failed";
  if (error)
    g_printerr ("%s: %s: %s\n", g_get_prgname (), failed, error->message);
  else if (storing)
    g_printerr ("%s: could not contact clipboard manager\n",
                g_get_prgname ());
  else
    g_printerr ("%s: %s\n", g_get_prgname (), failed);
  return FALSE;
}

} // namespace

gboolean
test_clipboard_offer_file (GtkClipboard *clipboard,
                           const gchar  *target,
                           const gchar  *file_name)
{
  g_return_val_if_fail (GTK_IS_CLIPBOARD (clipboard), FALSE);
  g_return_val_if_fail (target != NULL, FALSE);
  g_return_val_if_fail (file_name != NULL, FALSE);

  return serve_file (clipboard, target, file_name, FALSE);
}

gboolean
test_clipboard_store_file (GtkClipboard *clipboard,
                           const gchar  *target,
                           const gchar  *file_name)
{
  g_return_val_if_fail (GTK_IS_CLIPBOARD (clipboard), FALSE);
  g_return_val_if_fail (target != NULL, FALSE);
  g_return_val_if_fail (file_name != NULL, FALSE);

  return serve_file (clipboard, target, file_name, TRUE);
}

namespace {

struct PasteRequest
{
  const gchar *file_name;
  gboolean     written; /* succeeded: written and closed, or nothing offered */
  GMainLoop   *loop;
};

/* Writes the answer into the destination: "-" is standard output, any
 * other name a file created or truncated. */
gboolean
write_answer (GtkSelectionData *answer,
              const gchar      *file_name)
{
  /* No answer: nothing is written and no file is created. */
  if (gtk_selection_data_get_length (answer) < 0)
    return TRUE;

  int fd = 1;
  if (strcmp (file_name, "-") == 0)
    _test_clipboard_binary_mode (fd);
  else
    {
      fd = g_open (file_name, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
      if (fd < 0)
        {
          int saved_errno = errno;
          g_printerr ("%s: open() filed: %s\n", g_get_prgname (),
                      g_strerror (saved_errno));
          return FALSE;
        }
    }

  int error_number = 0;
  if (!test_clipboard_write_all (
        fd, gtk_selection_data_get_data (answer),
        (gsize) gtk_selection_data_get_length (answer), &error_number))
    {
      g_printerr ("%s: write() failed: %s\n", g_get_prgname (),
                  g_strerror (error_number));
      close (fd);
      return FALSE;
    }
  if (close (fd) != 0)
    {
      int saved_errno = errno;
      g_printerr ("%s: close() failed: %s\n", g_get_prgname (),
                  g_strerror (saved_errno));
      return FALSE;
    }
  return TRUE;
}

void
paste_received (GtkClipboard     *clipboard,
                GtkSelectionData *answer,
                gpointer          data)
{
  PasteRequest *request = static_cast<PasteRequest *> (data);

  request->written = write_answer (answer, request->file_name);
  g_main_loop_quit (request->loop);
}

} // namespace

gboolean
test_clipboard_paste_into (GtkClipboard *clipboard,
                           const gchar  *target,
                           const gchar  *file_name)
{
  g_return_val_if_fail (GTK_IS_CLIPBOARD (clipboard), FALSE);
  g_return_val_if_fail (target != NULL, FALSE);
  g_return_val_if_fail (file_name != NULL, FALSE);

  if (!target_fits (target))
    return FALSE;

  gboolean streamed = FALSE;
  if (test_clipboard_stream_paste (clipboard, target, file_name, &streamed))
    return streamed;

  /* Waits in a loop of its own, as gtk_clipboard_wait_for_contents() does,
     but writes the bytes straight from GTK's answer: a waited-for answer
     would be a copy of the whole selection, made only to be written out
     and freed. */
  PasteRequest request = { file_name, FALSE, g_main_loop_new (NULL, TRUE) };
  gtk_clipboard_request_contents (clipboard, gdk_atom_intern (target, FALSE),
                                  paste_received, &request);
  if (g_main_loop_is_running (request.loop))
    g_main_loop_run (request.loop);
  g_main_loop_unref (request.loop);
  return request.written;
}

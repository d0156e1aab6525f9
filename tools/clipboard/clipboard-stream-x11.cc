/* Pieces of X11 selection transfers, on GDK's own connection to the X
 * server.  The incremental protocol (INCR, in the ICCCM): the owner
 * answers with a property of type INCR; each time the requestor deletes
 * the property the owner writes the next piece into it, and a piece of
 * length 0 ends the transfer. */
#include "clipboard-stream.h"
#include "clipboard-read.h"
#include "clipboard-write.h"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

/* The most bytes asked of the X server in one reading of a property, and
 * the largest piece an offer writes. */
const gsize PIECE_LIMIT = 1 << 20;

/* The largest property one request can carry on this connection, less
 * room for the request's header, and never above PIECE_LIMIT. */
gsize
piece_size (Display *xdisplay)
{
  long units = XExtendedMaxRequestSize (xdisplay);
  if (units == 0)
    units = XMaxRequestSize (xdisplay);
  gsize bytes = (gsize) units * 4;
  return bytes > 4096 ? MIN (bytes - 1024, PIECE_LIMIT) : 1024;
}

/* What GTK writes in one piece, without an incremental transfer: an offer
 * up to this size is left to GTK. */
gsize
gtk_whole_limit (Display *xdisplay)
{
  long units = XExtendedMaxRequestSize (xdisplay);
  if (units == 0)
    units = XMaxRequestSize (xdisplay);
  return MIN ((gsize) 262144, (gsize) units * 4 - 100);
}

/* -- pasting ------------------------------------------------------------ */

/* Waits until an event of @type for @window is there, at most until
 * @deadline (monotonic time); other events stay queued for GDK. */
bool
wait_window_event (Display *xdisplay,
                   Window   window,
                   int      type,
                   gint64   deadline,
                   XEvent  *event)
{
  for (;;)
    {
      if (XCheckTypedWindowEvent (xdisplay, window, type, event))
        return true;
      gint64 left = deadline - g_get_monotonic_time ();
      if (left <= 0)
        return false;
      struct pollfd pfd = { ConnectionNumber (xdisplay), POLLIN, 0 };
      int           timeout = (int) MIN ((left + 999) / 1000, G_MAXINT);
      if (poll (&pfd, 1, timeout) < 0 && errno != EINTR)
        return false;
    }
}

/* The destination of a paste, opened once something is there to write. */
struct Destination
{
  const gchar *file_name;
  int          fd = -1;
  bool         own = false; /* a file opened here, not standard output */
  guint64      written = 0;

  explicit Destination (const gchar *name) : file_name (name) {}

  Destination (const Destination &) = delete;
  Destination &operator= (const Destination &) = delete;

  ~Destination ()
  {
    if (own)
      close (fd);
  }

  bool begin ()
  {
    if (fd >= 0)
      return true;
    if (strcmp (file_name, "-") == 0)
      {
        fd = 1;
        return true;
      }
    fd = g_open (file_name, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    own = fd >= 0;
    if (own)
      return true;
    int saved_errno = errno;
    g_printerr ("%s: open() filed: %s\n", g_get_prgname (),
                g_strerror (saved_errno));
    return false;
  }

  bool put (const void *bytes, gsize length)
  {
    int error_number = 0;
    if (test_clipboard_write_all (fd, static_cast<const guint8 *> (bytes),
                                  length, &error_number))
      {
        written += length;
        return true;
      }
    g_printerr ("%s: write() failed: %s\n", g_get_prgname (),
                g_strerror (error_number));
    return false;
  }

  bool finish ()
  {
    int closing = fd;
    fd = -1;
    own = false;
    if (close (closing) == 0)
      return true;
    int saved_errno = errno;
    g_printerr ("%s: close() failed: %s\n", g_get_prgname (),
                g_strerror (saved_errno));
    return false;
  }
};

struct XFreeDeleter
{
  void operator() (unsigned char *data) const
  {
    XFree (data);
  }
};

enum class Piece
{
  WRITTEN, /* bytes were written (maybe none) */
  MISSING, /* the property is not there */
  FAILED,  /* writing failed; said so */
};

/* Copies the property @property of @window to @destination a slice at a
 * time, opening it first, and tells the property's type and length.  The
 * items of a 32-bit property are written as 32 bits each, as they travel,
 * not as the longs Xlib hands them in. */
Piece
copy_property (Display     *xdisplay,
               Window       window,
               Atom         property,
               Destination *destination,
               Atom        *type,
               guint64     *length)
{
  long offset = 0; /* in 32-bit units, as the X server counts */
  long slice = (long) (PIECE_LIMIT / 4);
  *length = 0;
  *type = None;

  for (;;)
    {
      Atom           slice_type = None;
      int            format = 0;
      unsigned long  items = 0, after = 0;
      unsigned char *raw = NULL;
      if (XGetWindowProperty (xdisplay, window, property, offset, slice, False,
                              AnyPropertyType, &slice_type, &format, &items,
                              &after, &raw) != Success)
        return Piece::MISSING;
      std::unique_ptr<unsigned char, XFreeDeleter> data (raw);
      if (slice_type == None)
        return offset == 0 ? Piece::MISSING : Piece::WRITTEN;
      *type = slice_type;
      if (!destination->begin ())
        return Piece::FAILED;

      gsize item_size = format == 32 ? 4 : format == 16 ? 2
                                                        : 1;
      gsize bytes = items * item_size;
      if (format == 32 && items > 0)
        {
          /* Xlib widens 32-bit items to longs. */
          const long          *longs = reinterpret_cast<const long *> (raw);
          std::vector<guint32> narrow (items);
          for (unsigned long i = 0; i < items; i++)
            narrow[i] = (guint32) longs[i];
          if (!destination->put (narrow.data (), bytes))
            return Piece::FAILED;
        }
      else if (bytes > 0 && !destination->put (raw, bytes))
        return Piece::FAILED;
      *length += bytes;
      if (after == 0)
        return Piece::WRITTEN;
      offset += (long) (bytes / 4);
    }
}

/* The transfer itself; returns whether the paste succeeded. */
gboolean
paste_on (GdkDisplay  *display,
          GdkAtom      selection,
          const gchar *target,
          const gchar *file_name)
{
  Display             *xdisplay = gdk_x11_display_get_xdisplay (display);
  Atom                 property = XInternAtom (xdisplay, "VESK_TEST_CLIPBOARD", False);
  Atom                 incr = XInternAtom (xdisplay, "INCR", False);
  XSetWindowAttributes attributes = {};
  attributes.event_mask = PropertyChangeMask;
  Window window = XCreateWindow (xdisplay, DefaultRootWindow (xdisplay), 0,
                                 0, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWEventMask, &attributes);

  struct WindowGuard
  {
    Display *xdisplay;
    Window   window;

    ~WindowGuard ()
    {
      XDestroyWindow (xdisplay, window);
      XFlush (xdisplay);
    }
  } guard = { xdisplay, window };

  XConvertSelection (xdisplay, gdk_x11_atom_to_xatom_for_display (display, selection),
                     XInternAtom (xdisplay, target, False), property, window,
                     CurrentTime);
  XFlush (xdisplay);

  const gint64 wait = (gint64) TEST_CLIPBOARD_ANSWER_WAIT_S * G_USEC_PER_SEC;
  XEvent       event;
  /* No answer, or a refusal: nothing is offered, and no file is made. */
  if (!wait_window_event (xdisplay, window, SelectionNotify,
                          g_get_monotonic_time () + wait, &event) ||
      event.xselection.property == None)
    return TRUE;

  /* The answer's type first: an INCR property holds the owner's estimate
     of the size, not bytes of the selection. */
  Atom           type = None;
  int            format = 0;
  unsigned long  items = 0, after = 0;
  unsigned char *raw = NULL;
  if (XGetWindowProperty (xdisplay, window, event.xselection.property, 0, 0,
                          False, AnyPropertyType, &type, &format, &items,
                          &after, &raw) != Success)
    type = None;
  if (raw)
    XFree (raw);
  /* An answer that names a property it did not write holds nothing. */
  if (type == None)
    return TRUE;

  Destination destination (file_name);
  if (type != incr)
    {
      guint64 length = 0;
      Piece   got = copy_property (xdisplay, window, event.xselection.property,
                                   &destination, &type, &length);
      XDeleteProperty (xdisplay, window, event.xselection.property);
      XFlush (xdisplay);
      if (got == Piece::FAILED)
        return FALSE;
      if (got == Piece::MISSING && destination.fd < 0)
        return TRUE;
      return destination.finish ();
    }

  if (!destination.begin ())
    return FALSE;
  /* Deleting the INCR property asks for the first piece; the pieces come
     in the same property. */
  property = event.xselection.property;
  XDeleteProperty (xdisplay, window, property);
  XFlush (xdisplay);

  for (;;)
    {
      if (!wait_window_event (xdisplay, window, PropertyNotify,
                              g_get_monotonic_time () + wait, &event))
        {
          g_printerr ("%s: pasting failed: the owner of the selection sent "
                      "nothing for %u seconds, after %" G_GUINT64_FORMAT
                      " bytes\n",
                      g_get_prgname (), TEST_CLIPBOARD_ANSWER_WAIT_S,
                      destination.written);
          return FALSE;
        }
      if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)
        continue;
      Atom    piece_type = None;
      guint64 piece = 0;
      Piece   got = copy_property (xdisplay, window, property, &destination,
                                   &piece_type, &piece);
      if (got == Piece::FAILED)
        return FALSE;
      /* An event whose piece was read already: deleting now could take
         the next piece, written meanwhile, unread. */
      if (got == Piece::MISSING)
        continue;
      XDeleteProperty (xdisplay, window, property);
      XFlush (xdisplay);
      if (piece == 0)
        break;
    }

  return destination.finish ();
}

} // namespace

gboolean
test_clipboard_stream_paste (GtkClipboard *clipboard,
                             const gchar  *target,
                             const gchar  *file_name,
                             gboolean     *succeeded)
{
  g_return_val_if_fail (GTK_IS_CLIPBOARD (clipboard), FALSE);
  g_return_val_if_fail (target != NULL, FALSE);
  g_return_val_if_fail (file_name != NULL, FALSE);
  g_return_val_if_fail (succeeded != NULL, FALSE);

  GdkDisplay *display = gtk_clipboard_get_display (clipboard);
  if (!GDK_IS_X11_DISPLAY (display))
    return FALSE;
  *succeeded = paste_on (display, gtk_clipboard_get_selection (clipboard),
                         target, file_name);
  return TRUE;
}

/* -- offering ----------------------------------------------------------- */

namespace {

/* One requestor's incremental transfer of the offered file. */
struct Transfer
{
  Window  requestor;
  Atom    property;
  Atom    type;
  int     fd;
  guint64 left;          /* bytes still to send */
  gint64  last_activity; /* monotonic time of the last piece */
  bool    finished;      /* the closing piece is written */
};

struct Offer
{
  GdkDisplay           *display = nullptr;
  Display              *xdisplay = nullptr;
  Window                owner = None;
  Atom                  selection = None;
  Atom                  target = None;
  Atom                  incr = None;
  CopyRequest          *request = nullptr;
  gsize                 piece = 0;
  gsize                 whole_limit = 0;
  std::vector<Transfer> transfers;
  std::vector<guint8>   buffer;
  guint                 sweep = 0;
};

Offer *offer;

void
end_transfer (Transfer &transfer)
{
  if (transfer.fd >= 0)
    close (transfer.fd);
  transfer.fd = -1;
}

void
drop_ended (void)
{
  auto &transfers = offer->transfers;
  for (auto it = transfers.begin (); it != transfers.end ();)
    if (it->fd < 0)
      it = transfers.erase (it);
    else
      ++it;
  if (transfers.empty ())
    std::vector<guint8> ().swap (offer->buffer);
}

/* Answers a request: @property is the property the answer is in, or None
 * for a refusal. */
void
notify (const XSelectionRequestEvent *request,
        Atom                          property)
{
  XEvent answer = {};
  answer.xselection.type = SelectionNotify;
  answer.xselection.display = request->display;
  answer.xselection.requestor = request->requestor;
  answer.xselection.selection = request->selection;
  answer.xselection.target = request->target;
  answer.xselection.property = property;
  answer.xselection.time = request->time;
  XSendEvent (offer->xdisplay, request->requestor, False, NoEventMask,
              &answer);
}

/* Starts an incremental transfer of the open file @fd of @size bytes.
 * With as many running as allowed, the one that has waited longest for
 * its requestor gives way: a requestor that stopped reading does not keep
 * the others out. */
void
start_transfer (const XSelectionRequestEvent *request,
                int                           fd,
                guint64                       size)
{
  GdkDisplay *display = offer->display;
  auto       &transfers = offer->transfers;
  if (transfers.size () >= TEST_CLIPBOARD_MAX_TRANSFERS)
    {
      auto idlest = transfers.begin ();
      for (auto it = transfers.begin (); it != transfers.end (); ++it)
        if (it->last_activity < idlest->last_activity)
          idlest = it;
      end_transfer (*idlest);
      drop_ended ();
    }

  gdk_x11_display_error_trap_push (display);
  /* The requestor's deletions of the property ask for the next piece, and
     its window's end ends the transfer. */
  XSelectInput (offer->xdisplay, request->requestor,
                PropertyChangeMask | StructureNotifyMask);
  long estimate = (long) MIN (size, (guint64) G_MAXINT32);
  XChangeProperty (offer->xdisplay, request->requestor, request->property,
                   offer->incr, 32, PropModeReplace,
                   reinterpret_cast<unsigned char *> (&estimate), 1);
  notify (request, request->property);
  XSync (offer->xdisplay, False);
  if (gdk_x11_display_error_trap_pop (display) != 0)
    {
      /* The requestor's window is gone already. */
      close (fd);
      return;
    }

  transfers.push_back ({ request->requestor, request->property,
                         request->target, fd, size,
                         g_get_monotonic_time (), false });
  offer->request->copied = TRUE;
  g_print ("%s: data transfer in progress, hit <ctrl>+c when pasted...",
           "test_clipboard_copy_callback");
}

/* Writes the next piece of @transfer, or the empty one that ends it. */
void
send_piece (Transfer &transfer)
{
  if (transfer.finished)
    {
      /* The requestor took the closing piece. */
      end_transfer (transfer);
      return;
    }
  gsize want = (gsize) MIN ((guint64) offer->piece, transfer.left);
  if (offer->buffer.size () < offer->piece)
    offer->buffer.resize (offer->piece);
  gsize got = 0;
  while (got < want)
    {
      gssize n = read (transfer.fd, offer->buffer.data () + got, want - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        {
          /* Nothing tells a requestor mid-transfer that it failed; it is
             left waiting rather than handed a cut copy as whole. */
          end_transfer (transfer);
          return;
        }
      if (n == 0)
        {
          /* The file shrank: what is left of it ends the transfer. */
          transfer.left = got;
          break;
        }
      got += (gsize) n;
    }
  transfer.left -= got;
  transfer.finished = got == 0;
  transfer.last_activity = g_get_monotonic_time ();

  GdkDisplay *display = offer->display;
  gdk_x11_display_error_trap_push (display);
  XChangeProperty (offer->xdisplay, transfer.requestor, transfer.property,
                   transfer.type, 8, PropModeReplace, offer->buffer.data (),
                   (int) got);
  XFlush (offer->xdisplay);
  gdk_x11_display_error_trap_pop_ignored (display);
}

GdkFilterReturn
filter_event (GdkXEvent *native,
              GdkEvent  *event,
              gpointer   data)
{
  XEvent *xevent = static_cast<XEvent *> (native);

  if (xevent->type == PropertyNotify && xevent->xproperty.state == PropertyDelete)
    {
      bool ended = false;
      for (Transfer &transfer : offer->transfers)
        if (transfer.fd >= 0 && transfer.requestor == xevent->xproperty.window && transfer.property == xevent->xproperty.atom)
          {
            send_piece (transfer);
            ended = ended || transfer.fd < 0;
          }
      if (ended)
        drop_ended ();
      return GDK_FILTER_CONTINUE;
    }

  if (xevent->type == DestroyNotify)
    {
      for (Transfer &transfer : offer->transfers)
        if (transfer.requestor == xevent->xdestroywindow.window)
          end_transfer (transfer);
      drop_ended ();
      return GDK_FILTER_CONTINUE;
    }

  if (xevent->type != SelectionRequest)
    return GDK_FILTER_CONTINUE;
  const XSelectionRequestEvent *request = &xevent->xselectionrequest;
  if (request->owner != offer->owner || request->selection != offer->selection || request->target != offer->target || request->property == None)
    return GDK_FILTER_CONTINUE;

  /* Only a regular file large enough for an incremental transfer is served
     here; GTK's callback answers the others, and says why a file cannot
     be offered. */
  /* Looked at by name first: opening a named pipe or a device could take
     the data meant for the callback's own read. */
  GStatBuf st;
  if (g_stat (offer->request->file_name, &st) != 0 || !S_ISREG (st.st_mode))
    return GDK_FILTER_CONTINUE;
  int fd = _test_clipboard_open_read (offer->request->file_name);
  if (fd < 0)
    return GDK_FILTER_CONTINUE;
  gboolean regular = FALSE;
  guint64  size = 0;
  if (!_test_clipboard_describe (fd, &regular, &size) || !regular || size <= offer->whole_limit || size > TEST_CLIPBOARD_OFFER_LIMIT)
    {
      close (fd);
      return GDK_FILTER_CONTINUE;
    }
  start_transfer (request, fd, size);
  return GDK_FILTER_REMOVE;
}

/* A requestor that takes no piece for this long is given up. */
gboolean
sweep_stalled (gpointer data)
{
  gint64 oldest = g_get_monotonic_time () - (gint64) TEST_CLIPBOARD_ANSWER_WAIT_S * G_USEC_PER_SEC;
  for (Transfer &transfer : offer->transfers)
    if (transfer.last_activity < oldest)
      end_transfer (transfer);
  drop_ended ();
  return G_SOURCE_CONTINUE;
}

} // namespace

void
test_clipboard_stream_offer_start (GtkClipboard *clipboard,
                                   const gchar  *target,
                                   CopyRequest  *request)
{
  g_return_if_fail (GTK_IS_CLIPBOARD (clipboard));
  g_return_if_fail (target != NULL);
  g_return_if_fail (request != NULL);
  g_return_if_fail (offer == NULL);

  GdkDisplay *display = gtk_clipboard_get_display (clipboard);
  if (!GDK_IS_X11_DISPLAY (display))
    return;

  offer = new Offer;
  offer->display = display;
  offer->xdisplay = gdk_x11_display_get_xdisplay (display);
  offer->selection = gdk_x11_atom_to_xatom_for_display (
    display, gtk_clipboard_get_selection (clipboard));
  /* GTK's window that now owns the selection. */
  offer->owner = XGetSelectionOwner (offer->xdisplay, offer->selection);
  offer->target = XInternAtom (offer->xdisplay, target, False);
  offer->incr = XInternAtom (offer->xdisplay, "INCR", False);
  offer->request = request;
  offer->piece = piece_size (offer->xdisplay);
  offer->whole_limit = gtk_whole_limit (offer->xdisplay);
  gdk_window_add_filter (NULL, filter_event, NULL);
  offer->sweep = g_timeout_add_seconds (5, sweep_stalled, NULL);
}

void
test_clipboard_stream_offer_stop (void)
{
  if (offer == NULL)
    return;
  gdk_window_remove_filter (NULL, filter_event, NULL);
  g_source_remove (offer->sweep);
  for (Transfer &transfer : offer->transfers)
    end_transfer (transfer);
  delete offer;
  offer = NULL;
}

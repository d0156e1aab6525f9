/* Hostile peers of the clipboard bench on X11.
 *
 *   hostile-x11 owner incr BYTES TARGET
 *     owns CLIPBOARD and answers TARGET with an incremental transfer of
 *     BYTES bytes (-1: one that never ends); byte N of it is N % 251.
 *   hostile-x11 owner stall BYTES TARGET
 *     the same, but after BYTES bytes it stops sending and stays silent.
 *   hostile-x11 requestors COUNT TARGET
 *     asks CLIPBOARD for TARGET from COUNT windows, prints how many
 *     answers started an incremental transfer ("incr N refused M"), never
 *     reads a piece, and ends when its standard input closes.
 *
 * The owner prints "owned" once it holds the selection, and "requested"
 * whenever a transfer of TARGET starts. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define PIECE (1 << 20)

static Display *display;

static void
notify (XSelectionRequestEvent *request,
        Atom                    property)
{
  XEvent answer;
  memset (&answer, 0, sizeof answer);
  answer.xselection.type = SelectionNotify;
  answer.xselection.requestor = request->requestor;
  answer.xselection.selection = request->selection;
  answer.xselection.target = request->target;
  answer.xselection.property = property;
  answer.xselection.time = request->time;
  XSendEvent (display, request->requestor, False, NoEventMask, &answer);
}

static int
run_owner (int stall, long long total, const char *target_name)
{
  Window window = XCreateSimpleWindow (display, DefaultRootWindow (display),
                                       0, 0, 1, 1, 0, 0, 0);
  Atom   clipboard = XInternAtom (display, "CLIPBOARD", False);
  Atom   targets = XInternAtom (display, "TARGETS", False);
  Atom   incr = XInternAtom (display, "INCR", False);
  Atom   target = XInternAtom (display, target_name, False);
  XSetSelectionOwner (display, clipboard, window, CurrentTime);
  if (XGetSelectionOwner (display, clipboard) != window)
    {
      fprintf (stderr, "hostile-x11: could not take CLIPBOARD\n");
      return 1;
    }

  static unsigned char pattern[PIECE + 251];
  for (size_t i = 0; i < sizeof pattern; i++)
    pattern[i] = (unsigned char) (i % 251);

  Window    requestor = None;
  Atom      property = None;
  long long sent = 0;
  int       closing = 0;

  printf ("owned\n");
  fflush (stdout);
  for (;;)
    {
      XEvent event;
      XNextEvent (display, &event);
      if (event.type == SelectionRequest)
        {
          XSelectionRequestEvent *request = &event.xselectionrequest;
          Atom                    answer = request->property ? request->property
                                                             : request->target;
          if (request->target == targets)
            {
              long list[2] = { (long) targets, (long) target };
              XChangeProperty (display, request->requestor, answer, XA_ATOM,
                               32, PropModeReplace,
                               (unsigned char *) list, 2);
              notify (request, answer);
            }
          else if (request->target == target)
            {
              long estimate = total < 0 ? 0x7fffffff : (long) (total & 0x7fffffff);
              requestor = request->requestor;
              property = answer;
              sent = 0;
              closing = 0;
              XSelectInput (display, requestor, PropertyChangeMask);
              XChangeProperty (display, requestor, property, incr, 32,
                               PropModeReplace, (unsigned char *) &estimate, 1);
              notify (request, answer);
              printf ("requested\n");
              fflush (stdout);
            }
          else
            notify (request, None);
          XFlush (display);
        }
      else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete && event.xproperty.window == requestor && event.xproperty.atom == property)
        {
          if (closing)
            {
              requestor = None;
              continue;
            }
          if (stall && sent >= total)
            continue; /* silent for ever */
          long long left = total < 0 ? PIECE : total - sent;
          int       length = left < PIECE ? (int) left : PIECE;
          XChangeProperty (display, requestor, property, target, 8,
                           PropModeReplace, pattern + sent % 251, length);
          XFlush (display);
          sent += length;
          closing = length == 0;
        }
    }
}

static int
run_requestors (int count, const char *target_name)
{
  Atom clipboard = XInternAtom (display, "CLIPBOARD", False);
  Atom target = XInternAtom (display, target_name, False);
  Atom incr = XInternAtom (display, "INCR", False);
  Atom property = XInternAtom (display, "HOSTILE_REQUESTOR", False);
  int  answered = 0, started = 0, refused = 0;

  for (int i = 0; i < count; i++)
    {
      Window window = XCreateSimpleWindow (display, DefaultRootWindow (display),
                                           0, 0, 1, 1, 0, 0, 0);
      XConvertSelection (display, clipboard, target, property, window,
                         CurrentTime);
    }
  XFlush (display);
  while (answered < count)
    {
      XEvent event;
      XNextEvent (display, &event);
      if (event.type != SelectionNotify)
        continue;
      answered++;
      if (event.xselection.property == None)
        {
          refused++;
          continue;
        }
      Atom           type;
      int            format;
      unsigned long  items, after;
      unsigned char *data = NULL;
      XGetWindowProperty (display, event.xselection.requestor, property, 0, 0,
                          False, AnyPropertyType, &type, &format, &items,
                          &after, &data);
      if (data)
        XFree (data);
      /* The INCR property stays: the owner waits for its deletion. */
      started += type == incr;
    }
  printf ("incr %d refused %d\n", started, refused);
  fflush (stdout);
  char byte;
  while (read (0, &byte, 1) > 0)
    ;
  XCloseDisplay (display);
  return 0;
}

int
main (int argc, char **argv)
{
  display = XOpenDisplay (NULL);
  if (!display)
    {
      fprintf (stderr, "hostile-x11: cannot open the display\n");
      return 1;
    }
  if (argc == 5 && strcmp (argv[1], "owner") == 0 && (strcmp (argv[2], "incr") == 0 || strcmp (argv[2], "stall") == 0))
    return run_owner (strcmp (argv[2], "stall") == 0, atoll (argv[3]),
                      argv[4]);
  if (argc == 4 && strcmp (argv[1], "requestors") == 0)
    return run_requestors (atoi (argv[2]), argv[3]);
  fprintf (stderr, "usage: hostile-x11 owner incr|stall BYTES TARGET\n"
                   "       hostile-x11 requestors COUNT TARGET\n");
  return 2;
}

/* The framing and checking of the messages between plug-in and host. */
#include "veskwire.h"
#include "veskwireargument.h"
#include "veskwiredrawable.h"
#include "veskwireplatform.h"
#include "veskwirerun.h"

#include <gio/gio.h>

#include "test-wire-platform.h"

#include <cstring>
#include <string>
#include <vector>

using vesk_wire::Direction;
using vesk_wire::Reader;

namespace {

// Builds a frame through the library's own encode(), so it serves only for messages that encode()
// accepts; sv_frame() and raw_frame() make the rest. The result is a plain copy that tests can
// join, cut up or feed in pieces.
std::vector<guint8>
frame_of (const char *name, GVariant *payload)
{
  GBytes             *bytes = vesk_wire::encode (name, payload, nullptr);
  gsize               size = 0;
  // The call also fills size, so it has to come before the vector is built from data and data +
  // size.
  auto               *data = static_cast<const guint8 *> (g_bytes_get_data (bytes, &size));
  std::vector<guint8> frame (data, data + size);
  g_bytes_unref (bytes);
  return frame;
}

/* A frame around raw bytes, whatever they are. */
std::vector<guint8>
raw_frame (const void *body, guint32 size, guint32 claimed)
{
  // The header takes four bytes and the body follows at once. The two sizes are separate so that a
  // header can lie: size is what is really there, claimed is what the header says.
  std::vector<guint8> frame (4 + size);
  // The length goes out little-endian whatever the byte order of the machine; a claimed length of
  // 5 becomes the bytes 5, 0, 0, 0.
  guint32             le = GUINT32_TO_LE (claimed);
  std::memcpy (frame.data (), &le, 4);
  std::memcpy (frame.data () + 4, body, size);
  return frame;
}

std::vector<guint8>
sv_frame (const char *name, GVariant *payload)
{
  /* Like encode(), but for any name: the reader must do the refusing. */
  GVariant *message = g_variant_ref_sink (g_variant_new ("(sv)", name, payload));
  // The data pointer belongs to message, and raw_frame() copies from it, so the reference may be
  // dropped only afterwards. Both lengths are the true size, which leaves the name or the payload
  // type as the only thing a reader can object to.
  auto      frame = raw_frame (g_variant_get_data (message),
                               static_cast<guint32> (g_variant_get_size (message)),
                               static_cast<guint32> (g_variant_get_size (message)));
  g_variant_unref (message);
  return frame;
}

// Puts two frames back to back and reads them twice with the same reader: first in the smallest
// possible pieces, then in one piece. This covers a frame split over many feeds as well as several
// frames in one feed.
void
test_round_trip ()
{
  Reader              reader (Direction::TO_HOST);
  auto                first = frame_of ("progress-update", g_variant_new_double (0.25));
  // The null fills the "ms" part of the tuple, so the message carries an absent string and not an
  // empty one.
  auto                second = frame_of ("result", g_variant_new ("(sims)", "proc", 3, nullptr));
  std::vector<guint8> both = first;
  both.insert (both.end (), second.begin (), second.end ());

  /* Byte by byte: nothing shows before a frame is whole. */
  gchar    *name = nullptr;
  GVariant *payload = nullptr;
  int       seen = 0;
  // One next() per byte is enough, because a single byte can complete at most one frame.
  for (guint8 byte : both)
    {
      reader.feed (&byte, 1);
      GError *error = nullptr;
      auto    status = reader.next (&name, &payload, &error);
      g_assert_no_error (error);
      if (status == Reader::Status::MESSAGE)
        {
          // The count tells which message is due, so this also checks that the frames come out in
          // the order they went in.
          seen++;
          if (seen == 1)
            {
              g_assert_cmpstr (name, ==, "progress-update");
              g_assert_cmpfloat (g_variant_get_double (payload), ==, 0.25);
            }
          else
            {
              g_assert_cmpstr (name, ==, "result");
              g_assert_cmpstr (g_variant_get_type_string (payload), ==, "(sims)");
            }
          // A message hands the caller its own name and payload reference, and both have to be
          // released before the variables are filled again.
          g_free (name);
          g_variant_unref (payload);
        }
    }
  // A frame that was lost or reported twice would show here, as the loop itself accepts any number
  // of steps without a message.
  g_assert_cmpint (seen, ==, 2);
  // The last byte of the second frame ended the stream exactly on a frame boundary, so nothing may
  // be left over.
  g_assert_false (reader.has_partial ());

  /* Both at once. */
  reader.feed (both.data (), both.size ());
  // Each next() gives out one message, even when more are waiting. A receiver therefore has to
  // call it until it says NEED_MORE, or the second frame stays in the reader.
  for (int i = 0; i < 2; i++)
    {
      g_assert_true (reader.next (&name, &payload, nullptr) == Reader::Status::MESSAGE);
      g_free (name);
      g_variant_unref (payload);
    }
  g_assert_true (reader.next (&name, &payload, nullptr) == Reader::Status::NEED_MORE);
}

// One stream that a reader must refuse. The address of the entry is handed to test_malformed() as
// its test data.
struct BadCase
{
  const char *path;
  // The direction the reader is set up for; the same name can be known in one direction and
  // unknown in the other.
  Direction   direction;
  // A function and not a finished frame, so the bytes are built only when the case runs. The
  // lambdas in the table capture nothing, which is what lets them convert to this pointer.
  std::vector<guint8> (*make) ();
  const char *expected; /* part of the error message */
};

// Each entry isolates one reason for refusal. The huge frame claims one byte more than MAX_FRAME
// but supplies a single byte, so the reader must refuse on the header alone and not wait for the
// rest. The escaped name holds a line break, which must appear in the error as a backslash and an
// n, so that a name cannot start a new line in the message.
const BadCase bad_cases[] = {
  { "/host/wire/malformed/empty-frame", Direction::TO_HOST,
    [] { return raw_frame ("", 0, 0); }, "out of bounds" },
  { "/host/wire/malformed/huge-frame", Direction::TO_HOST,
    [] { return raw_frame ("x", 1, vesk_wire::MAX_FRAME + 1); }, "out of bounds" },
  { "/host/wire/malformed/not-sv", Direction::TO_HOST,
    [] { return raw_frame ("hello", 5, 5); }, "not a well-formed" },
  { "/host/wire/malformed/string-without-end", Direction::TO_HOST,
    [] {
      /* "(sv)" of ("ab", <"c">) with its string terminators replaced. */
      GVariant*good = g_variant_ref_sink (
      g_variant_new ("(sv)", "ab", g_variant_new_string ("c")));
      // A copy, because the serialised bytes belong to the variant and may not be altered in
      // place.
      std::vector<guint8>body ((const guint8 *) g_variant_get_data (good),
                    (const guint8 *) g_variant_get_data (good) +
                      g_variant_get_size (good));
      g_variant_unref (good);
      // The 13 bytes are "ab" and its zero, five zeros of padding, "c" and its zero, a zero before
      // the type letter "s", and the offset 3. All eight zeros become "z", so neither string ends
      // any more, while the offset and the total size stay as they were.
      for (auto &byte : body)
        if (byte == 0)
          byte = 'z';
      // The claimed length is true, so the frame gets past the bounds check and is refused for its
      // contents.
      return raw_frame (body.data (), (guint32) body.size (), (guint32) body.size ());
    },
    "not a well-formed" },
  { "/host/wire/malformed/unknown-name", Direction::TO_HOST,
    [] { return sv_frame ("launch-missiles", g_variant_new ("()")); }, "unknown message" },
  { "/host/wire/malformed/unknown-name-escaped", Direction::TO_HOST,
    [] { return sv_frame ("a\nrun x status=3", g_variant_new ("()")); },
    "unknown message \"a\\nrun x status=3\"" },
  { "/host/wire/malformed/wrong-direction", Direction::TO_PLUG_IN,
    [] { return sv_frame ("progress-end", g_variant_new ("()")); }, "unknown message" },
  { "/host/wire/malformed/wrong-payload", Direction::TO_HOST,
    [] { return sv_frame ("progress-update", g_variant_new_string ("half")); },
    "payload of type s instead of d" },
  { "/host/wire/malformed/wrong-run", Direction::TO_PLUG_IN,
    [] { return sv_frame ("run", g_variant_new ("(si)", "proc", 1)); }, "instead of" },
};

// Runs one entry of bad_cases: the reader must report MALFORMED with the expected text, and must
// go on doing so after more data.
void
test_malformed (gconstpointer data)
{
  auto  *bad = static_cast<const BadCase *> (data);
  Reader reader (bad->direction);
  auto   frame = bad->make ();
  reader.feed (frame.data (), frame.size ());

  gchar    *name = nullptr;
  GVariant *payload = nullptr;
  GError   *error = nullptr;
  // The whole frame was fed at once, so the very first next() has to decide; NEED_MORE would fail
  // the test as well.
  g_assert_true (reader.next (&name, &payload, &error) == Reader::Status::MALFORMED);
  g_assert_nonnull (error);
  g_assert_nonnull (strstr (error->message, bad->expected));
  // GLib expects the error pointer to be null when it is passed to another call, so it is cleared
  // before the second next().
  g_clear_error (&error);
  // A refused frame must not hand out a name, otherwise callers would have to free something on
  // failure too.
  g_assert_null (name);

  /* A broken stream stays broken, whatever good data follows. */
  auto good = frame_of ("quit", g_variant_new ("()"));
  reader.feed (good.data (), good.size ());
  g_assert_true (reader.next (&name, &payload, &error) == Reader::Status::MALFORMED);
  g_clear_error (&error);
}

// Looks up every listed name in both directions: it must have a payload type in its own and none
// in the other. The lists are written out by hand, so a new message is covered only once it is
// added to one of them.
void
test_table ()
{
  /* Every message has exactly one direction. */
  const char *to_host[] = { "procedures", "temp-add", "temp-remove", "persistent-ready",
                            "result", "lookup", "call", "help", "progress-init",
                            "progress-update", "progress-end", "merge-shadow",
                            "update", "flush", "idle" };
  const char *to_plug_in[] = { "run", "reply", "quit", "prepare" };
  for (const char *name : to_host)
    {
      g_assert_nonnull (vesk_wire::payload_type (name, Direction::TO_HOST));
      g_assert_null (vesk_wire::payload_type (name, Direction::TO_PLUG_IN));
    }
  for (const char *name : to_plug_in)
    {
      g_assert_nonnull (vesk_wire::payload_type (name, Direction::TO_PLUG_IN));
      g_assert_null (vesk_wire::payload_type (name, Direction::TO_HOST));
    }
}

// Sends into a channel whose other end is already gone. If the write raised SIGPIPE with its
// default action, the whole test program would end here instead of reporting a failure.
void
test_send_closed ()
{
  vesk_wire::Native plug_in_end, host_end;
  test_channel_pair (&plug_in_end, &host_end);
  // Wrapping the native end in a Channel and deleting it at once closes it, so the peer is gone
  // before the first byte is sent.
  delete new vesk_wire::Channel (host_end);
  vesk_wire::Channel channel (plug_in_end);
  GError            *error = nullptr;
  /* No SIGPIPE: the failure comes back as an error. */
  g_assert_false (vesk_wire::send_message (channel, "quit", g_variant_new ("()"), &error));
  // The error has to be GIO's broken pipe and not one from VESK_WIRE_ERROR, so a caller can tell a
  // vanished peer from a bad message.
  g_assert_error (error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE);
  g_clear_error (&error);
}

/* A frame goes across whole; an empty channel says so without waiting,
 * and the peer's close reads as the end. */
void
test_channel_receive ()
{
  vesk_wire::Native plug_in_end, host_end;
  test_channel_pair (&plug_in_end, &host_end);
  // Both channels live on the heap because the test has to close one end, by deleting it, while
  // the other is still in use.
  auto   *plug_in = new vesk_wire::Channel (plug_in_end);
  auto   *host = new vesk_wire::Channel (host_end);
  GError *error = nullptr;
  guint8  buffer[64];
  // Starts at a value that is not zero, so the check below proves that receive() resets the count
  // even when it finds nothing.
  gsize   got = 7;
  // The false asks receive() not to wait; with true this call would block, as nothing has been
  // sent yet.
  g_assert_true (host->receive (buffer, sizeof buffer, &got, false, &error) ==
                 vesk_wire::Channel::Status::NOTHING);
  g_assert_no_error (error);
  g_assert_cmpuint (got, ==, 0);

  g_assert_true (vesk_wire::send_message (*plug_in, "progress-update", g_variant_new_double (0.5),
                                          &error));
  g_assert_no_error (error);
  Reader         reader (Direction::TO_HOST);
  gchar         *name = nullptr;
  GVariant      *payload = nullptr;
  Reader::Status status = Reader::Status::NEED_MORE;
  // A receive may bring any part of a frame, so the reader decides when the message is whole. The
  // status starts as NEED_MORE to make the loop run at least once.
  while (status == Reader::Status::NEED_MORE)
    {
      g_assert_true (host->receive (buffer, sizeof buffer, &got, true, &error) ==
                     vesk_wire::Channel::Status::DATA);
      // DATA has to mean at least one byte; with none the loop would go round without getting any
      // further.
      g_assert_cmpuint (got, >, 0);
      reader.feed (buffer, got);
      status = reader.next (&name, &payload, &error);
    }
  g_assert_true (status == Reader::Status::MESSAGE);
  g_assert_cmpstr (name, ==, "progress-update");
  g_assert_cmpfloat (g_variant_get_double (payload), ==, 0.5);
  g_free (name);
  g_variant_unref (payload);

  delete plug_in;
  // Even a waiting receive has to return once the peer has closed, and the end is a status of its
  // own, not an error.
  g_assert_true (host->receive (buffer, sizeof buffer, &got, true, &error) ==
                 vesk_wire::Channel::Status::END);
  g_assert_no_error (error);
  delete host;
}

/* More than the system holds in flight: the sender blocks until the
 * receiver has taken it, and every byte arrives in order. */
struct LargeSend
{
  // The channel and the bytes are only borrowed: they, and the struct itself, live on the stack of
  // the test, which must join the thread before it returns.
  vesk_wire::Channel  *channel;
  std::vector<guint8> *bytes;
  // Written by the sender thread and read by the test only after the join, so it needs no lock.
  bool                 sent = false;
};

// Runs on a thread of its own because send() blocks while the channel is full; on the reading
// thread it would wait for itself.
gpointer
send_large (gpointer data)
{
  auto *job = static_cast<LargeSend *> (data);
  job->sent = job->channel->send (job->bytes->data (), job->bytes->size (), nullptr);
  return nullptr;
}

void
test_channel_large_frame ()
{
  vesk_wire::Native plug_in_end, host_end;
  test_channel_pair (&plug_in_end, &host_end);
  vesk_wire::Channel  plug_in (plug_in_end), host (host_end);
  // Three MiB, 3145728 bytes. This test sends raw bytes straight through the channel, with no
  // framing.
  std::vector<guint8> bytes (3u << 20);
  // The i * 7 part repeats every 256 bytes, so the shift adds one for each block of 4096 to make
  // neighbouring blocks differ. Byte 0 is 0, and byte 4096 is 28672 + 1, which is cut to 1. Two
  // such blocks in the wrong order would therefore be noticed.
  for (gsize i = 0; i < bytes.size (); i++)
    bytes[i] = static_cast<guint8> (i * 7 + (i >> 12));
  LargeSend job = { &plug_in, &bytes };
  GThread  *thread = g_thread_new ("sender", send_large, &job);

  std::vector<guint8> received;
  guint8              buffer[70000];
  // The loop counts bytes instead of waiting for the end, since the sending channel stays open
  // throughout.
  while (received.size () < bytes.size ())
    {
      gsize   got = 0;
      GError *error = nullptr;
      g_assert_true (host.receive (buffer, sizeof buffer, &got, true, &error) ==
                     vesk_wire::Channel::Status::DATA);
      g_assert_no_error (error);
      received.insert (received.end (), buffer, buffer + got);
    }
  // Joining first makes the sender's write to job.sent visible here and ensures that nothing uses
  // job any longer.
  g_thread_join (thread);
  g_assert_true (job.sent);
  g_assert_true (received == bytes);
}

// Counts how often the watch fires. Returning G_SOURCE_CONTINUE keeps the source attached;
// otherwise it would go after the first wakeup and wait_and_read() would block for ever on the
// next.
gboolean
count_wakeup (gpointer data)
{
  ++*static_cast<int *> (data);
  return G_SOURCE_CONTINUE;
}

/* Runs context until the watch has fired, then reads what is there. */
vesk_wire::Channel::Status
wait_and_read (GMainContext *context, int *wakeups, vesk_wire::Channel &channel,
               std::string *text)
{
  // The count so far is kept because an iteration of the context may return without the callback
  // having run; only a changed count proves that the watch fired.
  int before = *wakeups;
  while (*wakeups == before)
    g_main_context_iteration (context, TRUE);
  char    buffer[64];
  gsize   got = 0;
  GError *error = nullptr;
  // Does not wait: the wakeup should have announced something, and a spurious one must show up as
  // NOTHING instead of blocking the test.
  auto    status = channel.receive (buffer, sizeof buffer, &got, false, &error);
  g_assert_no_error (error);
  text->append (buffer, got);
  return status;
}

/* A main loop hears of bytes and of the peer's end through the watch. */
void
test_channel_watch ()
{
  vesk_wire::Native plug_in_end, host_end;
  test_channel_pair (&plug_in_end, &host_end);
  auto         *host = new vesk_wire::Channel (host_end);
  auto         *plug_in = new vesk_wire::Channel (plug_in_end);
  // A context of its own holds nothing but the watch, so each dispatched callback comes from the
  // channel.
  GMainContext *context = g_main_context_new ();
  GSource      *watch = plug_in->watch_new ();
  int           wakeups = 0;
  g_source_set_callback (watch, count_wakeup, &wakeups, nullptr);
  g_source_attach (watch, context);

  /* Nothing there: no wakeup. */
  g_assert_false (g_main_context_iteration (context, FALSE));
  g_assert_cmpint (wakeups, ==, 0);

  std::string text;
  g_assert_true (host->send ("one", 3, nullptr));
  // The bytes may come in more than one piece, so it reads until all three are there. The text is
  // never emptied, which is why the second round waits for six.
  while (text.size () < 3)
    g_assert_true (wait_and_read (context, &wakeups, *plug_in, &text) ==
                   vesk_wire::Channel::Status::DATA);
  g_assert_cmpstr (text.c_str (), ==, "one");
  // The second message shows that the watch still fires after an earlier wakeup has been handled
  // and its data read.
  g_assert_true (host->send ("two", 3, nullptr));
  while (text.size () < 6)
    g_assert_true (wait_and_read (context, &wakeups, *plug_in, &text) ==
                   vesk_wire::Channel::Status::DATA);
  g_assert_cmpstr (text.c_str (), ==, "onetwo");

  delete host;
  vesk_wire::Channel::Status status;
  // A wakeup that finds nothing yet is tolerated here, but the loop must finish with END and not
  // with DATA or an error.
  do
    status = wait_and_read (context, &wakeups, *plug_in, &text);
  while (status == vesk_wire::Channel::Status::NOTHING);
  g_assert_true (status == vesk_wire::Channel::Status::END);

  // Destroying the source takes it out of the context, and the unref then drops the reference from
  // watch_new(). Both come before the channel it watches is deleted.
  g_source_destroy (watch);
  g_source_unref (watch);
  g_main_context_unref (context);
  delete plug_in;
}

// Tries both sides of the size limit: a message that is too large must leave the channel
// untouched, and one close below the limit must survive encoding and reading.
void
test_encode_too_large ()
{
  /* Just over the limit once framed: refused before a byte is written. */
  std::string       text (vesk_wire::MAX_FRAME, 'x');
  vesk_wire::Native plug_in_end, host_end;
  test_channel_pair (&plug_in_end, &host_end);
  vesk_wire::Channel plug_in (plug_in_end), host (host_end);
  GError            *error = nullptr;
  g_assert_false (vesk_wire::send_message (plug_in, "progress-init",
                                           g_variant_new_string (text.c_str ()), &error));
  // The size is refused with the wire's own error code, and the message has to name the culprit,
  // since the caller may send many kinds.
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_TOO_LARGE);
  g_assert_nonnull (strstr (error->message, "\"progress-init\""));
  g_clear_error (&error);
  char  byte;
  gsize got = 0;
  // Nothing may have reached the peer. Half a frame, or even a lone header, would put every later
  // message out of step.
  g_assert_true (host.receive (&byte, 1, &got, false, &error) ==
                 vesk_wire::Channel::Status::NOTHING);

  /* The largest payload that fits still goes, and reads back. */
  GVariant *probe = g_variant_ref_sink (g_variant_new ("(sv)", "progress-init",
                                                       g_variant_new_string ("")));
  // Measures what the tuple costs around an empty string: 14 bytes for the name with its zero, 2
  // of padding, 3 for the boxed string, and 1 for the offset, 20 in all.
  gsize     overhead = g_variant_get_size (probe);
  g_variant_unref (probe);
  // The offset inside a serialised tuple takes one byte in a small message and up to four in a
  // large one, so the overhead measured on the small probe is up to three bytes short. The 8 spare
  // bytes cover that growth.
  std::string fits (vesk_wire::MAX_FRAME - overhead - 8, 'y');
  GBytes     *frame = vesk_wire::encode ("progress-init", g_variant_new_string (fits.c_str ()),
                                         &error);
  g_assert_no_error (error);
  // MAX_FRAME limits the body alone; the header comes on top of it.
  g_assert_cmpuint (g_bytes_get_size (frame), <=, vesk_wire::MAX_FRAME + vesk_wire::HEADER_SIZE);
  Reader reader (Direction::TO_HOST);
  reader.feed (g_bytes_get_data (frame, nullptr), g_bytes_get_size (frame));
  gchar    *name = nullptr;
  GVariant *payload = nullptr;
  g_assert_true (reader.next (&name, &payload, &error) == Reader::Status::MESSAGE);
  g_assert_cmpuint (strlen (g_variant_get_string (payload, nullptr)), ==, fits.size ());
  g_free (name);
  g_variant_unref (payload);
  g_bytes_unref (frame);
}

// One selection and what is left of it on the drawable. Areas are given as x, y, width and height.
struct ClipCase
{
  const char     *path;
  vesk_wire::Area selection;
  vesk_wire::Area expected; /* of a 100x50 drawable */
};

// The overhanging selection runs from -10 to 190 across and from 40 to 240 down, which leaves 0 to
// 100 and 40 to 50, hence a height of 10. Column 100 is already outside, as the last one is 99.
// When nothing is left, all four numbers must be 0, the position included. The far-left case ends
// at G_MININT + G_MAXINT, which is -1, just short of the drawable.
const ClipCase clip_cases[] = {
  { "/host/wire/clip/inside", { 10, 5, 20, 10 }, { 10, 5, 20, 10 } },
  { "/host/wire/clip/overhanging", { -10, 40, 200, 200 }, { 0, 40, 100, 10 } },
  { "/host/wire/clip/outside", { 100, 0, 5, 5 }, { 0, 0, 0, 0 } },
  { "/host/wire/clip/empty", { 10, 10, 0, 5 }, { 0, 0, 0, 0 } },
  /* x + width overflows 32 bits. */
  { "/host/wire/clip/far", { G_MAXINT - 1, 0, G_MAXINT, 10 }, { 0, 0, 0, 0 } },
  { "/host/wire/clip/far-left", { G_MININT, G_MININT, G_MAXINT, G_MAXINT }, { 0, 0, 0, 0 } },
};

void
test_clip (gconstpointer data)
{
  auto           *clip = static_cast<const ClipCase *> (data);
  vesk_wire::Area got = vesk_wire::clip_to_drawable (clip->selection, 100, 50);
  g_assert_cmpint (got.x, ==, clip->expected.x);
  g_assert_cmpint (got.y, ==, clip->expected.y);
  g_assert_cmpint (got.width, ==, clip->expected.width);
  g_assert_cmpint (got.height, ==, clip->expected.height);
}

// Packs a Run into a message and parses it into a second one. The fields differ in value where
// they could be mixed up, so two swapped numbers would be noticed.
void
test_run_round_trip ()
{
  vesk_wire::Run run;
  run.procedure = "plug-in-test";
  run.run_mode = 0;
  // The parsed variant starts out floating. Sinking it gives run a firm reference, so the
  // arguments are still there to compare after run_message_new() has used them.
  run.arguments = g_variant_ref_sink (g_variant_new_parsed ("{'text': <'hi'>}"));
  run.image_id = 1;
  run.has_selection = true;
  // A negative position is valid, since a selection may begin outside the drawable; only a
  // negative size is refused, as bad_run_cases shows.
  run.selection = { -5, 2, 30, 40 };
  // After the first number come the width, the height, fd and shadow_fd. The last two are just
  // numbers to carry across; the test opens no descriptors for them.
  run.drawables.push_back ({ 2, 64, 32, 4, 5 });
  run.drawables.push_back ({ 3, 1, 1, 6, 7 });

  GVariant *payload = g_variant_ref_sink (vesk_wire::run_message_new (run));
  g_assert_cmpstr (g_variant_get_type_string (payload), ==, VESK_WIRE_RUN_TYPE);
  // The message table and the code that builds the message must agree on the type, or a reader
  // would refuse every run.
  g_assert_cmpstr (vesk_wire::payload_type ("run", Direction::TO_PLUG_IN), ==,
                   VESK_WIRE_RUN_TYPE);

  vesk_wire::Run back;
  GError        *error = nullptr;
  g_assert_true (vesk_wire::run_message_parse (payload, &back, &error));
  g_assert_no_error (error);
  g_assert_cmpstr (back.procedure.c_str (), ==, "plug-in-test");
  g_assert_cmpint (back.run_mode, ==, 0);
  // Compares the dictionaries by value, as the parsed side need not share the same variant.
  g_assert_true (g_variant_equal (back.arguments, run.arguments));
  g_assert_cmpint (back.image_id, ==, 1);
  g_assert_true (back.has_selection);
  g_assert_cmpint (back.selection.x, ==, -5);
  g_assert_cmpint (back.selection.height, ==, 40);
  g_assert_cmpuint (back.drawables.size (), ==, 2);
  g_assert_cmpint (back.drawables[0].width, ==, 64);
  g_assert_cmpint (back.drawables[0].shadow_fd, ==, 5);
  g_assert_cmpint (back.drawables[1].fd, ==, 6);
  g_variant_unref (payload);
}

struct BadRunCase
{
  const char *path;
  const char *payload; /* GVariant text of VESK_WIRE_RUN_TYPE */
  const char *expected;
};

// Each payload has the right GVariant type, so the reader's type check would let it through; what
// is wrong is a single number that only run_message_parse() can judge. Negative, zero and overly
// large sides are covered, in both directions of a drawable.
const BadRunCase bad_run_cases[] = {
  { "/host/wire/run/negative-selection",
    "('p', 1, @a{sv} {}, 1, (true, 0, 0, -1, 5), @a(iiiii) [])", "negative size" },
  { "/host/wire/run/zero-side",
    "('p', 1, @a{sv} {}, 1, (false, 0, 0, 0, 0), [(2, 0, 5, 4, 5)])", "impossible size" },
  { "/host/wire/run/huge-side",
    "('p', 1, @a{sv} {}, 1, (false, 0, 0, 0, 0), [(2, 65537, 1, 4, 5)])", "impossible size" },
  { "/host/wire/run/negative-side",
    "('p', 1, @a{sv} {}, 1, (false, 0, 0, 0, 0), [(2, 5, -5, 4, 5)])", "impossible size" },
};

void
test_bad_run (gconstpointer data)
{
  auto     *bad = static_cast<const BadRunCase *> (data);
  GVariant *payload = g_variant_ref_sink (
    g_variant_parse (G_VARIANT_TYPE (VESK_WIRE_RUN_TYPE), bad->payload, nullptr, nullptr,
                     nullptr));
  // A null here means a slip in the table's text, not a refusal by the code under test.
  g_assert_nonnull (payload);
  vesk_wire::Run run;
  GError        *error = nullptr;
  g_assert_false (vesk_wire::run_message_parse (payload, &run, &error));
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_MALFORMED);
  g_assert_nonnull (strstr (error->message, bad->expected));
  g_clear_error (&error);
  g_variant_unref (payload);
}

/* Argument descriptions: each kind read back as it was described, and the
 * rules that make a description unsound. */
struct ArgumentCase
{
  const char *path;
  const char *description; /* GVariant text of VESK_WIRE_PROC_ARGUMENT_TYPE */
  const char *broken;      /* the rule it breaks; NULL: sound */
};

// The sound entries also mark the edges: an int default equal to its minimum of -5 is in range,
// and a double whose minimum, maximum and default are all 0.5 is accepted, so both bounds are
// inclusive. A reversed range has no valid default, so it gets the same message as a default
// outside. Every comparison with nan is false, so the range check must be written such that nan
// counts as outside.
const ArgumentCase argument_cases[] = {
  { "/host/wire/argument/string", "('text', 'string', just 'T', nothing, {'default': <'x'>})", nullptr },
  { "/host/wire/argument/string-no-default", "('text', 'string', nothing, nothing, @a{sv} {})", nullptr },
  { "/host/wire/argument/array", "('tags', 'string-array', nothing, nothing, @a{sv} {})", nullptr },
  { "/host/wire/argument/int",
    "('n', 'int', nothing, nothing, {'minimum': <-5>, 'maximum': <100>, 'default': <-5>})", nullptr },
  { "/host/wire/argument/double",
    "('d', 'double', nothing, nothing, {'minimum': <0.5>, 'maximum': <0.5>, 'default': <0.5>})", nullptr },
  { "/host/wire/argument/boolean", "('b', 'boolean', nothing, nothing, {'default': <true>})", nullptr },
  { "/host/wire/argument/choice",
    "('m', 'choice', nothing, nothing, {'choices': <['fast', 'best']>, 'default': <'best'>})", nullptr },
  { "/host/wire/argument/bad-name", "('1n', 'string', nothing, nothing, @a{sv} {})", "its name" },
  { "/host/wire/argument/empty-name", "('', 'string', nothing, nothing, @a{sv} {})", "its name" },
  { "/host/wire/argument/unknown-kind", "('n', 'float', nothing, nothing, @a{sv} {})", "its kind is unknown" },
  { "/host/wire/argument/array-default",
    "('n', 'string-array', nothing, nothing, {'default': <['x']>})", "declares what its kind has not" },
  { "/host/wire/argument/int-missing",
    "('n', 'int', nothing, nothing, {'minimum': <1>, 'default': <1>})", "leaves out" },
  { "/host/wire/argument/int-type",
    "('n', 'int', nothing, nothing, {'minimum': <1>, 'maximum': <2.0>, 'default': <1>})", "wrong type" },
  { "/host/wire/argument/int-default-outside",
    "('n', 'int', nothing, nothing, {'minimum': <1>, 'maximum': <2>, 'default': <3>})", "outside its range" },
  { "/host/wire/argument/int-range-reversed",
    "('n', 'int', nothing, nothing, {'minimum': <2>, 'maximum': <1>, 'default': <1>})", "outside its range" },
  { "/host/wire/argument/double-nan-default",
    "('n', 'double', nothing, nothing, {'minimum': <0.0>, 'maximum': <1.0>, 'default': <nan>})",
    "outside its range" },
  { "/host/wire/argument/double-infinite",
    "('n', 'double', nothing, nothing, {'minimum': <-inf>, 'maximum': <1.0>, 'default': <0.0>})",
    "not finite" },
  { "/host/wire/argument/boolean-extra",
    "('n', 'boolean', nothing, nothing, {'default': <true>, 'minimum': <false>})", "declares what" },
  { "/host/wire/argument/choice-none",
    "('n', 'choice', nothing, nothing, {'choices': <@as []>, 'default': <'a'>})", "no choices" },
  { "/host/wire/argument/choice-twice",
    "('n', 'choice', nothing, nothing, {'choices': <['a', 'a']>, 'default': <'a'>})", "twice" },
  { "/host/wire/argument/choice-blank",
    "('n', 'choice', nothing, nothing, {'choices': <['a b']>, 'default': <'a b'>})", "a choice is not" },
  { "/host/wire/argument/choice-default",
    "('n', 'choice', nothing, nothing, {'choices': <['a', 'b']>, 'default': <'c'>})", "not one of" },
};

// Runs one entry of argument_cases. A sound description must parse and be written back unchanged;
// an unsound one must fail and name the rule it breaks.
void
test_argument (gconstpointer data)
{
  auto     *check = static_cast<const ArgumentCase *> (data);
  GVariant *description = g_variant_ref_sink (
    g_variant_parse (G_VARIANT_TYPE (VESK_WIRE_PROC_ARGUMENT_TYPE), check->description, nullptr,
                     nullptr, nullptr));
  g_assert_nonnull (description);
  vesk_wire::Argument argument;
  GError             *error = nullptr;
  bool                sound = vesk_wire::argument_parse (description, &argument, &error);
  if (check->broken == nullptr)
    {
      // Checked before the result, so that a failure prints the library's reason and not just a
      // false value.
      g_assert_no_error (error);
      g_assert_true (sound);
      /* Described again, it is the same description. */
      GVariant *again = g_variant_ref_sink (vesk_wire::argument_describe (argument));
      // The options are compared in order, so the sound entries of the table must list them in the
      // order argument_describe() writes them, for example minimum, maximum, default.
      g_assert_true (g_variant_equal (again, description));
      g_variant_unref (again);
    }
  else
    {
      g_assert_false (sound);
      g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_MALFORMED);
      g_assert_nonnull (strstr (error->message, check->broken));
      g_clear_error (&error);
    }
  g_variant_unref (description);
}

struct DoubleCase
{
  double      value;
  const char *text;
};

// The text must be short yet lose nothing: 0.1 stays "0.1", while 2.5000000000000004 needs all its
// 17 digits to be told from 2.5. Whole numbers get no decimal point, and exponents have at least
// two digits, as in "1e-07".
void
test_format_double ()
{
  const DoubleCase cases[] = {
    { 0.1, "0.1" },
    { 0.25, "0.25" },
    { -1.5, "-1.5" },
    { 100.0, "100" },
    { 1e-7, "1e-07" },
    { 2.5000000000000004, "2.5000000000000004" },
    { 1.0 / 3.0, "0.3333333333333333" },
    { 1e20, "1e+20" },
    { 0, "0" },
  };
  for (const DoubleCase &c : cases)
    {
      std::string text = vesk_wire::format_double (c.value);
      g_assert_cmpstr (text.c_str (), ==, c.text);
    }
}

} // namespace

int
main (int argc, char **argv)
{
  // Must come before any test is added, and takes GLib's own test options out of argc and argv.
  g_test_init (&argc, &argv, nullptr);
  g_test_add_func ("/host/wire/round-trip", test_round_trip);
  g_test_add_func ("/host/wire/table", test_table);
  g_test_add_func ("/host/wire/send-closed", test_send_closed);
  g_test_add_func ("/host/wire/channel/receive", test_channel_receive);
  // The loop variable has to be a reference: GLib keeps the pointer until g_test_run(), so it must
  // point into the static table and not at a copy that ends with the loop.
  for (const BadCase &bad : bad_cases)
    g_test_add_data_func (bad.path, &bad, test_malformed);
  g_test_add_func ("/host/wire/encode/too-large", test_encode_too_large);
  for (const ClipCase &clip : clip_cases)
    g_test_add_data_func (clip.path, &clip, test_clip);
  g_test_add_func ("/host/wire/run/round-trip", test_run_round_trip);
  for (const BadRunCase &bad : bad_run_cases)
    g_test_add_data_func (bad.path, &bad, test_bad_run);
  for (const ArgumentCase &check : argument_cases)
    g_test_add_data_func (check.path, &check, test_argument);
  g_test_add_func ("/host/wire/argument/format-double", test_format_double);
  g_test_add_func ("/host/wire/channel/large-frame", test_channel_large_frame);
  g_test_add_func ("/host/wire/channel/watch", test_channel_watch);
  test_add_shared_memory_cases ();
  // Only here do the registered tests run; the result becomes the exit status, 0 when none failed.
  return g_test_run ();
}

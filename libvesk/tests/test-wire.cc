/* The framing and checking of the messages between plug-in and host. */
#include "veskwire.h"

#include <gio/gio.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using vesk_wire::Direction;
using vesk_wire::Reader;

namespace {

std::vector<guint8>
frame_of (const char *name, GVariant *payload)
{
  GBytes *bytes = vesk_wire::encode (name, payload, nullptr);
  gsize size = 0;
  auto *data = static_cast<const guint8 *> (g_bytes_get_data (bytes, &size));
  std::vector<guint8> frame (data, data + size);
  g_bytes_unref (bytes);
  return frame;
}

/* A frame around raw bytes, whatever they are. */
std::vector<guint8>
raw_frame (const void *body, guint32 size, guint32 claimed)
{
  std::vector<guint8> frame (4 + size);
  guint32 le = GUINT32_TO_LE (claimed);
  std::memcpy (frame.data (), &le, 4);
  std::memcpy (frame.data () + 4, body, size);
  return frame;
}

std::vector<guint8>
sv_frame (const char *name, GVariant *payload)
{
  /* Like encode(), but for any name: the reader must do the refusing. */
  GVariant *message = g_variant_ref_sink (g_variant_new ("(sv)", name, payload));
  auto frame = raw_frame (g_variant_get_data (message),
                          static_cast<guint32> (g_variant_get_size (message)),
                          static_cast<guint32> (g_variant_get_size (message)));
  g_variant_unref (message);
  return frame;
}

void
test_round_trip ()
{
  Reader reader (Direction::TO_HOST);
  auto first = frame_of ("progress-update", g_variant_new_double (0.25));
  auto second = frame_of ("result", g_variant_new ("(sims)", "proc", 3, nullptr));
  std::vector<guint8> both = first;
  both.insert (both.end (), second.begin (), second.end ());

  /* Byte by byte: nothing shows before a frame is whole. */
  gchar *name = nullptr;
  GVariant *payload = nullptr;
  int seen = 0;
  for (guint8 byte : both)
    {
      reader.feed (&byte, 1);
      GError *error = nullptr;
      auto status = reader.next (&name, &payload, &error);
      g_assert_no_error (error);
      if (status == Reader::Status::MESSAGE)
        {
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
          g_free (name);
          g_variant_unref (payload);
        }
    }
  g_assert_cmpint (seen, ==, 2);
  g_assert_false (reader.has_partial ());

  /* Both at once. */
  reader.feed (both.data (), both.size ());
  for (int i = 0; i < 2; i++)
    {
      g_assert_true (reader.next (&name, &payload, nullptr) == Reader::Status::MESSAGE);
      g_free (name);
      g_variant_unref (payload);
    }
  g_assert_true (reader.next (&name, &payload, nullptr) == Reader::Status::NEED_MORE);
}

struct BadCase
{
  const char *path;
  Direction direction;
  std::vector<guint8> (*make) ();
  const char *expected; /* part of the error message */
};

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
      GVariant *good = g_variant_ref_sink (
        g_variant_new ("(sv)", "ab", g_variant_new_string ("c")));
      std::vector<guint8> body ((const guint8 *) g_variant_get_data (good),
                                (const guint8 *) g_variant_get_data (good) +
                                  g_variant_get_size (good));
      g_variant_unref (good);
      for (auto &byte : body)
        if (byte == 0)
          byte = 'z';
      return raw_frame (body.data (), (guint32) body.size (), (guint32) body.size ());
    },
    "not a well-formed" },
  { "/host/wire/malformed/unknown-name", Direction::TO_HOST,
    [] { return sv_frame ("launch-missiles", g_variant_new ("()")); }, "unknown message" },
  { "/host/wire/malformed/wrong-direction", Direction::TO_PLUG_IN,
    [] { return sv_frame ("progress-end", g_variant_new ("()")); }, "unknown message" },
  { "/host/wire/malformed/wrong-payload", Direction::TO_HOST,
    [] { return sv_frame ("progress-update", g_variant_new_string ("half")); },
    "payload of type s instead of d" },
  { "/host/wire/malformed/wrong-run", Direction::TO_PLUG_IN,
    [] { return sv_frame ("run", g_variant_new ("(si)", "proc", 1)); }, "instead of" },
};

void
test_malformed (gconstpointer data)
{
  auto *bad = static_cast<const BadCase *> (data);
  Reader reader (bad->direction);
  auto frame = bad->make ();
  reader.feed (frame.data (), frame.size ());

  gchar *name = nullptr;
  GVariant *payload = nullptr;
  GError *error = nullptr;
  g_assert_true (reader.next (&name, &payload, &error) == Reader::Status::MALFORMED);
  g_assert_nonnull (error);
  g_assert_nonnull (strstr (error->message, bad->expected));
  g_clear_error (&error);
  g_assert_null (name);

  /* A broken stream stays broken, whatever good data follows. */
  auto good = frame_of ("quit", g_variant_new ("()"));
  reader.feed (good.data (), good.size ());
  g_assert_true (reader.next (&name, &payload, &error) == Reader::Status::MALFORMED);
  g_clear_error (&error);
}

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

void
test_send_closed ()
{
  int pair[2];
  g_assert_cmpint (socketpair (AF_UNIX, SOCK_STREAM, 0, pair), ==, 0);
  close (pair[1]);
  GError *error = nullptr;
  /* No SIGPIPE: the failure comes back as an error. */
  g_assert_false (vesk_wire::send_message (pair[0], "quit", g_variant_new ("()"), &error));
  g_assert_error (error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE);
  g_clear_error (&error);
  close (pair[0]);
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  g_test_add_func ("/host/wire/round-trip", test_round_trip);
  g_test_add_func ("/host/wire/table", test_table);
  g_test_add_func ("/host/wire/send-closed", test_send_closed);
  for (const BadCase &bad : bad_cases)
    g_test_add_data_func (bad.path, &bad, test_malformed);
  return g_test_run ();
}

/* The framing and checking of the messages between plug-in and host. */
#include "veskwire.h"
#include "veskwireargument.h"
#include "veskwiredrawable.h"
#include "veskwirerun.h"

#include <gio/gio.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using vesk_wire::Direction;
using vesk_wire::Reader;

namespace {

std::vector<guint8>
frame_of (const char *name, GVariant *payload)
{
  GBytes             *bytes = vesk_wire::encode (name, payload, nullptr);
  gsize               size = 0;
  auto               *data = static_cast<const guint8 *> (g_bytes_get_data (bytes, &size));
  std::vector<guint8> frame (data, data + size);
  g_bytes_unref (bytes);
  return frame;
}

/* A frame around raw bytes, whatever they are. */
std::vector<guint8>
raw_frame (const void *body, guint32 size, guint32 claimed)
{
  std::vector<guint8> frame (4 + size);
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
  auto      frame = raw_frame (g_variant_get_data (message),
                               static_cast<guint32> (g_variant_get_size (message)),
                               static_cast<guint32> (g_variant_get_size (message)));
  g_variant_unref (message);
  return frame;
}

void
test_round_trip ()
{
  Reader              reader (Direction::TO_HOST);
  auto                first = frame_of ("progress-update", g_variant_new_double (0.25));
  auto                second = frame_of ("result", g_variant_new ("(sims)", "proc", 3, nullptr));
  std::vector<guint8> both = first;
  both.insert (both.end (), second.begin (), second.end ());

  /* Byte by byte: nothing shows before a frame is whole. */
  gchar    *name = nullptr;
  GVariant *payload = nullptr;
  int       seen = 0;
  for (guint8 byte : both)
    {
      reader.feed (&byte, 1);
      GError *error = nullptr;
      auto    status = reader.next (&name, &payload, &error);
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
  Direction   direction;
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
      GVariant*good = g_variant_ref_sink (
      g_variant_new ("(sv)", "ab", g_variant_new_string ("c")));
      std::vector<guint8>body ((const guint8 *) g_variant_get_data (good),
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

void
test_encode_too_large ()
{
  /* Just over the limit once framed: refused before a byte is written. */
  std::string text (vesk_wire::MAX_FRAME, 'x');
  int         pair[2];
  g_assert_cmpint (socketpair (AF_UNIX, SOCK_STREAM, 0, pair), ==, 0);
  GError *error = nullptr;
  g_assert_false (vesk_wire::send_message (pair[0], "progress-init",
                                           g_variant_new_string (text.c_str ()), &error));
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_TOO_LARGE);
  g_assert_nonnull (strstr (error->message, "\"progress-init\""));
  g_clear_error (&error);
  char byte;
  g_assert_cmpint (recv (pair[1], &byte, 1, MSG_DONTWAIT), ==, -1);

  /* The largest payload that fits still goes, and reads back. */
  GVariant *probe = g_variant_ref_sink (g_variant_new ("(sv)", "progress-init",
                                                       g_variant_new_string ("")));
  gsize     overhead = g_variant_get_size (probe);
  g_variant_unref (probe);
  std::string fits (vesk_wire::MAX_FRAME - overhead - 8, 'y');
  GBytes     *frame = vesk_wire::encode ("progress-init", g_variant_new_string (fits.c_str ()),
                                         &error);
  g_assert_no_error (error);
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
  close (pair[0]);
  close (pair[1]);
}

struct ClipCase
{
  const char     *path;
  vesk_wire::Area selection;
  vesk_wire::Area expected; /* of a 100x50 drawable */
};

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

void
test_run_round_trip ()
{
  vesk_wire::Run run;
  run.procedure = "plug-in-test";
  run.run_mode = 0;
  run.arguments = g_variant_ref_sink (g_variant_new_parsed ("{'text': <'hi'>}"));
  run.image_id = 1;
  run.has_selection = true;
  run.selection = { -5, 2, 30, 40 };
  run.drawables.push_back ({ 2, 64, 32, 4, 5 });
  run.drawables.push_back ({ 3, 1, 1, 6, 7 });

  GVariant *payload = g_variant_ref_sink (vesk_wire::run_message_new (run));
  g_assert_cmpstr (g_variant_get_type_string (payload), ==, VESK_WIRE_RUN_TYPE);
  g_assert_cmpstr (vesk_wire::payload_type ("run", Direction::TO_PLUG_IN), ==,
                   VESK_WIRE_RUN_TYPE);

  vesk_wire::Run back;
  GError        *error = nullptr;
  g_assert_true (vesk_wire::run_message_parse (payload, &back, &error));
  g_assert_no_error (error);
  g_assert_cmpstr (back.procedure.c_str (), ==, "plug-in-test");
  g_assert_cmpint (back.run_mode, ==, 0);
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
      g_assert_no_error (error);
      g_assert_true (sound);
      /* Described again, it is the same description. */
      GVariant *again = g_variant_ref_sink (vesk_wire::argument_describe (argument));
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

void
test_shared_memory_sealed ()
{
  const gsize size = vesk_wire::drawable_byte_size (16, 8);
  g_assert_cmpuint (size, ==, 16 * 8 * 4);
  GError *error = nullptr;
  int     fd = vesk_wire::shared_memory_new ("test", &error);
  g_assert_no_error (error);
  g_assert_cmpint (fd, >=, 0);
  /* Unsealed memory is not for mapping. */
  g_assert_true (ftruncate (fd, static_cast<off_t> (size)) == 0);
  g_assert_false (vesk_wire::shared_memory_check (fd, size, &error));
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_SHARED_MEMORY);
  g_clear_error (&error);

  g_assert_true (vesk_wire::shared_memory_seal (fd, size, &error));
  g_assert_no_error (error);
  g_assert_true (vesk_wire::shared_memory_check (fd, size, &error));
  g_assert_no_error (error);
  /* Whoever holds the descriptor now, its size stays. */
  g_assert_cmpint (ftruncate (fd, 0), ==, -1);
  g_assert_cmpint (ftruncate (fd, static_cast<off_t> (size * 2)), ==, -1);
  g_assert_cmpint (fcntl (fd, F_ADD_SEALS, F_SEAL_WRITE), ==, -1);
  /* Larger than it is: refused. */
  g_assert_false (vesk_wire::shared_memory_check (fd, size + 1, &error));
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_SHARED_MEMORY);
  g_clear_error (&error);
  close (fd);
}

/* What a plug-in holding the descriptor could do before the host seals. */
struct TamperCase
{
  const char *path;
  int         seals; /* added by the peer first */
};

const TamperCase tamper_cases[] = {
  { "/host/wire/shared-memory/peer-sealed-seal", F_SEAL_SEAL },
  { "/host/wire/shared-memory/peer-sealed-write", F_SEAL_WRITE },
  { "/host/wire/shared-memory/peer-sealed-grow", F_SEAL_GROW },
};

void
test_shared_memory_tampered (gconstpointer data)
{
  auto   *tamper = static_cast<const TamperCase *> (data);
  GError *error = nullptr;
  int     fd = vesk_wire::shared_memory_new ("test", &error);
  g_assert_no_error (error);
  g_assert_cmpint (fcntl (fd, F_ADD_SEALS, tamper->seals), ==, 0);
  g_assert_false (vesk_wire::shared_memory_seal (fd, 4096, &error));
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_TAMPERED);
  g_clear_error (&error);
  close (fd);
}

void
test_shared_memory_not_a_file ()
{
  int pipe_fds[2];
  g_assert_cmpint (pipe (pipe_fds), ==, 0);
  GError *error = nullptr;
  for (int fd : { pipe_fds[0], -1 })
    {
      g_assert_false (vesk_wire::shared_memory_check (fd, 4, &error));
      g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_SHARED_MEMORY);
      g_clear_error (&error);
    }
  close (pipe_fds[0]);
  close (pipe_fds[1]);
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
  g_test_add_func ("/host/wire/encode/too-large", test_encode_too_large);
  for (const ClipCase &clip : clip_cases)
    g_test_add_data_func (clip.path, &clip, test_clip);
  g_test_add_func ("/host/wire/run/round-trip", test_run_round_trip);
  for (const BadRunCase &bad : bad_run_cases)
    g_test_add_data_func (bad.path, &bad, test_bad_run);
  for (const ArgumentCase &check : argument_cases)
    g_test_add_data_func (check.path, &check, test_argument);
  g_test_add_func ("/host/wire/argument/format-double", test_format_double);
  g_test_add_func ("/host/wire/shared-memory/sealed", test_shared_memory_sealed);
  for (const TamperCase &tamper : tamper_cases)
    g_test_add_data_func (tamper.path, &tamper, test_shared_memory_tampered);
  g_test_add_func ("/host/wire/shared-memory/not-a-file", test_shared_memory_not_a_file);
  return g_test_run ();
}

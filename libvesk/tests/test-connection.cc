/* The plug-in library's connection and shared memory end to end: a host
 * made of the protocol module starts the test plug-in, hears its
 * procedures, runs its image procedure on a drawable and answers its
 * calls, as a host on this system does. */
#include "test-connection.h"
#include "veskwire.h"
#include "veskwiredrawable.h"
#include "veskwirerun.h"

#include <cstring>
#include <string>

namespace {

std::string plug_in_program;

struct Host
{
  vesk_wire::Channel channel;
  vesk_wire::Reader  reader{ vesk_wire::Direction::TO_HOST };

  explicit Host (vesk_wire::Native end) : channel (end) {}

  /* The next message; false at the end of the stream. */
  bool next (gchar **name, GVariant **payload)
  {
    for (;;)
      {
        GError *error = nullptr;
        auto    status = reader.next (name, payload, &error);
        g_assert_no_error (error);
        if (status == vesk_wire::Reader::Status::MESSAGE)
          return true;
        guint8 buffer[65536];
        gsize  got = 0;
        auto   received = channel.receive (buffer, sizeof buffer, &got, true, &error);
        g_assert_no_error (error);
        if (received == vesk_wire::Channel::Status::END)
          return false;
        g_assert_true (received == vesk_wire::Channel::Status::DATA);
        reader.feed (buffer, got);
      }
  }

  void send (const char *name, GVariant *payload)
  {
    GError *error = nullptr;
    g_assert_true (vesk_wire::send_message (channel, name, payload, &error));
    g_assert_no_error (error);
  }
};

void
test_image_run ()
{
  const int   width = 4, height = 2;
  const gsize size = vesk_wire::drawable_byte_size (width, height);
  GError     *error = nullptr;

  vesk_wire::SharedBlock pixels, shadow;
  g_assert_true (pixels.create ("test-pixels", &error) && shadow.create ("test-shadow", &error));
  StartedPlugIn started =
    start_plug_in (plug_in_program, pixels.spawn_handle (), shadow.spawn_handle ());
  Host host (started.host_end);

  gchar    *name = nullptr;
  GVariant *payload = nullptr;
  g_assert_true (host.next (&name, &payload));
  g_assert_cmpstr (name, ==, "procedures");
  bool listed = false;
  for (gsize i = 0; i < g_variant_n_children (payload); i++)
    {
      const char *procedure = nullptr;
      g_variant_get_child (payload, i, "(&s@i@ms@as@ms@i@ms@ms@ms@ms@ms@ms@ms@a" VESK_WIRE_PROC_ARGUMENT_TYPE ")",
                           &procedure, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      listed = listed || g_str_equal (procedure, "test-image");
    }
  g_assert_true (listed);
  g_clear_pointer (&name, g_free);
  g_clear_pointer (&payload, g_variant_unref);

  g_assert_true (pixels.allocate (size, &error) && shadow.allocate (size, &error));
  g_assert_no_error (error);
  for (gsize i = 0; i < size; i++)
    pixels.data ()[i] = static_cast<guint8> (i % 4 == 3 ? 200 : i * 9);
  vesk_wire::Run run;
  run.procedure = "test-image";
  run.run_mode = 1;
  GVariantDict arguments;
  g_variant_dict_init (&arguments, nullptr);
  g_variant_dict_insert (&arguments, "merge", "s", "yes");
  run.arguments = g_variant_ref_sink (g_variant_dict_end (&arguments));
  run.image_id = 1;
  gint32 pixels_value = 0, shadow_value = 0;
  g_assert_true (pixels.handle_for_plug_in (started.process, 4, &pixels_value, &error));
  g_assert_true (shadow.handle_for_plug_in (started.process, 5, &shadow_value, &error));
  g_assert_no_error (error);
  run.drawables.push_back ({ 7, width, height, pixels_value, shadow_value });
  host.send ("run", vesk_wire::run_message_new (run));

  /* Every call is answered yes; a merge copies the shadow over the pixels. */
  gint status = -1;
  int  merges = 0;
  while (host.next (&name, &payload))
    {
      if (g_str_equal (name, "result"))
        g_variant_get (payload, "(&sims)", nullptr, &status, nullptr);
      else
        {
          if (g_str_equal (name, "merge-shadow"))
            {
              std::memcpy (pixels.data (), shadow.data (), size);
              merges++;
            }
          host.send ("reply", g_variant_new_variant (g_variant_new_boolean (TRUE)));
        }
      g_clear_pointer (&name, g_free);
      g_clear_pointer (&payload, g_variant_unref);
    }
  g_assert_cmpint (status, ==, 3);
  g_assert_cmpint (merges, ==, 1);
  g_assert_cmpint (wait_plug_in (started.process), ==, 0);
  for (gsize i = 0; i < size; i++)
    {
      guint8 before = static_cast<guint8> (i % 4 == 3 ? 200 : i * 9);
      g_assert_cmpuint (pixels.data ()[i], ==, i % 4 == 3 ? before : 255 - before);
    }
}

/* A host that sends no run: the plug-in quits when told, in order. */
void
test_quit ()
{
  StartedPlugIn started = start_plug_in (plug_in_program, vesk_wire::NO_HANDLE,
                                         vesk_wire::NO_HANDLE);
  Host          host (started.host_end);
  gchar        *name = nullptr;
  GVariant     *payload = nullptr;
  g_assert_true (host.next (&name, &payload));
  g_assert_cmpstr (name, ==, "procedures");
  g_free (name);
  g_variant_unref (payload);
  host.send ("quit", g_variant_new ("()"));
  g_assert_false (host.next (&name, &payload));
  g_assert_cmpint (wait_plug_in (started.process), ==, 0);
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  plug_in_program = program_beside (argv[0], "vesk-test-plug-in");
  g_test_add_func ("/host/connection/image-run", test_image_run);
  g_test_add_func ("/host/connection/quit", test_quit);
  return g_test_run ();
}

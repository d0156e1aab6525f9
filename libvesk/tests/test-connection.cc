/* The plug-in library's connection and shared memory end to end: a host
 * made of the protocol module starts the test plug-in, hears its
 * procedures, runs its image procedure on a drawable and answers its
 * calls, as a host on this system does; the hostile plug-in attacks the
 * drawable's memory on the way, and the host's pixels come out whole. */
#include "test-connection.h"
#include "veskwire.h"
#include "veskwiredrawable.h"
#include "veskwirerun.h"

#include <cstring>
#include <string>

namespace {

std::string plug_in_program, hostile_program;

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

struct ImageRun
{
  const char  *path;
  std::string *program;
  const char  *procedure;
  const char  *argument, *value;
};

/* The plug-in inverts into the shadow and merges it once, whatever else
 * it tries on the way. */
const ImageRun image_runs[] = {
  { "/host/connection/image-run", &plug_in_program, "test-image", "merge", "yes" },
  { "/host/connection/tampered-pixels", &hostile_program, "hostile-truncate", "memory", "pixels" },
  { "/host/connection/tampered-shadow", &hostile_program, "hostile-truncate", "memory", "shadow" },
};

void
test_image_run (gconstpointer data)
{
  auto       *c = static_cast<const ImageRun *> (data);
  const int   width = 4, height = 2;
  const gsize size = vesk_wire::drawable_byte_size (width, height);
  GError     *error = nullptr;

  vesk_wire::SharedBlock pixels, shadow;
  g_assert_true (pixels.create ("test-pixels", &error) && shadow.create ("test-shadow", &error));
  StartedPlugIn started =
    start_plug_in (*c->program, pixels.spawn_handle (), shadow.spawn_handle ());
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
      listed = listed || g_str_equal (procedure, c->procedure);
    }
  g_assert_true (listed);
  g_clear_pointer (&name, g_free);
  g_clear_pointer (&payload, g_variant_unref);

  g_assert_true (pixels.allocate (size, &error) && shadow.allocate (size, &error));
  g_assert_no_error (error);
  for (gsize i = 0; i < size; i++)
    pixels.data ()[i] = static_cast<guint8> (i % 4 == 3 ? 200 : i * 9);
  vesk_wire::Run run;
  run.procedure = c->procedure;
  run.run_mode = 1;
  GVariantDict arguments;
  g_variant_dict_init (&arguments, nullptr);
  g_variant_dict_insert (&arguments, c->argument, "s", c->value);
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

/* The hostile plug-in's lingering child: the plug-in ends at once with
 * status 1, and the connection stays open while the child holds it. */
void
test_child_holds_connection ()
{
  g_setenv ("HOSTILE_LEAVE_CHILD", "1", TRUE);
  StartedPlugIn started = start_plug_in (hostile_program, vesk_wire::NO_HANDLE,
                                         vesk_wire::NO_HANDLE);
  g_unsetenv ("HOSTILE_LEAVE_CHILD");
  auto *host = new Host (started.host_end);
  g_assert_cmpint (wait_plug_in (started.process), ==, 1);
  guint8  byte;
  gsize   got = 0;
  GError *error = nullptr;
  g_assert_true (host->channel.receive (&byte, 1, &got, false, &error) ==
                 vesk_wire::Channel::Status::NOTHING);
  g_assert_no_error (error);
  /* Closing the host's end lets the child go. */
  delete host;
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  plug_in_program = program_beside (argv[0], "vesk-test-plug-in");
  hostile_program = program_beside (argv[0], "vesk-hostile-plug-in");
  for (const ImageRun &run : image_runs)
    g_test_add_data_func (run.path, &run, test_image_run);
  g_test_add_func ("/host/connection/quit", test_quit);
  g_test_add_func ("/host/connection/child-holds-connection", test_child_holds_connection);
  return g_test_run ();
}

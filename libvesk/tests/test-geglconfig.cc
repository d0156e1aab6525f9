/* The host's GEGL settings on the plug-in's side: usable values reach
 * GEGL, unusable ones get a warning and leave GEGL as it was, and what the
 * user set in GEGL's own variables wins. */
#include "veskgeglconfig.h"
#include "vesk-test-cases.h"

#include <gegl.h>
#include <glib/gstdio.h>

namespace {

const char *const VARIABLES[] = { "GEGL_THREADS", "GEGL_CACHE_SIZE", "GEGL_SWAP",
                                  "GEGL_SWAP_COMPRESSION" };

struct Seen
{
  gint    threads = 0;
  guint64 cache = 0;
  gchar  *swap = nullptr;
  gchar  *compression = nullptr;

  Seen ()
  {
    g_object_get (gegl_config (), "threads", &threads, "tile-cache-size", &cache, "swap", &swap,
                  "swap-compression", &compression, nullptr);
  }

  ~Seen ()
  {
    g_free (swap);
    g_free (compression);
  }

  Seen (const Seen &) = delete;
  Seen &operator= (const Seen &) = delete;
};

GVariant *
settings (const char *text)
{
  return g_variant_ref_sink (g_variant_new_parsed (text));
}

void
test_applied ()
{
  g_autofree gchar *directory = g_dir_make_tmp ("gegl-settings-XXXXXX", nullptr);
  g_assert_nonnull (directory);
  g_autoptr (GVariant) path = g_variant_ref_sink (g_variant_new_string (directory));
  g_autofree gchar *quoted = g_variant_print (path, FALSE);
  g_autofree gchar *text = g_strdup_printf (
    "{'threads': <3>, 'tile-cache-size': <uint64 %" G_GUINT64_FORMAT ">, 'swap': <%s>, "
    "'swap-compression': <'zlib'>, 'something-else': <'ignored'>}",
    static_cast<guint64> (64) << 20, quoted);
  g_autoptr (GVariant) given = settings (text);
  _vesk_gegl_apply_settings (given);

  Seen seen;
  g_assert_cmpint (seen.threads, ==, 3);
  g_assert_cmpuint (seen.cache, ==, static_cast<guint64> (64) << 20);
  g_assert_cmpstr (seen.swap, ==, directory);
  g_assert_cmpstr (seen.compression, ==, "zlib");
  g_rmdir (directory);
}

struct Unusable
{
  const char *path;
  const char *given; /* the settings, with @FILE@ for a file that is not a directory, quoted */
  const char *warning;
};

const Unusable UNUSABLE[] = {
  { "threads-none", "{'threads': <0>}", "*threads=0 is not usable (not 1 to 64)*" },
  { "threads-too-many", "{'threads': <65>}", "*threads=65 is not usable (not 1 to 64)*" },
  { "threads-text", "{'threads': <'4'>}", "*threads='4' is not usable (of type s instead of i)*" },
  { "cache-small", "{'tile-cache-size': <uint64 1048576>}", "*tile-cache-size=* (less than 16 MiB)*" },
  { "cache-huge", "{'tile-cache-size': <uint64 4611686018427387904>}",
    "*tile-cache-size=* (more than the machine's memory)*" },
  { "swap-relative", "{'swap': <'cache/swap'>}", "*swap='cache/swap' is not usable (not an absolute path)*" },
  { "swap-not-canonical", "{'swap': <'/usr/../usr'>}", "*(not a canonical path)*" },
  { "swap-file", "{'swap': <@FILE@>}", "*(not a directory)*" },
  { "compression-unknown", "{'swap-compression': <'lz4'>}",
    "*swap-compression='lz4' is not usable (not a compression GEGL knows)*" },
};

void
test_unusable (gconstpointer data)
{
  auto             *c = static_cast<const Unusable *> (data);
  g_autofree gchar *file = nullptr;
  int               fd = g_file_open_tmp ("gegl-settings-XXXXXX", &file, nullptr);
  g_assert_cmpint (fd, >=, 0);
  close (fd);
  /* A Windows path's backslashes are escapes in the text form. */
  g_autoptr (GVariant) file_value = g_variant_ref_sink (g_variant_new_string (file));
  g_autofree gchar *quoted = g_variant_print (file_value, FALSE);
  g_autoptr (GString) text = g_string_new (c->given);
  g_string_replace (text, "@FILE@", quoted, 0);
  g_autoptr (GVariant) given = settings (text->str);

  Seen before;
  g_test_expect_message ("LibVesk", G_LOG_LEVEL_WARNING, c->warning);
  _vesk_gegl_apply_settings (given);
  g_test_assert_expected_messages ();
  Seen after;
  g_assert_cmpint (after.threads, ==, before.threads);
  g_assert_cmpuint (after.cache, ==, before.cache);
  g_assert_cmpstr (after.swap, ==, before.swap);
  g_assert_cmpstr (after.compression, ==, before.compression);
  g_unlink (file);
}

/* Run in a process of its own, whose user set GEGL_THREADS=2 and
 * GEGL_SWAP_COMPRESSION=nop (see main): the host's values for those are not applied
 * (an unusable one not even looked at), the others are. */
void
test_user_wins_subprocess ()
{
  g_autoptr (GVariant) given = settings (
    "{'threads': <5>, 'swap-compression': <'no such thing'>, 'tile-cache-size': <uint64 33554432>}");
  _vesk_gegl_apply_settings (given);
  Seen seen;
  g_assert_cmpint (seen.threads, ==, 2);
  g_assert_cmpstr (seen.compression, ==, "nop");
  g_assert_cmpuint (seen.cache, ==, 33554432);
}

void
test_user_wins ()
{
  g_test_trap_subprocess ("/gegl-settings/user-wins/subprocess", 0,
                          static_cast<GTestSubprocessFlags> (0));
  g_test_trap_assert_passed ();
  g_test_trap_assert_stderr_unmatched ("*WARNING*");
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  /* The cases choose what the user set, before GEGL reads it. */
  for (const char *variable : VARIABLES)
    g_unsetenv (variable);
  if (g_test_subprocess ())
    {
      g_setenv ("GEGL_THREADS", "2", TRUE);
      g_setenv ("GEGL_SWAP_COMPRESSION", "nop", TRUE);
    }
  gegl_init (nullptr, nullptr);

  g_test_add_func ("/gegl-settings/applied", test_applied);
  vesk_test_add_cases ("/gegl-settings/unusable", UNUSABLE, test_unusable);
  g_test_add_func ("/gegl-settings/user-wins", test_user_wins);
  g_test_add_func ("/gegl-settings/user-wins/subprocess", test_user_wins_subprocess);

  int status = g_test_run ();
  gegl_exit ();
  return status;
}

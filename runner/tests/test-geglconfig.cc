/* The GEGL settings the runner chooses for a machine, and the swap
 * directory it makes for them. */
#include "geglconfig.h"
#include "vesk-test-cases.h"

#include <glib/gstdio.h>

#include <sys/stat.h>

namespace {

constexpr guint64 MIB = 1024 * 1024;
constexpr guint64 GIB = 1024 * MIB;

struct Machine
{
  const char *path;
  int         processors;
  guint64     memory;
  int         threads;
  guint64     tile_cache_size;
};

const Machine MACHINES[] = {
  { "small", 1, 512 * MIB, 1, 128 * MIB },
  { "laptop", 8, 16 * GIB, 8, 1 * GIB },
  { "middle", 4, 4 * GIB, 4, 512 * MIB },
  { "large", 128, 512 * GIB, 64, 1 * GIB },
  { "no-count", 0, 0, 1, 128 * MIB },
};

void
test_machine (gconstpointer data)
{
  auto        *machine = static_cast<const Machine *> (data);
  GeglSettings settings = gegl_settings_choose (machine->processors, machine->memory, nullptr);
  g_assert_cmpint (settings.threads, ==, machine->threads);
  g_assert_cmpuint (settings.tile_cache_size, ==, machine->tile_cache_size);
  g_assert_cmpstr (settings.swap_compression.c_str (), ==, "fast");
  g_assert_true (settings.swap.empty ());

  g_autoptr (GVariant) message = g_variant_ref_sink (gegl_settings_to_variant (settings));
  gint32  threads = 0;
  guint64 cache = 0;
  g_assert_true (g_variant_lookup (message, "threads", "i", &threads));
  g_assert_true (g_variant_lookup (message, "tile-cache-size", "t", &cache));
  g_assert_cmpint (threads, ==, machine->threads);
  g_assert_cmpuint (cache, ==, machine->tile_cache_size);
  /* No swap directory: none is sent, and GEGL keeps its own. */
  g_assert_false (g_variant_lookup (message, "swap", "s", nullptr));
}

/* Made below the cache directory, private to the user, given
 * canonical; left out when it cannot be made. */
void
test_swap_directory ()
{
  g_autofree gchar *cache = g_dir_make_tmp ("runner-cache-XXXXXX", nullptr);
  g_assert_nonnull (cache);
  g_autofree gchar *given = g_strconcat (cache, "/./", nullptr);
  GeglSettings      settings = gegl_settings_choose (2, 2 * GIB, given);
  g_autofree gchar *want = g_build_filename (cache, "vesk", "3.2", "swap", nullptr);
  g_assert_cmpstr (settings.swap.c_str (), ==, want);
  GStatBuf info;
  g_assert_cmpint (g_stat (want, &info), ==, 0);
  g_assert_true (S_ISDIR (info.st_mode));
#ifndef G_OS_WIN32
  /* Windows keeps who may enter in ACLs, which the profile's directories
   * pass on; modes there only say read-only or not. */
  g_assert_cmpint (info.st_mode & 0777, ==, 0700);
#endif

  g_autoptr (GVariant) message = g_variant_ref_sink (gegl_settings_to_variant (settings));
  const gchar *swap = nullptr;
  g_assert_true (g_variant_lookup (message, "swap", "&s", &swap));
  g_assert_cmpstr (swap, ==, want);

  /* A file where the directory would be. */
  g_autofree gchar *blocked = g_build_filename (cache, "blocked", nullptr);
  g_assert_true (g_file_set_contents (blocked, "", 0, nullptr));
  g_assert_true (gegl_settings_choose (2, 2 * GIB, blocked).swap.empty ());
  g_assert_true (gegl_settings_choose (2, 2 * GIB, "relative/cache").swap.empty ());

  g_unlink (blocked);
  for (const char *part : { "vesk/3.2/swap", "vesk/3.2", "vesk", "" })
    {
      g_autofree gchar *path = g_build_filename (cache, part, nullptr);
      g_rmdir (path);
    }
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  vesk_test_add_cases ("/gegl-settings/machine", MACHINES, test_machine);
  g_test_add_func ("/gegl-settings/swap-directory", test_swap_directory);
  return g_test_run ();
}

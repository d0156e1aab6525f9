/*
 * Derives GEGL's thread count, tile cache size and swap directory from the machine's processors,
 * memory and user cache path, and packs them into a variant dictionary. The choice takes its
 * inputs as parameters, while a thin wrapper supplies the real machine's values. A swap directory
 * that fails a check becomes an empty string, which packing then leaves out.
 */
#include "geglconfig.h"

#include "veskwiremachine.h"

#include <glib/gstdio.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int     MAX_THREADS = 64;
constexpr guint64 MIB = 1024 * 1024;
constexpr guint64 MIN_TILE_CACHE = 128 * MIB;
constexpr guint64 MAX_TILE_CACHE = 1024 * MIB;

/* The user's own directory below cache_dir; empty when it cannot be made
 * or is not the user's own. */
std::string
swap_directory (const char *cache_dir)
{
  if (cache_dir == nullptr || !g_path_is_absolute (cache_dir))
    return {};
  g_autofree gchar *path = g_build_filename (cache_dir, "vesk", "3.2", "swap", nullptr);
  g_autofree gchar *canonical = g_canonicalize_filename (path, nullptr);
  // An existing directory also counts as success and keeps its old mode, since 0700 applies only
  // to directories made here; hence the checks that follow.
  if (g_mkdir_with_parents (canonical, 0700) != 0)
    return {};
  GStatBuf info;
  // lstat does not follow a symbolic link in the last component, so a link named swap is refused
  // even when it leads to a directory.
  if (g_lstat (canonical, &info) != 0 || !S_ISDIR (info.st_mode))
    return {};
#ifndef G_OS_WIN32
  /* Windows gives a directory below the user's profile the user's ACL. */
  if (info.st_uid != getuid ())
    return {};
#endif
  /* Swapped tiles are the user's pixels. */
  if ((info.st_mode & 077) != 0 && g_chmod (canonical, 0700) != 0)
    return {};
  return canonical;
}

} // namespace

GeglSettings
gegl_settings_choose (int processors, guint64 memory, const char *cache_dir)
{
  GeglSettings settings;
  settings.threads = CLAMP (processors, 1, MAX_THREADS);
  // 4 GiB of memory gives 512 MiB; 16 GiB would give 2 GiB and is cut to 1 GiB; a memory of 0
  // gives the 128 MiB minimum.
  settings.tile_cache_size = CLAMP (memory / 8, MIN_TILE_CACHE, MAX_TILE_CACHE);
  settings.swap = swap_directory (cache_dir);
  settings.swap_compression = "fast";
  return settings;
}

GeglSettings
gegl_settings_for_this_machine ()
{
  return gegl_settings_choose (vesk_wire::usable_processors (), vesk_wire::physical_memory (),
                               g_get_user_cache_dir ());
}

GVariant *
gegl_settings_to_variant (const GeglSettings &settings)
{
  GVariantBuilder builder;
  g_variant_builder_init (&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add (&builder, "{sv}", "threads", g_variant_new_int32 (settings.threads));
  g_variant_builder_add (&builder, "{sv}", "tile-cache-size",
                         g_variant_new_uint64 (settings.tile_cache_size));
  if (!settings.swap.empty ())
    g_variant_builder_add (&builder, "{sv}", "swap",
                           g_variant_new_string (settings.swap.c_str ()));
  g_variant_builder_add (&builder, "{sv}", "swap-compression",
                         g_variant_new_string (settings.swap_compression.c_str ()));
  return g_variant_builder_end (&builder);
}

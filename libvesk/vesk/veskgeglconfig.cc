#include "veskgeglconfig.h"

#include "veskwiremachine.h"

#include <gegl.h>

#include <cstring>
#include <string>

namespace {

constexpr gint    MAX_THREADS = 64; /* GEGL's own limit */
constexpr guint64 MIN_TILE_CACHE = 16 * 1024 * 1024;

/* The drawables' pixels, and the format GEGL's colour operations (its
 * invert among them) work in.  Only that one: babl's table for a
 * conversion takes 256 MiB, and it builds one for each conversion that
 * runs, needed by the plug-in or not. */
constexpr const char *DRAWABLE_FORMAT = "R'G'B'A u8";
constexpr const char *WORK_FORMATS[] = { "RGBA float" };

const char *const COMPRESSIONS[] = { "fast", "balanced", "best", "nop", "rle1", "rle2",
                                     "rle4", "rle8", "zlib", "zlib1", "zlib2", "zlib3",
                                     "zlib4", "zlib5", "zlib6", "zlib7", "zlib8", "zlib9" };

/* Unknown memory limits nothing. */
guint64
physical_memory ()
{
  guint64 memory = vesk_wire::physical_memory ();
  return memory > 0 ? memory : G_MAXUINT64;
}

/* NULL when value is usable, else why not (a static text). */
const char *
threads_unusable (GVariant *value)
{
  gint32 threads = g_variant_get_int32 (value);
  return threads >= 1 && threads <= MAX_THREADS ? nullptr : "not 1 to 64";
}

const char *
tile_cache_unusable (GVariant *value)
{
  guint64 size = g_variant_get_uint64 (value);
  if (size < MIN_TILE_CACHE)
    return "less than 16 MiB";
  if (size > physical_memory ())
    return "more than the machine's memory";
  return nullptr;
}

const char *
swap_unusable (GVariant *value)
{
  const gchar *path = g_variant_get_string (value, nullptr);
  if (!g_path_is_absolute (path))
    return "not an absolute path";
  g_autofree gchar *canonical = g_canonicalize_filename (path, nullptr);
  if (strcmp (canonical, path) != 0)
    return "not a canonical path";
  if (!g_file_test (path, G_FILE_TEST_IS_DIR))
    return "not a directory";
  return nullptr;
}

const char *
compression_unusable (GVariant *value)
{
  const gchar *name = g_variant_get_string (value, nullptr);
  for (const char *known : COMPRESSIONS)
    if (strcmp (known, name) == 0)
      return nullptr;
  return "not a compression GEGL knows";
}

struct Setting
{
  const char *key;      /* in the host's settings, and GEGL's property */
  const char *variable; /* the user's, which wins */
  const char *type;
  const char *(*unusable) (GVariant *value);
};

const Setting SETTINGS[] = {
  { "threads", "GEGL_THREADS", "i", threads_unusable },
  { "tile-cache-size", "GEGL_CACHE_SIZE", "t", tile_cache_unusable },
  { "swap", "GEGL_SWAP", "s", swap_unusable },
  { "swap-compression", "GEGL_SWAP_COMPRESSION", "s", compression_unusable },
};

void
apply (const Setting &setting, GVariant *value)
{
  GObject *config = G_OBJECT (gegl_config ());
  if (g_str_equal (setting.type, "i"))
    g_object_set (config, setting.key, g_variant_get_int32 (value), nullptr);
  else if (g_str_equal (setting.type, "t"))
    g_object_set (config, setting.key, g_variant_get_uint64 (value), nullptr);
  else
    g_object_set (config, setting.key, g_variant_get_string (value, nullptr), nullptr);
}

/* A few pixels of each conversion from the drawables' format: babl builds
 * its table for one the first time it runs. */
void
warm_conversions ()
{
  constexpr int PIXELS = 256;
  guint8        source[PIXELS * 4];
  float         target[PIXELS * 4];
  for (int i = 0; i < PIXELS * 4; i++)
    source[i] = static_cast<guint8> (i * 7);
  const Babl *from = babl_format (DRAWABLE_FORMAT);
  for (const char *format : WORK_FORMATS)
    babl_process (babl_fish (from, babl_format (format)), source, target, PIXELS);
}

} // namespace

void
_vesk_gegl_apply_settings (GVariant *settings)
{
  g_return_if_fail (settings == NULL ||
                    g_variant_is_of_type (settings, G_VARIANT_TYPE_VARDICT));

  if (settings == nullptr)
    return;
  for (const Setting &setting : SETTINGS)
    {
      g_autoptr (GVariant) value = g_variant_lookup_value (settings, setting.key, nullptr);
      if (value == nullptr || g_getenv (setting.variable) != nullptr)
        continue;
      g_autofree gchar *shown = g_variant_print (value, FALSE);
      const char       *why = nullptr;
      std::string       wrong_type;
      if (!g_variant_is_of_type (value, G_VARIANT_TYPE (setting.type)))
        {
          wrong_type = std::string ("of type ") + g_variant_get_type_string (value) +
                       " instead of " + setting.type;
          why = wrong_type.c_str ();
        }
      else
        why = setting.unusable (value);
      if (why != nullptr)
        {
          g_warning ("the host's GEGL setting %s=%s is not usable (%s); GEGL keeps its own",
                     setting.key, shown, why);
          continue;
        }
      apply (setting, value);
    }
}

void
_vesk_gegl_start (GVariant *settings)
{
  g_return_if_fail (settings == NULL ||
                    g_variant_is_of_type (settings, G_VARIANT_TYPE_VARDICT));

  gegl_init (nullptr, nullptr);
  _vesk_gegl_apply_settings (settings);
  warm_conversions ();
}

/* The GEGL settings the runner gives its plug-ins, as a host chooses them
 * for the machine it runs on; they travel in the "prepare" message. */
#pragma once

#include <glib.h>

#include <string>

struct GeglSettings
{
  int         threads = 1;
  guint64     tile_cache_size = 0; /* bytes */
  std::string swap;                /* a directory; empty: none given */
  std::string swap_compression;
};

/* One thread per processor, at most 64; an eighth of the memory for the
 * tile cache, from 128 MiB to 1 GiB; swap in CACHE_DIR/vesk/3.2/swap,
 * made private to the user, left out when it cannot be made; fast
 * compression. */
GeglSettings gegl_settings_choose (int processors, guint64 memory, const char *cache_dir);
/* For this machine and user. */
GeglSettings gegl_settings_for_this_machine ();
/* As the message's a{sv}, floating. */
GVariant *gegl_settings_to_variant (const GeglSettings &settings);

/* The host's settings of GEGL for its plug-ins, as the plug-in side takes
 * them: a dictionary (a{sv}) of
 *
 *   "threads"           i  worker threads, 1 to 64
 *   "tile-cache-size"   t  bytes of tiles GEGL keeps in memory, at least
 *                          16 MiB and at most the machine's memory
 *   "swap"              s  the directory GEGL may swap tiles to: an
 *                          absolute, canonical path of a directory
 *   "swap-compression"  s  how swapped tiles are compressed: "fast",
 *                          "balanced", "best", "nop", "rle1" to "rle8",
 *                          "zlib", "zlib1" to "zlib9"
 *
 * Each is applied unless the user set GEGL's own variable for it
 * (GEGL_THREADS, GEGL_CACHE_SIZE, GEGL_SWAP, GEGL_SWAP_COMPRESSION); a
 * value that is not usable gets a warning and GEGL keeps its own; keys of
 * no meaning here are left alone.
 *
 * Shared by libvesk and the benchmark that does a plug-in's work in one
 * process, so that both run GEGL alike. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* Starts GEGL, applies settings (nullable: GEGL's defaults) and has babl
 * build its lookup tables for the drawables' pixels once, on this thread,
 * before GEGL's workers need them: each worker would otherwise build the
 * same table at the same moment. */
void _vesk_gegl_start (GVariant *settings);

/* The settings part of _vesk_gegl_start, with GEGL started. */
void _vesk_gegl_apply_settings (GVariant *settings);

G_END_DECLS

/* A GEGL tile backend over pixels that live in memory of their own (a
 * drawable's shared mapping): GEGL works in that memory, with no copy in
 * its tile cache and nothing of it in its swap.
 *
 * A tile is a band of whole rows (a multiple of VESK_TILE_ROW_STEP rows
 * of about VESK_TILE_BYTES or more, or the whole drawable when it is
 * lower), so that a tile is a stretch of the memory itself; only the last
 * band, when the rows do not fill it, is a copy.  A tile that GEGL copied (to write to it while
 * another buffer shares it) and that last band reach the memory when
 * GEGL stores them: when the buffer is flushed, when the cache lets them
 * go, and when the buffer is released.  Everything else is written in
 * place. */
#pragma once

#include <gegl.h>

G_BEGIN_DECLS

/* GEGL's tile header declares its functions without C linkage. */
#include <gegl-buffer-backend.h>

/* About this many bytes to a tile, in bands of a multiple of this many
 * rows (GEGL's own tile height). */
#define VESK_TILE_BYTES    (256 * 1024)
#define VESK_TILE_ROW_STEP 64

/* Rows of a tile of a drawable width pixels wide, at bytes_per_pixel. */
gint _vesk_tile_rows (gint width,
                      gint bytes_per_pixel);

/* A new buffer over width x height pixels of format at pixels, rows
 * without padding, tiles of rows_per_tile rows (0: _vesk_tile_rows).  The
 * buffer holds a reference to owner (nullable), which keeps the memory
 * alive, for as long as GEGL holds a tile of it.
 * Returns: (transfer full) */
GeglBuffer *_vesk_tile_buffer_new (guint8     *pixels,
                                   gint        width,
                                   gint        height,
                                   const Babl *format,
                                   gint        rows_per_tile,
                                   GObject    *owner);

G_END_DECLS

/* What host and plug-in agree on about a drawable: its largest side, its
 * pixel format, its size in bytes, how a selection is clipped to it, and
 * the shared memory its pixels live in (veskwireplatform.h: neither side
 * can take pages away from under the other, so no access of the mapping
 * can fault, whatever the peer does with its descriptor or handle). */
#pragma once

#include <glib.h>

namespace vesk_wire {

/* Keeps the arithmetic of offsets far from overflow. */
constexpr int MAX_SIDE = 1 << 16;
/* Rows without padding. */
constexpr const char *PIXEL_FORMAT = "R'G'B'A u8";
constexpr int         BYTES_PER_PIXEL = 4;

struct Area
{
  int x = 0, y = 0, width = 0, height = 0;
};

/* Both sides between 1 and MAX_SIDE. */
bool  drawable_size_valid (int width, int height);
gsize drawable_byte_size (int width, int height);

/* The part of a width x height drawable that selection covers, computed
 * in 64 bits since a selection may lie far outside; empty (all zero) when
 * they do not meet. */
Area clip_to_drawable (const Area &selection, int width, int height);

} // namespace vesk_wire

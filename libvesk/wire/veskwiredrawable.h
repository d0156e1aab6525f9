/* What host and plug-in agree on about a drawable: its largest side, its
 * pixel format, its size in bytes, how a selection is clipped to it, and
 * the shared memory its pixels live in.
 *
 * The host makes each drawable's pixels and shadow as a memfd, sizes it
 * and seals it against shrinking, growing and further seals before it maps
 * it; the plug-in maps only memory sealed against shrinking.  Neither side
 * can then take pages away from under the other, so no access of the
 * mapping can fault, whatever the peer does with its descriptor. */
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

/* A new, empty memfd that can be sealed (close-on-exec); -1 with error. */
int shared_memory_new (const char *name, GError **error);
/* Sizes fd to size bytes and seals it; then checks that it is exactly
 * that: the peer may have held the descriptor before and sealed it
 * itself.  ERROR_TAMPERED when the peer did, ERROR_SHARED_MEMORY for
 * another failure. */
bool shared_memory_seal (int fd, gsize size, GError **error);
/* Whether fd is memory that stays at least size bytes for as long as it
 * is mapped: a regular file that large, sealed against shrinking. */
bool shared_memory_check (int fd, gsize size, GError **error);

} // namespace vesk_wire

/*
 * Checks a drawable's sides, sizes its pixels and cuts a selection down to its bounds, as plain
 * arithmetic without shared state.
 */
#include "veskwiredrawable.h"
#include "veskwire.h"

#include <algorithm>

namespace vesk_wire {

bool
drawable_size_valid (int width, int height)
{
  return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE;
}

gsize
drawable_byte_size (int width, int height)
{
  return static_cast<gsize> (width) * static_cast<gsize> (height) * BYTES_PER_PIXEL;
}

Area
clip_to_drawable (const Area &selection, int width, int height)
{
  gint64 x0 = std::max<gint64> (0, selection.x);
  gint64 y0 = std::max<gint64> (0, selection.y);
  gint64 x1 = std::min<gint64> (width, gint64 (selection.x) + selection.width);
  gint64 y1 = std::min<gint64> (height, gint64 (selection.y) + selection.height);
  // A selection at x = -10, 30 wide, gives x0 = 0 and x1 = 20, so 20 columns remain.
  if (x1 <= x0 || y1 <= y0)
    return Area{};
  return Area{ int (x0), int (y0), int (x1 - x0), int (y1 - y0) };
}

} // namespace vesk_wire

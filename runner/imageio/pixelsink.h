/* Where a decoder puts its pixels: it announces the size from the file's
 * header, and gets back rows of "R'G'B'A u8" without padding, or nullptr
 * and an error when the size is refused. */
#pragma once

#include <glib.h>

#include <functional>
#include <string>

using PixelSink = std::function<guint8 *(int width, int height, GError **error)>;

/* What a decoder found besides the pixels. */
struct DecodedForm
{
  bool        has_alpha = false;
  std::string note; /* a remark for the user, such as a profile dropped */
};

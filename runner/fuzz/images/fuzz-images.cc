/* Fuzz target of the runner's PNG, JPEG and WebP readers and of its checks
 * of the TIFF and PNM headers that come before GEGL's loaders, which read
 * files that anyone may hand to --image.  The data is read as the runner reads a
 * file, into memory that a sink with a small pixel limit gives; whatever
 * comes out must be a complete decode into that memory or an error, and
 * never both. */
#include "headers.h"
#include "jpegio.h"
#include "pngio.h"
#include "webpio.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
  if (size < 4)
    return 0;
  FILE *file = fmemopen (const_cast<std::uint8_t *> (data), size, "rb");
  if (file == nullptr)
    return 0;

  std::vector<guint8> pixels;
  bool                asked = false;
  /* Small enough to keep each run short; big sizes meet the same check
   * in the runner. */
  PixelSink sink = [&] (int width, int height, GError **error) -> guint8 * {
    asked = true;
    if (width <= 0 || height <= 0 || gint64 (width) * height > 1 << 20)
      {
        g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "too large");
        return nullptr;
      }
    pixels.assign (static_cast<gsize> (width) * height * 4, 0);
    return pixels.data ();
  };
  ColourTag   tag;
  DecodedForm form;
  GError     *error = nullptr;
  gint64      length = static_cast<gint64> (size);
  bool        ok;
  if (memcmp (data, "II*", 3) == 0 || memcmp (data, "MM\0*", 4) == 0 || data[0] == 'P')
    {
      /* A header check gives a size, or an error, and no pixels. */
      int width = 0, height = 0;
      ok = gegl_header_check (file, length, data[0] == 'P' ? GeglFormat::PNM : GeglFormat::TIFF,
                              &width, &height, &error);
      fclose (file);
      if (ok != (error == nullptr) || (ok && (width <= 0 || height <= 0)))
        abort ();
      g_clear_error (&error);
      return 0;
    }
  else if (memcmp (data, "RIFF", 4) == 0)
    ok = webp_read_image (file, length, sink, &tag, &form, &error);
  else if (data[0] == 0x89)
    ok = png_read_image (file, sink, &tag, &form, &error);
  else
    ok = jpeg_read_image (file, sink, &tag, &form, &error);
  fclose (file);
  if (ok != (error == nullptr) || (ok && (!asked || pixels.empty ())))
    abort ();
  if (error != nullptr && (error->message == nullptr || error->message[0] == '\0'))
    abort ();
  g_clear_error (&error);
  return 0;
}

/* Fuzz target of the runner's PNG and JPEG readers, which read files that
 * anyone may hand to --image.  The data is read as the runner reads a
 * file, into memory that a sink with a small pixel limit gives; whatever
 * comes out must be a complete decode into that memory or an error, and
 * never both. */
#include "jpegio.h"
#include "pngio.h"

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
  bool        ok = data[0] == 0x89 ? png_read_image (file, sink, &tag, &form, &error)
                                   : jpeg_read_image (file, sink, &tag, &form, &error);
  fclose (file);
  if (ok != (error == nullptr) || (ok && (!asked || pixels.empty ())))
    abort ();
  if (error != nullptr && (error->message == nullptr || error->message[0] == '\0'))
    abort ();
  g_clear_error (&error);
  return 0;
}

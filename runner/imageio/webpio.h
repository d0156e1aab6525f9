/* WebP files read with libwebp: a still image, decoded completely or
 * refused (GEGL's loader gives black for data it cannot decode). */
#pragma once

#include "colourtag.h"
#include "pixelsink.h"

#include <cstdio>

/* The largest WebP file read: the file is held in memory while it is
 * decoded, and no still image of the largest size needs as much. */
constexpr gint64 WEBP_FILE_LIMIT = G_GINT64_CONSTANT (1) << 30;

bool webp_read_image (FILE *file, gint64 file_size, const PixelSink &sink, ColourTag *tag,
                      DecodedForm *form, GError **error);

/* JPEG files read and written with libjpeg, row by row.  A warning of the
 * decoder (a file that ends early, damaged data) counts as an error: the
 * decoder would fill the rest with grey. */
#pragma once

#include "colourtag.h"
#include "pixelsink.h"

#include <cstdio>

/* What libjpeg may allocate for itself while it decodes, beside the rows
 * it decodes into: a progressive image keeps every coefficient of the
 * whole image, two bytes a sample.  A larger image is refused from its
 * header. */
constexpr long JPEG_DECODER_MEMORY_LIMIT = 512L << 20;

bool jpeg_read_image (FILE *file, const PixelSink &sink, ColourTag *tag, DecodedForm *form,
                      GError **error);

/* Writes the RGB of the pixels (JPEG has no alpha) and the tag's ICC
 * profile, if it has one. */
bool jpeg_write_image (FILE *file, const guint8 *pixels, int width, int height,
                       const ColourTag &tag, GError **error);

/* PNG files read and written with libpng, row by row, with the file's own
 * colour values: no gamma or profile is applied either way. */
#pragma once

#include "colourtag.h"
#include "pixelsink.h"

#include <cstdio>
#include <string>

/* Reads the whole file, up to its end chunk; anything short of that is an
 * error whose message is the reason. */
bool png_read_image (FILE *file, const PixelSink &sink, ColourTag *tag, DecodedForm *form,
                     GError **error);

/* Writes 8-bit RGB, or RGBA when with_alpha, with the tag's chunks. */
bool png_write_image (FILE *file, const guint8 *pixels, int width, int height,
                      bool with_alpha, const ColourTag &tag, GError **error);

/* Whether PNG can carry profile (libpng checks its header and tag table);
 * if not, *reason says why. */
bool png_icc_usable (const std::string &profile, std::string *reason);

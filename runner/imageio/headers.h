/* The headers of the files that GEGL's loaders read (TIFF, binary PNM), checked here first: GEGL's loaders fill what is missing with black
 * and decode whatever size a header claims.  A file passes when it holds
 * every byte its header promises, and its size is one that bytes of that
 * number can hold. */
#pragma once

#include <glib.h>

#include <cstdio>

enum class GeglFormat
{
  TIFF,
  PNM
};

/* The largest ratio of pixel bytes to compressed bytes that a TIFF
 * strip's compression reaches (deflate's is about 1032, LZW's about 1365);
 * a header that claims more is a bomb. */
constexpr gint64 TIFF_RATIO_LIMIT = 2048;

/* Reads the header of file, whose size is file_size, from its start; on
 * success *width and *height are the size the header gives.  The error's
 * message is the reason alone. */
bool gegl_header_check (FILE *file, gint64 file_size, GeglFormat format, int *width,
                        int *height, GError **error);

/* Image files read into drawables: the file is checked to be a regular,
 * non-empty file before it is read (a named pipe is never opened, so it
 * cannot stall the runner), its size is checked against the limits before
 * anything is allocated, and it is decoded completely or refused. */
#pragma once

#include "colourtag.h"
#include "pixelsink.h"

#include <glib.h>

#include <string>

/* Enough for a few large photographs together, and far below what a
 * machine of 24 GB holds twice over (a drawable and its shadow take 8
 * bytes a pixel). */
constexpr gint64 IMAGE_PIXEL_LIMIT = G_GINT64_CONSTANT (1) << 28;

/* Reads path into the rows that sink gives.  The error's message is the
 * reason alone; the caller names the file. */
bool image_file_read (const std::string &path, const PixelSink &sink, ColourTag *tag,
                      DecodedForm *form, GError **error);

/* Checks a size from a file's header against the protocol's largest
 * side (vesk_wire::MAX_SIDE) and against
 * what is left of the pixel limit after used pixels. */
bool image_size_allowed (int width, int height, gint64 used, GError **error);

/* GEGL is started only for the formats that need it: it starts slowly. */
void images_use_gegl ();
void images_end_gegl ();

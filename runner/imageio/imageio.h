/* The runner's image files, the one door the session uses: an input is
 * read into rows that the session gives, and the output is checked before
 * the run and saved after it.
 *
 * Reading: the file is checked to be a regular, non-empty file before it
 * is read (a named pipe is never opened, so it cannot stall the runner),
 * its size is checked against the limits before anything is allocated,
 * and it is decoded completely or refused.
 *
 * Saving: the format comes from the output name's extension, the name is
 * checked before the run, and the file is written beside the target under
 * a temporary name and renamed over it, keeping an existing file's
 * permission mode.  A failed or interrupted save leaves an existing file
 * as it was. */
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
 * reason alone; the caller names the file.  An ICC profile that not every
 * output can carry is dropped, and form->note says so. */
bool image_file_read (const std::string &path, const PixelSink &sink, ColourTag *tag,
                      DecodedForm *form, GError **error);

/* Checks a size from a file's header against the protocol's largest
 * side (vesk_wire::MAX_SIDE) and against
 * what is left of the pixel limit after used pixels. */
bool image_size_allowed (int width, int height, gint64 used, GError **error);

/* The pixels to save: "R'G'B'A u8" rows without padding. */
struct SaveSource
{
  const guint8    *pixels = nullptr;
  int              width = 0, height = 0;
  bool             has_alpha = false; /* the file read had alpha */
  const ColourTag *tag = nullptr;
};

/* Whether path can be written: a known extension, no directory, named pipe
 * or device under that name, and a writable directory.  The error's
 * message is the reason alone. */
bool output_check (const std::string &path, GError **error);

/* Saves source as path.  *note gets a remark for the user when the format
 * cannot carry the colour tag, else stays empty. */
bool output_save (const std::string &path, const SaveSource &source, std::string *note,
                  GError **error);

/* "png, jpg, jpeg, ..." */
std::string output_extensions ();

/* GEGL is started only for the formats that need it, as they need it (it
 * starts slowly); this ends it, if it was started. */
void images_end_gegl ();

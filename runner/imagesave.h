/* Saving the image: the format comes from the output name's extension,
 * the name is checked before the run, and the file is written beside the
 * target under a temporary name and renamed over it, keeping an existing
 * file's permission mode.  A failed or interrupted save leaves an existing
 * file as it was. */
#pragma once

#include "colourtag.h"

#include <glib.h>

#include <string>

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

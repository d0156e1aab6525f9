/*
 * Decodes a JPEG into memory that the caller's sink provides, and encodes rows of four bytes a
 * pixel to a JPEG. The two public functions own the libjpeg object and the error manager, while
 * decode and encode make the calls between its creation and its destruction. A libjpeg error there
 * lands in on_error_exit, which keeps the message and jumps back to the setjmp of decode or
 * encode. These return false, and the public function destroys the object and sets the GError.
 */
#include "jpegio.h"

#include <gio/gio.h>

#include <csetjmp>
#include <cstring>
/* jpeglib.h needs FILE and size_t declared before it. */
#include <jpeglib.h>

namespace {

// libjpeg knows just base and hands it back as info->err. base has to stay the first member, since
// on_error_exit casts that pointer to the whole struct.
struct ErrorManager
{
  struct jpeg_error_mgr base;
  jmp_buf               jump;
  char                  message[JMSG_LENGTH_MAX];
};

// libjpeg expects error_exit not to return. The text is formatted before the jump, while info
// still holds the error's code and parameters.
void
on_error_exit (j_common_ptr info)
{
  ErrorManager *manager = reinterpret_cast<ErrorManager *> (info->err);
  (*info->err->format_message) (info, manager->message);
  longjmp (manager->jump, 1);
}

void
on_message (j_common_ptr info, int level)
{
  /* Level -1 is a warning about damaged data, which libjpeg would paper
   * over; the trace levels above are chatter. */
  if (level < 0)
    on_error_exit (info);
}

/* No object with a destructor lives in this frame, so the longjmp of an
 * error may leave it. */
bool
decode (struct jpeg_decompress_struct *info, ErrorManager *manager, FILE *file,
        const PixelSink &sink, ColourTag *tag, DecodedForm *form, GError **sink_error,
        bool *unsupported, bool *too_large)
{
  if (setjmp (manager->jump))
    return false;

  jpeg_stdio_src (info, file);
  // APP2 markers carry the ICC profile, and libjpeg drops them unless told beforehand, so this has
  // to precede jpeg_read_header; 0xffff keeps a marker at its full length.
  jpeg_save_markers (info, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header (info, TRUE);
  if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK)
    {
      *unsupported = true;
      return false;
    }
  JOCTET      *profile = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile (info, &profile, &length) && profile != nullptr)
    {
      tag->icc_name = "ICC profile";
      tag->icc_profile.assign (reinterpret_cast<const char *> (profile), length);
      free (profile);
    }
  form->has_alpha = false;
  // With this libjpeg-turbo format the fourth byte comes out as 0xff, so the rows are opaque and
  // already in the sink's layout.
  info->out_color_space = JCS_EXT_RGBA;
  /* The coefficient buffer of a multi-scan image is the decoder's largest
   * allocation; it is judged before the rows are, and libjpeg keeps to
   * the limit for the rest. */
  if (jpeg_has_multiple_scans (info))
    {
      // A JBLOCK is 64 coefficients of two bytes. With three components at full resolution,
      // 8000x8000 pixels take 1000 * 1000 * 3 * 128 = 384,000,000 bytes and pass; 10000x10000 take
      // 600,000,000, over the limit of 536,870,912. Doubles keep the product from overflowing.
      double coefficients = 0;
      for (int c = 0; c < info->num_components; c++)
        coefficients += static_cast<double> (info->comp_info[c].width_in_blocks) *
                        static_cast<double> (info->comp_info[c].height_in_blocks) *
                        sizeof (JBLOCK);
      if (coefficients > static_cast<double> (JPEG_DECODER_MEMORY_LIMIT))
        {
          *too_large = true;
          return false;
        }
    }
  info->mem->max_memory_to_use = JPEG_DECODER_MEMORY_LIMIT;

  guint8 *pixels = sink (static_cast<int> (info->image_width),
                         static_cast<int> (info->image_height), sink_error);
  if (pixels == nullptr)
    return false;
  jpeg_start_decompress (info);
  gsize stride = static_cast<gsize> (info->output_width) * 4;
  while (info->output_scanline < info->output_height)
    {
      JSAMPROW row = pixels + info->output_scanline * stride;
      jpeg_read_scanlines (info, &row, 1);
    }
  // Reads on to the end marker, so a file cut off after its last row still raises the warning that
  // on_message turns into an error.
  jpeg_finish_decompress (info);
  return true;
}

bool
encode (struct jpeg_compress_struct *info, ErrorManager *manager, FILE *file,
        const guint8 *pixels, int width, int height, const ColourTag &tag)
{
  if (setjmp (manager->jump))
    return false;

  jpeg_stdio_dest (info, file);
  info->image_width = static_cast<JDIMENSION> (width);
  info->image_height = static_cast<JDIMENSION> (height);
  info->input_components = 4;
  info->in_color_space = JCS_EXT_RGBA;
  // Derives the file's colour space from in_color_space, which therefore has to be set first; the
  // quality then replaces the default tables.
  jpeg_set_defaults (info);
  jpeg_set_quality (info, 90, TRUE);
  jpeg_start_compress (info, TRUE);
  // The profile's markers belong between the start of compression and the first row.
  if (!tag.icc_profile.empty ())
    jpeg_write_icc_profile (info, reinterpret_cast<const JOCTET *> (tag.icc_profile.data ()),
                            static_cast<unsigned int> (tag.icc_profile.size ()));
  gsize stride = static_cast<gsize> (width) * 4;
  while (info->next_scanline < info->image_height)
    {
      JSAMPROW row = const_cast<guint8 *> (pixels) + info->next_scanline * stride;
      jpeg_write_scanlines (info, &row, 1);
    }
  jpeg_finish_compress (info);
  return true;
}

} // namespace

bool
jpeg_read_image (FILE *file, const PixelSink &sink, ColourTag *tag, DecodedForm *form,
                 GError **error)
{
  g_return_val_if_fail (file != nullptr, false);
  g_return_val_if_fail (error == nullptr || *error == nullptr, false);

  struct jpeg_decompress_struct info;
  ErrorManager                  manager;
  info.err = jpeg_std_error (&manager.base);
  manager.base.error_exit = on_error_exit;
  manager.base.emit_message = on_message;
  manager.message[0] = '\0';
  jpeg_create_decompress (&info);
  // decode's results live in this frame, which the longjmp does not leave, so they can be read
  // after an error.
  GError *sink_error = nullptr;
  bool    unsupported = false, too_large = false;
  bool    ok = decode (&info, &manager, file, sink, tag, form, &sink_error, &unsupported,
                       &too_large);
  int     width = static_cast<int> (info.image_width);
  int     height = static_cast<int> (info.image_height);
  jpeg_destroy_decompress (&info);
  if (sink_error != nullptr)
    g_propagate_error (error, sink_error);
  else if (unsupported)
    g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                         "CMYK JPEG images are not supported");
  else if (too_large)
    g_set_error (error, G_IO_ERROR, G_IO_ERROR_NO_SPACE,
                 "it is a progressive JPEG of %dx%d pixels, whose decoding takes more than "
                 "the limit of %ld MiB",
                 width, height, JPEG_DECODER_MEMORY_LIMIT >> 20);
  else if (!ok)
    g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "damaged JPEG data (%s)",
                 manager.message);
  return ok;
}

bool
jpeg_write_image (FILE *file, const guint8 *pixels, int width, int height,
                  const ColourTag &tag, GError **error)
{
  g_return_val_if_fail (file != nullptr, false);
  g_return_val_if_fail (pixels != nullptr, false);
  g_return_val_if_fail (error == nullptr || *error == nullptr, false);

  struct jpeg_compress_struct info;
  ErrorManager                manager;
  info.err = jpeg_std_error (&manager.base);
  manager.base.error_exit = on_error_exit;
  manager.message[0] = '\0';
  jpeg_create_compress (&info);
  bool ok = encode (&info, &manager, file, pixels, width, height, tag);
  jpeg_destroy_compress (&info);
  if (!ok)
    g_set_error (error, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot write JPEG data (%s)",
                 manager.message);
  return ok;
}

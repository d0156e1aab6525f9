/*
 * Reads a PNG of whatever colour type into RGBA rows of 8 bits a channel, writes such rows back,
 * and tests whether libpng accepts an ICC profile. The public functions create the libpng structs
 * and an Io, and pass the work to decode, encode or try_icc, each of which sets the jump target
 * for libpng's errors. The callbacks reach the Io through libpng's pointers and leave in it why
 * something failed. After the structs are destroyed, the public function makes its error or reason
 * from that.
 */
#include "pngio.h"

#include <gio/gio.h>
#include <png.h>

#include <cerrno>

namespace {

// Lives in the public function's frame, outside the one a longjmp returns to, so its fields are
// still valid when the error is reported.
struct Io
{
  FILE *file;
  bool  ended_early = false;
  int   write_errno = 0;
  char  message[200] = "";
};

/* libpng's errors end in a longjmp back to the setjmp below; only frames
 * of libpng and of these callbacks are left that way. */
void
on_error (png_structp png, png_const_charp message)
{
  Io *io = static_cast<Io *> (png_get_error_ptr (png));
  g_strlcpy (io->message, message, sizeof io->message);
  png_longjmp (png, 1);
}

void
on_warning (png_structp, png_const_charp)
{
  /* Warnings are about ancillary chunks that libpng skips. */
}

// libpng wants exactly length bytes, so a short fread ends the decoding. ended_early is set for a
// read error as well; it makes png_read_image show the message alone, without calling the data
// damaged.
void
on_read (png_structp png, png_bytep data, size_t length)
{
  Io *io = static_cast<Io *> (png_get_io_ptr (png));
  if (fread (data, 1, length, io->file) != length)
    {
      io->ended_early = true;
      png_error (png, ferror (io->file) ? "the file cannot be read" : "the file ends early");
    }
}

void
on_write (png_structp png, png_bytep data, size_t length)
{
  Io *io = static_cast<Io *> (png_get_io_ptr (png));
  if (fwrite (data, 1, length, io->file) != length)
    {
      // errno is taken before png_error jumps away. EIO stands in when fwrite left none, because
      // png_write_image takes 0 to mean that the failure was not in writing.
      io->write_errno = errno != 0 ? errno : EIO;
      png_error (png, "write error");
    }
}

// Has to exist although it does nothing: given a null flush function, libpng would use its own,
// which treats the io pointer as a FILE, and here that is an Io.
void
on_flush (png_structp)
{
}

// Has to run after png_read_info, which collects the chunks. An sRGB chunk ends the search;
// otherwise profile, gamma and chromaticities are each taken if present, and a missing one leaves
// its field as it was.
void
read_tag (png_structp png, png_infop info, ColourTag *tag)
{
  int intent;
  if (png_get_sRGB (png, info, &intent) != 0)
    {
      /* libpng derives gAMA and cHRM from sRGB; they say nothing more. */
      tag->srgb_intent = intent;
      return;
    }
  png_charp   name;
  int         compression;
  png_bytep   profile;
  png_uint_32 length;
  if (png_get_iCCP (png, info, &name, &compression, &profile, &length) != 0 && length > 0)
    {
      tag->icc_name = name != nullptr ? name : "ICC profile";
      tag->icc_profile.assign (reinterpret_cast<const char *> (profile), length);
    }
  // The fixed-point calls give the file's integers, the value times 100000 (a gamma of 1/2.2 is
  // 45455), so a tag can be written back without rounding.
  png_fixed_point gamma;
  if (png_get_gAMA_fixed (png, info, &gamma) != 0)
    tag->gamma = static_cast<guint32> (gamma);
  png_fixed_point c[8];
  if (png_get_cHRM_fixed (png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0)
    {
      std::array<guint32, 8> values;
      for (int i = 0; i < 8; i++)
        values[i] = static_cast<guint32> (c[i]);
      tag->chromaticities = values;
    }
}

/* No object with a destructor lives in this frame, so the longjmp of an
 * error may leave it. */
bool
decode (png_structp png, png_infop info, const PixelSink &sink, ColourTag *tag,
        DecodedForm *form, GError **sink_error)
{
  if (setjmp (png_jmpbuf (png)))
    return false;

  // No signature bytes were consumed beforehand, so file has to stand at the start of the PNG.
  png_set_sig_bytes (png, 0);
  png_read_info (png, info);
  png_uint_32 width = png_get_image_width (png, info);
  png_uint_32 height = png_get_image_height (png, info);
  int         colour_type = png_get_color_type (png, info);
  read_tag (png, info, tag);
  // Judged before png_read_update_info, from the file's own form: a tRNS chunk counts as alpha
  // because png_set_expand makes a real channel of it.
  form->has_alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 ||
                    png_get_valid (png, info, PNG_INFO_tRNS) != 0;

  // Together these bring each colour type to four bytes a pixel. A 1-bit grey image without tRNS
  // is expanded to 8 bits, then to three equal channels, and the filler adds an opaque fourth
  // byte; a 16-bit RGBA image is just scaled to 8 bits.
  png_set_expand (png);
  png_set_scale_16 (png);
  png_set_gray_to_rgb (png);
  if (!form->has_alpha)
    png_set_filler (png, 0xff, PNG_FILLER_AFTER);
  int passes = png_set_interlace_handling (png);
  png_read_update_info (png, info);
  // png_read_row writes as many bytes as libpng reckons for a row, so a longer row than the sink
  // provides for would run past its memory.
  if (png_get_rowbytes (png, info) != static_cast<gsize> (width) * 4)
    png_error (png, "unexpected pixel layout");

  /* The header's size is checked by the sink before anything is
   * allocated. */
  guint8 *pixels = sink (static_cast<int> (MIN (width, (png_uint_32) G_MAXINT)),
                         static_cast<int> (MIN (height, (png_uint_32) G_MAXINT)), sink_error);
  if (pixels == nullptr)
    return false;
  // The same memory has to serve all passes: a pass sets its own pixels and leaves those of the
  // earlier passes in place.
  gsize stride = static_cast<gsize> (width) * 4;
  /* Interlaced images pass over the same rows several times. */
  for (int pass = 0; pass < passes; pass++)
    for (png_uint_32 row = 0; row < height; row++)
      png_read_row (png, pixels + row * stride, nullptr);
  // Goes through to the end chunk, so a file cut off after the last row is still an error.
  png_read_end (png, nullptr);
  return true;
}

bool
encode (png_structp png, png_infop info, const guint8 *pixels, int width, int height,
        bool with_alpha, const ColourTag &tag)
{
  if (setjmp (png_jmpbuf (png)))
    return false;

  png_set_IHDR (png, info, width, height, 8,
                with_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Mirrors read_tag: an sRGB intent stands alone, and the other three are written in whatever
  // combination the tag has.
  if (tag.srgb_intent)
    png_set_sRGB (png, info, *tag.srgb_intent);
  else
    {
      if (!tag.icc_profile.empty ())
        png_set_iCCP (png, info, tag.icc_name.c_str (), PNG_COMPRESSION_TYPE_BASE,
                      reinterpret_cast<png_const_bytep> (tag.icc_profile.data ()),
                      static_cast<png_uint_32> (tag.icc_profile.size ()));
      if (tag.gamma)
        png_set_gAMA_fixed (png, info, static_cast<png_fixed_point> (*tag.gamma));
      if (tag.chromaticities)
        {
          const auto &c = *tag.chromaticities;
          png_set_cHRM_fixed (png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
        }
    }
  // The header goes out as three-channel RGB first; the filler set afterwards then tells libpng
  // that the rows in memory have four bytes a pixel.
  png_write_info (png, info);
  if (!with_alpha)
    png_set_filler (png, 0, PNG_FILLER_AFTER); /* drops the fourth byte */
  gsize stride = static_cast<gsize> (width) * 4;
  for (int row = 0; row < height; row++)
    png_write_row (png, pixels + row * stride);
  png_write_end (png, info);
  return true;
}

} // namespace

bool
png_read_image (FILE *file, const PixelSink &sink, ColourTag *tag, DecodedForm *form,
                GError **error)
{
  g_return_val_if_fail (file != nullptr, false);
  g_return_val_if_fail (error == nullptr || *error == nullptr, false);

  Io          io{ file };
  png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
  png_infop   info = png != nullptr ? png_create_info_struct (png) : nullptr;
  // Covers a failure of either struct, since png_destroy_read_struct accepts a png that is null.
  if (info == nullptr)
    {
      png_destroy_read_struct (&png, nullptr, nullptr);
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, "out of memory");
      return false;
    }
  png_set_read_fn (png, &io, on_read);
  GError *sink_error = nullptr;
  bool    ok = decode (png, info, sink, tag, form, &sink_error);
  png_destroy_read_struct (&png, &info, nullptr);
  // A refusal by the sink also makes decode return false, but leaves io.message empty, so it is
  // tested first.
  if (sink_error != nullptr)
    g_propagate_error (error, sink_error);
  else if (!ok)
    g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                 io.ended_early ? "%s" : "damaged PNG data (%s)", io.message);
  return ok;
}

bool
png_write_image (FILE *file, const guint8 *pixels, int width, int height, bool with_alpha,
                 const ColourTag &tag, GError **error)
{
  g_return_val_if_fail (file != nullptr, false);
  g_return_val_if_fail (pixels != nullptr, false);
  g_return_val_if_fail (error == nullptr || *error == nullptr, false);

  Io          io{ file };
  png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
  png_infop   info = png != nullptr ? png_create_info_struct (png) : nullptr;
  if (info == nullptr)
    {
      png_destroy_write_struct (&png, nullptr);
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, "out of memory");
      return false;
    }
  png_set_write_fn (png, &io, on_write, on_flush);
  bool ok = encode (png, info, pixels, width, height, with_alpha, tag);
  png_destroy_write_struct (&png, &info);
  if (!ok)
    {
      // The system's reason, such as a full disk, says more than the "write error" that on_write
      // gave libpng.
      if (io.write_errno != 0)
        g_set_error_literal (error, G_IO_ERROR, g_io_error_from_errno (io.write_errno),
                             g_strerror (io.write_errno));
      else
        g_set_error (error, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot write PNG data (%s)",
                     io.message);
    }
  return ok;
}

namespace {

/* No object with a destructor lives in this frame. */
bool
try_icc (png_structp png, png_infop info, const std::string *profile)
{
  if (setjmp (png_jmpbuf (png)))
    return false;
  png_set_IHDR (png, info, 1, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // IHDR is set first because libpng checks the profile against the image's colour type. A refused
  // profile may bring a mere warning instead of an error, so the info struct is asked whether it
  // was kept.
  png_set_iCCP (png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                reinterpret_cast<png_const_bytep> (profile->data ()),
                static_cast<png_uint_32> (profile->size ()));
  return png_get_valid (png, info, PNG_INFO_iCCP) != 0;
}

// Keeps the first warning, so that a later one does not replace it; png_icc_usable gives it as the
// reason.
void
on_icc_warning (png_structp png, png_const_charp message)
{
  Io *io = static_cast<Io *> (png_get_error_ptr (png));
  if (io->message[0] == '\0')
    g_strlcpy (io->message, message, sizeof io->message);
}

} // namespace

bool
png_icc_usable (const std::string &profile, std::string *reason)
{
  g_return_val_if_fail (reason != nullptr, false);

  // try_icc casts the size to 32 bits, where 4 GiB and 100 bytes would become 100.
  if (profile.size () > G_MAXUINT32)
    {
      *reason = "it is too large";
      return false;
    }
  // Needs no file, as try_icc sets chunks but writes nothing.
  Io          io{ nullptr };
  png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, &io, on_error,
                                             on_icc_warning);
  png_infop   info = png != nullptr ? png_create_info_struct (png) : nullptr;
  if (info == nullptr)
    {
      png_destroy_write_struct (&png, nullptr);
      *reason = "out of memory";
      return false;
    }
  bool usable = try_icc (png, info, &profile);
  png_destroy_write_struct (&png, &info);
  if (!usable)
    *reason = io.message[0] != '\0' ? io.message : "libpng refuses it";
  return usable;
}

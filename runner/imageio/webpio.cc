/*
 * Reads a whole WebP file into memory and decodes it in one call, straight into the rows that the
 * sink provides. The header is examined first, so animations and refused sizes end before the
 * decoding. An ICC profile is fetched last, through the demuxer, from the same bytes. A failure
 * returns false with the error set.
 */
#include "webpio.h"

#include <gio/gio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

namespace {

// refuse words missing data itself, and VP8_STATUS_OK is no failure, so these two share the
// fallback text.
const char *
status_reason (VP8StatusCode status)
{
  switch (status)
    {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_USER_ABORT:
      return "the decoder stopped";
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_OK:
      break;
    }
  return "unknown error";
}

bool
refuse (GError **error, VP8StatusCode status)
{
  if (status == VP8_STATUS_NOT_ENOUGH_DATA)
    g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "the file ends early");
  else
    g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "damaged WebP data (%s)",
                 status_reason (status));
  return false;
}

} // namespace

bool
webp_read_image (FILE *file, gint64 file_size, const PixelSink &sink, ColourTag *tag,
                 DecodedForm *form, GError **error)
{
  g_return_val_if_fail (file != nullptr, false);
  g_return_val_if_fail (error == nullptr || *error == nullptr, false);

  // Checked before the size is used for the allocation; the limit of 1 << 30 bytes appears in the
  // message as 1024 MiB.
  if (file_size > WEBP_FILE_LIMIT)
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_NO_SPACE,
                   "WebP files over %" G_GINT64_FORMAT " MiB are not supported",
                   WEBP_FILE_LIMIT >> 20);
      return false;
    }
  gsize                     size = static_cast<gsize> (file_size);
  std::unique_ptr<guint8[]> data (new guint8[size]);
  // Rewinds, so it does not matter where the caller left the file.
  if (fseeko (file, 0, SEEK_SET) != 0 || fread (data.get (), 1, size, file) != size)
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                           ferror (file) ? "the file cannot be read" : "the file ends early");
      return false;
    }

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig (&config))
    return refuse (error, VP8_STATUS_INVALID_PARAM);
  VP8StatusCode status = WebPGetFeatures (data.get (), size, &config.input);
  if (status != VP8_STATUS_OK)
    return refuse (error, status);
  if (config.input.has_animation)
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                           "animated WebP images are not supported");
      return false;
    }
  // Can use the caller's error directly: no longjmp is involved, and data frees itself on return.
  guint8 *pixels = sink (config.input.width, config.input.height, error);
  if (pixels == nullptr)
    return false;
  form->has_alpha = config.input.has_alpha != 0;

  // External memory makes libwebp write into the sink's rows. For 4000x3000 pixels the stride is
  // 16,000 bytes and the size 48,000,000; size_t keeps that product from overflowing an int.
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels;
  config.output.u.RGBA.stride = config.input.width * 4;
  config.output.u.RGBA.size = static_cast<size_t> (config.input.width) * 4 *
                              static_cast<size_t> (config.input.height);
  status = WebPDecode (data.get (), size, &config);
  // Leaves the pixels alone, as they are marked external.
  WebPFreeDecBuffer (&config.output);
  if (status != VP8_STATUS_OK)
    return refuse (error, status);

  // The demuxer points into data instead of copying it, so the profile is copied out before the
  // iterator is released. A file without a profile is still a success.
  WebPData          whole = { data.get (), size };
  WebPDemuxer      *demuxer = WebPDemux (&whole);
  WebPChunkIterator chunk;
  if (demuxer != nullptr && WebPDemuxGetChunk (demuxer, "ICCP", 1, &chunk))
    {
      tag->icc_name = "ICC profile";
      tag->icc_profile.assign (reinterpret_cast<const char *> (chunk.chunk.bytes),
                               chunk.chunk.size);
      WebPDemuxReleaseChunkIterator (&chunk);
    }
  WebPDemuxDelete (demuxer);
  return true;
}

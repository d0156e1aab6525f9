/*
 * Reads an image file into rows that the caller's sink provides. image_file_read checks the file's
 * kind by name and again once open, recognises the format by its first bytes and hands the open
 * file to one decoder, which fills the rows, the colour tag and the decoded form. TIFF and PNM go
 * through read_with_gegl, where the header check comes before GEGL and a warning counts as
 * failure. After decoding, an ICC profile that PNG could not carry is taken off the tag.
 * image_size_allowed holds the size limits, counting the pixels already used.
 */
#include "imageio.h"

#include "filekind.h"
#include "gegluse.h"
#include "headers.h"
#include "jpegio.h"
#include "pngio.h"
#ifndef G_OS_WIN32
#include "webpio.h"
#endif
#include "veskwiredrawable.h"

#include <gegl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Format
{
  PNG,
  JPEG,
  TIFF,
  WEBP,
  PNM,
  // Recognised only so that it gets a refusal of its own.
  GIF,
  UNKNOWN
};

Format
sniff (const guint8 *head, gsize length)
{
  // The size is passed because some magics contain a zero byte, which strlen would stop at. The
  // length test comes first, so a short file is never compared past what was read.
  auto starts = [&] (const char *magic, gsize size, gsize at = 0) {
    return length >= at + size && memcmp (head + at, magic, size) == 0;
  };
  if (starts ("\x89PNG\r\n\x1a\n", 8))
    return Format::PNG;
  if (starts ("\xff\xd8\xff", 3))
    return Format::JPEG;
  if (starts ("II*\0", 4) || starts ("MM\0*", 4))
    return Format::TIFF;
  // A RIFF file has a 4-byte length between the two words, which puts WEBP at offset 8.
  if (starts ("RIFF", 4) && starts ("WEBP", 4, 8))
    return Format::WEBP;
  // Only the binary kinds, P5 and P6; the blank after them keeps text that merely begins with P5
  // from matching.
  if (length >= 3 && head[0] == 'P' && (head[1] == '5' || head[1] == '6') &&
      g_ascii_isspace (head[2]))
    return Format::PNM;
  if (starts ("GIF8", 4))
    return Format::GIF;
  return Format::UNKNOWN;
}

// Takes errno as an argument, so that a caller can save it before a cleanup call changes it.
bool
set_errno_error (GError **error, int saved)
{
  g_set_error_literal (error, G_IO_ERROR, g_io_error_from_errno (saved), g_strerror (saved));
  return false;
}

/* Refuses what is not a regular file from its status alone. */
bool
check_kind (const GStatBuf &info, GError **error)
{
  const char *reason = non_regular_file_reason (info.st_mode);
  // A kind that is refused anyway keeps its own reason; emptiness is looked at only for a regular
  // file.
  if (reason == nullptr && info.st_size == 0)
    reason = "the file is empty";
  if (reason != nullptr)
    g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME, reason);
  return reason == nullptr;
}

/* TIFF and PNM come through GEGL's loaders, after their headers are
 * checked here: the loaders decode whatever size a header claims and fill
 * what is missing with black, telling only in warnings.  The loader reads
 * the file that was checked, through its descriptor, not the name again.
 * The pixels are taken in the loader's own colour space, so that nothing
 * is converted, and that space's profile becomes the tag. */
bool
read_with_gegl (FILE *file, Format format, const PixelSink &sink, ColourTag *tag,
                DecodedForm *form, gint64 file_size, GError **error)
{
  GeglFormat  kind = format == Format::TIFF ? GeglFormat::TIFF : GeglFormat::PNM;
  const char *operation = format == Format::TIFF ? "gegl:tiff-load" : "gegl:ppm-load";
  int         width = 0, height = 0;
  if (!gegl_header_check (file, file_size, kind, &width, &height, error))
    return false;
  g_autofree gchar *checked = g_strdup_printf ("/proc/self/fd/%d", fileno (file));

  images_use_gegl ();
  // Made after GEGL is started, so that warnings of the start itself are not blamed on the file,
  // and before graph, so that it is destroyed after it and still catches what the nodes say while
  // they go.
  GeglWarnings warnings;
  g_autoptr (GeglNode) graph = gegl_node_new ();
  GeglNode     *loader = gegl_node_new_child (graph, "operation", operation,
                                              "path", checked, nullptr);
  // Asking for the box makes the loader look at the file, so a failure can show before any rows
  // are asked for.
  GeglRectangle box = gegl_node_get_bounding_box (loader);
  if (warnings.any ())
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "damaged image data (%s)",
                   warnings.first ().c_str ());
      return false;
    }
  if (box.width <= 0 || box.height <= 0)
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                           "damaged image data (GEGL's loader found no picture)");
      return false;
    }
  // The header check weighed the header's size against the file's bytes; a picture of another size
  // would not have passed through it.
  if (box.width != width || box.height != height)
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                   "damaged image data (GEGL's loader found %dx%d pixels where the header "
                   "gives %dx%d)",
                   box.width, box.height, width, height);
      return false;
    }
  // The rows must hold width * 4 bytes each without padding, which is how gegl_buffer_get fills
  // them below.
  guint8 *pixels = sink (box.width, box.height, error);
  if (pixels == nullptr)
    return false;

  // gegl:buffer-sink stores a new buffer here when the graph is processed. The reference is ours,
  // so each way out from there on must drop it.
  GeglBuffer *buffer = nullptr;
  GeglNode   *store = gegl_node_new_child (graph, "operation", "gegl:buffer-sink",
                                           "buffer", &buffer, nullptr);
  gegl_node_link (loader, store);
  gegl_node_process (store);
  if (warnings.any ())
    {
      // A loader that warned may still have delivered a buffer; g_clear_object also takes a null
      // one.
      g_clear_object (&buffer);
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "damaged image data (%s)",
                   warnings.first ().c_str ());
      return false;
    }
  if (buffer == nullptr)
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                           "damaged image data (GEGL's loader failed)");
      return false;
    }
  const Babl *loaded = gegl_buffer_get_format (buffer);
  const Babl *space = babl_format_get_space (loaded);
  // Asked of the loader's format, since the rows given out have an alpha byte whether the file had
  // alpha or not.
  form->has_alpha = babl_format_has_alpha (loaded) != 0;
  // babl keeps one object for a space, so comparing pointers is enough. For sRGB the tag is left
  // as it came.
  if (space != babl_space ("sRGB"))
    {
      int         length = 0;
      const char *icc = babl_space_get_icc (space, &length);
      if (icc != nullptr && length > 0)
        {
          tag->icc_name = "ICC profile";
          // A profile is binary and may hold zero bytes, so its length is passed.
          tag->icc_profile.assign (icc, static_cast<gsize> (length));
        }
    }
  // Naming the loader's own space leaves the colours alone; only the layout changes, to 8 bits a
  // channel with alpha. A row of 100 pixels takes 400 bytes.
  gegl_buffer_get (buffer, &box, 1.0, babl_format_with_space ("R'G'B'A u8", space), pixels,
                   box.width * 4, GEGL_ABYSS_NONE);
  g_object_unref (buffer);
  // By now the rows may be partly or wholly filled, so a caller must not use them after a false
  // result.
  if (warnings.any ())
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "damaged image data (%s)",
                   warnings.first ().c_str ());
      return false;
    }
  return true;
}

} // namespace

bool
image_size_allowed (int width, int height, gint64 used, GError **error)
{
  g_return_val_if_fail (error == nullptr || *error == nullptr, false);

  if (width <= 0 || height <= 0)
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                   "the header gives a size of %dx%d pixels", width, height);
      return false;
    }
  if (width > vesk_wire::MAX_SIDE || height > vesk_wire::MAX_SIDE)
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_NO_SPACE,
                   "it is %dx%d pixels, more than the limit of %d pixels a side",
                   width, height, vesk_wire::MAX_SIDE);
      return false;
    }
  // Widened before multiplying: 50000x50000 is 2500000000, more than an int holds.
  gint64 pixels = gint64 (width) * height;
  // The limit is 268435456. After 200000000 used pixels 68435456 are left, so 8000x8000 (64000000)
  // passes and 9000x9000 (81000000) does not; exactly what is left passes.
  if (pixels > IMAGE_PIXEL_LIMIT - used)
    {
      // Both texts take the same arguments in the same order and must go on doing so.
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_NO_SPACE,
                   used > 0 ? "it is %dx%d pixels; with the images before it, that is "
                              "more than the limit of %" G_GINT64_FORMAT " pixels"
                            : "it is %dx%d pixels, more than the limit of %" G_GINT64_FORMAT " pixels",
                   width, height, IMAGE_PIXEL_LIMIT);
      return false;
    }
  return true;
}

bool
image_file_read (const std::string &path, const PixelSink &sink, ColourTag *tag,
                 DecodedForm *form, GError **error)
{
  g_return_val_if_fail (error == nullptr || *error == nullptr, false);

  GStatBuf info;
  // Looked at by name first, because merely opening a pipe or a device can block or have effects.
  if (g_stat (path.c_str (), &info) != 0)
    return set_errno_error (error, errno);
  if (!check_kind (info, error))
    return false;
    /* Opened without blocking, and checked again, in case the name now
     * stands for something else. */
#ifdef G_OS_WIN32
  int fd = g_open (path.c_str (), O_RDONLY | O_BINARY | O_NOINHERIT, 0);
#else
  // O_NONBLOCK lets the open return even if the name has become a pipe without a writer, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = open (path.c_str (), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
  if (fd < 0)
    return set_errno_error (error, errno);
#if defined(G_OS_WIN32) && !defined(_WIN64)
  /* GLib's GStatBuf is the run time's _stat32 on 32-bit Windows. */
  if (_fstat32 (fd, &info) != 0 || !check_kind (info, error))
#else
  if (fstat (fd, &info) != 0 || !check_kind (info, error))
#endif
    {
      // check_kind sets its own error; without one it was fstat that failed, and errno tells why.
      if (error != nullptr && *error == nullptr)
        set_errno_error (error, errno);
      close (fd);
      return false;
    }
#ifndef G_OS_WIN32
  // The flag was for the open alone; the decoders read in the ordinary blocking way.
  fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) & ~O_NONBLOCK);
#endif
  FILE *file = fdopen (fd, "rb");
  if (file == nullptr)
    {
      // Until fdopen succeeds the descriptor is still ours to close, and close may change errno.
      int saved = errno;
      close (fd);
      return set_errno_error (error, saved);
    }

  // The longest test in sniff needs 12 bytes. A shorter file gives a smaller got and simply
  // matches less.
  guint8 head[16];
  gsize  got = fread (head, 1, sizeof head, file);
  Format format = sniff (head, got);
  // Besides going back to the start, this clears the end-of-file mark that a file under 16 bytes
  // has set.
  rewind (file);
  bool ok = false;
  switch (format)
    {
    case Format::PNG:
      ok = png_read_image (file, sink, tag, form, error);
      break;
    case Format::JPEG:
      ok = jpeg_read_image (file, sink, tag, form, error);
      break;
#ifdef G_OS_WIN32
    case Format::WEBP:
    case Format::TIFF:
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                   "%s images cannot be read by this build for Windows, which has no "
                   "library for the format (PNG, JPEG, binary PGM or PPM can be)",
                   format == Format::WEBP ? "WebP" : "TIFF");
      break;
#else
    case Format::WEBP:
      ok = webp_read_image (file, info.st_size, sink, tag, form, error);
      break;
    case Format::TIFF:
#endif
    case Format::PNM:
      ok = read_with_gegl (file, format, sink, tag, form, info.st_size, error);
      break;
    case Format::GIF:
      /* GEGL's GIF loader gives a picture even of a truncated file. */
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                           "GIF images are not supported");
      break;
    case Format::UNKNOWN:
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                           "not an image in a known format (PNG, JPEG, TIFF, WebP, "
                           "binary PGM or PPM)");
      break;
    }
  // This closes the descriptor too, so the decoders must be done with it.
  fclose (file);
  /* A profile that a format cannot carry would fail the save after the
   * run; it is dropped here, the same for every output. */
  std::string reason;
  // Only the profile and its name are cleared; the pixels stay as decoded and the read still
  // succeeds.
  if (ok && !tag->icc_profile.empty () && !png_icc_usable (tag->icc_profile, &reason))
    {
      form->note = "its ICC profile cannot be used (" + reason +
                   "); its values are taken as they are, untagged";
      tag->icc_profile.clear ();
      tag->icc_name.clear ();
    }
  return ok;
}

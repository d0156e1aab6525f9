/*
 * Checks an output name and saves an image under it so that an existing file is replaced only by a
 * finished one. output_save repeats output_check, picks the writer by extension, fits the colour
 * tag to what the format carries, and writes to a temporary name in the target's directory. PNG
 * and JPEG go to a temporary file through write_own, the rest through GEGL into a temporary
 * directory. Both ways then meet: mode, flush, close, rename, in that order. Temporary names are
 * made and given up with signals deferred, so that the interrupt code's record of them stays true.
 */
#include "imageio.h"

#include "../interrupt.h"
#include "filekind.h"
#include "filereplace.h"
#include "gegluse.h"
#include "jpegio.h"
#include "pngio.h"

#include <gegl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef G_OS_WIN32
#include <io.h>
#endif

namespace {

// Decides more than the encoder: GEGL writes by path in a temporary directory, the other two
// through an open file.
enum class Writer
{
  PNG,
  JPEG,
  GEGL
};

struct OutputFormat
{
  // In lower case and without the dot, as format_of compares it.
  const char *extension;
  Writer      writer;
  const char *operation; /* GEGL's saver */
  // Whether the format can store alpha; where it is false, output_save never asks for it.
  bool        alpha;
  bool        icc; /* carries an ICC profile */
};

/* PNG and JPEG are written here; the others by GEGL's savers, which take
 * the tag as an ICC profile. */
const OutputFormat formats[] = {
  { "png", Writer::PNG, nullptr, true, true },
  { "jpg", Writer::JPEG, nullptr, false, true },
  { "jpeg", Writer::JPEG, nullptr, false, true },
#ifndef G_OS_WIN32
  { "tif", Writer::GEGL, "gegl:tiff-save", true, true },
  { "tiff", Writer::GEGL, "gegl:tiff-save", true, true },
  { "webp", Writer::GEGL, "gegl:webp-save", true, false },
#endif
};

/* Formats the build for Windows has no library for. */
const char *const missing_formats[] = {
#ifdef G_OS_WIN32
  "tif",
  "tiff",
  "webp",
#endif
  nullptr,
};

// Finds the format by extension, and gives back the extension as typed for use in messages. On a
// null result an empty extension means that the name has none, any other that it is unknown.
const OutputFormat *
format_of (const std::string &path, std::string *extension)
{
  // Only the last part of the path counts, so the dot in shots.png/image is not an extension. A
  // name that merely starts with its only dot, such as .png, has none either.
  g_autofree gchar *base = g_path_get_basename (path.c_str ());
  const char       *dot = strrchr (base, '.');
  *extension = dot != nullptr && dot != base ? dot + 1 : "";
  // Lowered by ASCII rules whatever the locale, so PHOTO.JPG finds jpg.
  g_autofree gchar *lower = g_ascii_strdown (extension->c_str (), -1);
  for (const OutputFormat &format : formats)
    if (g_str_equal (lower, format.extension))
      return &format;
  return nullptr;
}

bool
fail (GError **error, const char *format, ...) G_GNUC_PRINTF (2, 3);

bool
fail (GError **error, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  g_autofree gchar *message = g_strdup_vprintf (format, args);
  va_end (args);
  g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, message);
  return false;
}

// saved is the errno of the failed call, passed in because cleanup between that call and this one
// may change it.
bool
fail_errno (GError **error, const char *what, int saved)
{
  g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved), "%s: %s", what,
               g_strerror (saved));
  return false;
}

// Looks at every fourth byte, the alpha, and stops at the first that is not 255; an opaque image
// is scanned to its end.
bool
any_transparent (const SaveSource &source)
{
  gsize count = static_cast<gsize> (source.width) * static_cast<gsize> (source.height);
  for (gsize i = 0; i < count; i++)
    if (source.pixels[i * 4 + 3] != 0xff)
      return true;
  return false;
}

// Whatever is not PNG is written as JPEG, so a GEGL format must not come here. The file is left
// open for the caller, whose fclose may still fail.
bool
write_own (const OutputFormat &format, FILE *file, const SaveSource &source, bool alpha,
           GError **error)
{
  if (format.writer == Writer::PNG)
    return png_write_image (file, source.pixels, source.width, source.height, alpha,
                            *source.tag, error);
  return jpeg_write_image (file, source.pixels, source.width, source.height, *source.tag,
                           error);
}

bool
write_with_gegl (const OutputFormat &format, const char *path, const SaveSource &source,
                 bool alpha, std::string *note, GError **error)
{
  images_use_gegl ();
  // The space only labels the values; they are not converted into it. sRGB stays the label when
  // there is no profile or GEGL cannot use it.
  const Babl *space = babl_space ("sRGB");
  if (!source.tag->icc_profile.empty ())
    {
      const char *reason = nullptr;
      const Babl *tagged = babl_space_from_icc (source.tag->icc_profile.data (),
                                                static_cast<int> (source.tag->icc_profile.size ()),
                                                BABL_ICC_INTENT_RELATIVE_COLORIMETRIC, &reason);
      if (tagged != nullptr)
        space = tagged;
      else
        *note = std::string ("GEGL cannot use the ICC profile (") +
                (reason != nullptr ? reason : "unknown reason") +
                "); the values are saved as they are, untagged";
    }
  GeglRectangle extent = { 0, 0, source.width, source.height };
  /* Without alpha the rows are packed to RGB here: a conversion by babl
   * in a space made from a tag would stay in babl's cache for good. */
  std::vector<guint8> packed;
  // data points either at the caller's rows or into packed, and the buffer below reads from it
  // without a copy. packed is declared before buffer so that it is destroyed after it.
  const guint8       *data = source.pixels;
  int                 stride = source.width * 4;
  if (!alpha)
    {
      gsize count = static_cast<gsize> (source.width) * static_cast<gsize> (source.height);
      packed.resize (count * 3);
      // Pixel 2, for example, moves from bytes 8 to 10 of the source to bytes 6 to 8 of packed;
      // its alpha at 11 is left out.
      for (gsize i = 0; i < count; i++)
        memcpy (&packed[i * 3], source.pixels + i * 4, 3);
      data = packed.data ();
      stride = source.width * 3;
    }
  // The null destroy function leaves the memory with its owner. The cast only satisfies the
  // signature, as the graph just reads the buffer.
  g_autoptr (GeglBuffer) buffer = gegl_buffer_linear_new_from_data (
    const_cast<guint8 *> (data),
    babl_format_with_space (alpha ? "R'G'B'A u8" : "R'G'B' u8", space), &extent, stride,
    nullptr, nullptr);
  g_autoptr (GeglNode) graph = gegl_node_new ();
  GeglNode *input = gegl_node_new_child (graph, "operation", "gegl:buffer-source",
                                         "buffer", buffer, nullptr);
  GeglNode *saver = gegl_node_new_child (graph, "operation", format.operation,
                                         "path", path, nullptr);
  gegl_node_link (input, saver);
  {
    /* A saver that cannot write says so only in warnings. */
    GeglWarnings warnings;
    gegl_node_process (saver);
    if (warnings.any ())
      return fail (error, "GEGL's %s could not write the file: %s", format.operation,
                   warnings.first ().c_str ());
  }

  // Silence is not taken as success: the file must exist and hold something.
  GStatBuf info;
  if (g_stat (path, &info) != 0 || info.st_size == 0)
    return fail (error, "GEGL's %s wrote nothing", format.operation);
  return true;
}

} // namespace

std::string
output_extensions ()
{
  std::string list;
  // The separator goes before each item but the first, giving ".png, .jpg, .jpeg" and so on.
  for (const OutputFormat &format : formats)
    list += std::string (list.empty () ? "" : ", ") + "." + format.extension;
  return list;
}

bool
output_check (const std::string &path, GError **error)
{
  g_return_val_if_fail (error == nullptr || *error == nullptr, false);

  if (path.empty ())
    return fail (error, "the name is empty");
  GStatBuf info;
  // A name that does not exist yet is fine; another failure of stat is not, since nothing is then
  // known about what the name stands for.
  if (g_stat (path.c_str (), &info) == 0)
    {
      /* Renaming over a pipe or a device would replace it, not write it. */
      if (const char *reason = non_regular_file_reason (info.st_mode))
        return fail (error, "%s", reason);
    }
  else if (errno != ENOENT)
    return fail_errno (error, "it cannot be examined", errno);
  else if (G_IS_DIR_SEPARATOR (path.back ()))
    return fail (error, "it names a directory");

  // A bare name such as a.png gives ".", so the current directory is examined.
  g_autofree gchar *directory = g_path_get_dirname (path.c_str ());
  if (g_stat (directory, &info) != 0)
    return errno == ENOENT ? fail (error, "the directory %s does not exist", directory)
                           : fail_errno (error, directory, errno);
  if (!S_ISDIR (info.st_mode))
    return fail (error, "%s is not a directory", directory);
  // errno must come straight from directory_writable, as the message below reads it.
  if (!directory_writable (directory))
    return fail (error, "the directory %s is not writable: %s", directory,
                 g_strerror (errno));

  std::string extension;
  if (format_of (path, &extension) == nullptr)
    {
      g_autofree gchar *lower = g_ascii_strdown (extension.c_str (), -1);
      // The list is empty but for its closing null on other systems, so there the loop does
      // nothing and the general message below is given.
      for (const char *const *missing = missing_formats; *missing != nullptr; missing++)
        if (g_str_equal (lower, *missing))
          return fail (error, "images cannot be saved as .%s by this build for Windows, "
                              "which has no library for the format; the formats are %s",
                       extension.c_str (), output_extensions ().c_str ());
    }
  if (format_of (path, &extension) == nullptr)
    return extension.empty ()
           ? fail (error, "the name has no extension to give the format (%s)",
                   output_extensions ().c_str ())
           : fail (error, "images cannot be saved as .%s; the formats are %s",
                   extension.c_str (), output_extensions ().c_str ());
  return true;
}

bool
output_save (const std::string &path, const SaveSource &source, std::string *note,
             GError **error)
{
  g_return_val_if_fail (source.pixels != nullptr && source.tag != nullptr, false);
  g_return_val_if_fail (error == nullptr || *error == nullptr, false);

  // Checked again because the directory or the name may have changed since an earlier check. It
  // also guarantees that format_of finds a format, whose result is used below without a test.
  if (!output_check (path, error))
    return false;
  std::string         extension;
  const OutputFormat &format = *format_of (path, &extension);
  // An image read with alpha keeps it even if it is opaque now; one read without gets alpha only
  // if some pixel needs it. The scan runs only when the format has alpha and the source had none.
  bool                alpha = format.alpha && (source.has_alpha || any_transparent (source));
  note->clear ();
  /* JPEG and GEGL's savers carry a tag only as an ICC profile. */
  ColourTag tag = *source.tag;
  if (format.writer != Writer::PNG && !colour_tag_is_srgb (tag))
    {
      images_use_gegl ();
      tag.icc_profile = format.icc ? colour_tag_icc (tag) : std::string ();
      /* Without a profile the values are labelled sRGB, so that no saver
       * converts them. */
      if (tag.icc_profile.empty ())
        *note = "." + extension + " files cannot carry " + colour_tag_describe (*source.tag) +
                "; the values are saved as they are, untagged";
    }
  // A shallow copy: the pixels are shared with the caller, and tag points at the local copy, so it
  // must not be kept beyond this call.
  SaveSource tagged = source;
  tagged.tag = &tag;
  g_autofree gchar *directory = g_path_get_dirname (path.c_str ());
  // The same directory means the same file system, which a rename needs. The X's are replaced in
  // place, so temp holds the real name once the file or directory is made.
  g_autofree gchar *temp = g_build_filename (directory, ".vesk-save-XXXXXX", nullptr);
  g_autofree gchar *written = nullptr; /* the file that is renamed over path */
  bool              in_directory = format.writer == Writer::GEGL;

  /* No signal comes between making a temporary name and knowing it. */
  interrupt_defer ();
  // Stays -1 when GEGL's save fails, and the close below goes by that.
  int fd = -1;
  if (in_directory)
    {
      /* GEGL's savers write through GIO, which makes temporary files of
       * its own; in a directory of ours they are removed with it. */
      if (g_mkdtemp (temp) == nullptr)
        {
          // Saved first, because interrupt_resume may change errno before the message is made.
          int saved = errno;
          interrupt_resume ();
          return fail_errno (error, "cannot make a temporary directory", saved);
        }
      interrupt_track_directory (temp);
      written = g_build_filename (temp, ("image." + extension).c_str (), nullptr);
      interrupt_track_file (written);
    }
  else
    {
      // Mode 0600 keeps the unfinished image to its owner until take_old_mode has had its turn.
      fd = g_mkstemp_full (temp, temporary_file_flags (), 0600);
      if (fd < 0)
        {
          int saved = errno;
          interrupt_resume ();
          return fail_errno (error, "cannot make a temporary file", saved);
        }
      written = g_strdup (temp);
      interrupt_track_file (written);
    }
  interrupt_resume ();

  bool ok;
  if (in_directory)
    {
      /* GEGL's save cannot be cut short, so a signal waits for it. */
      interrupt_defer ();
      ok = write_with_gegl (format, written, tagged, alpha, note, error);
      if (ok)
        {
          // GEGL closed its own file, so it is opened again for the mode and the flush, which work
          // on a descriptor. The flags neither create nor truncate.
          fd = g_open (written, temporary_file_flags (), 0);
          if (fd < 0)
            ok = fail_errno (error, "cannot open the saved file", errno);
        }
      interrupt_resume ();
    }
  else
    {
      // The stream gets a duplicate, since fclose closes what it was given while fd is still
      // needed for the mode and the flush.
      FILE *file = fdopen (dup (fd), "wb");
      ok = file != nullptr ? write_own (format, file, tagged, alpha, error)
                           : fail_errno (error, "cannot write", errno);
      // The last buffered bytes are written by fclose, so a full disk may show only here. Testing
      // ok last closes the file in any case but keeps an earlier error from being set over.
      if (file != nullptr && fclose (file) != 0 && ok)
        ok = fail_errno (error, "cannot write", errno);
    }
  if (ok)
    {
      take_old_mode (fd, path);
      // Flushed before the rename, so that the name does not come to stand for data that has not
      // reached the disk.
      ok = flush_to_disk (fd, error);
    }
  // Closed before the rename, because Windows does not move a file that is held open this way.
  if (fd >= 0)
    close (fd);

  // Deferred so that no signal falls between the rename and the call that forgets the temporary
  // name, when the record would name a file that has moved.
  interrupt_defer ();
  if (ok)
    ok = replace_file (written, path, error);
  // A failure at any step since the name was made ends up here; error already holds its reason,
  // and the old file is still in place.
  if (!ok)
    g_unlink (written);
  interrupt_track_file (nullptr);
  if (in_directory)
    {
      // Works only on an empty directory, so it comes after the file has been moved out or
      // removed.
      g_rmdir (temp);
      interrupt_track_directory (nullptr);
    }
  interrupt_resume ();
  return ok;
}

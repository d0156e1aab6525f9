/*
 * Checks that a TIFF or binary PNM file is complete and of a believable size before a loader
 * decodes it. gegl_header_check picks the checker by format; both weigh the bytes the pixels need
 * against the bytes the file holds, and set *width and *height only on success. A failed check
 * reports through damaged or ends_early. The file's position is moved and not put back, so a
 * caller that reads on must seek first.
 */
#include "headers.h"

#include <gio/gio.h>

#include <cstdarg>
#include <cstring>

namespace {

// Declared apart from its body because GCC takes a trailing format attribute only on a
// declaration; with it the compiler checks the arguments of each call against the format.
bool
damaged (GError **error, const char *format, ...) G_GNUC_PRINTF (2, 3);

bool
damaged (GError **error, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  g_autofree gchar *message = g_strdup_vprintf (format, args);
  va_end (args);
  // The literal form keeps a % in the finished message from being read as a format again. The
  // result is false so that a checker can return the call itself.
  g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, message);
  return false;
}

bool
ends_early (GError **error)
{
  return damaged (error, "the file ends early");
}

/* Reads size bytes at offset; false when the file has fewer. */
bool
read_at (FILE *file, gint64 file_size, guint64 offset, void *out, gsize size)
{
  // Subtracting instead of adding offset and size means that a huge offset cannot wrap round. In a
  // file of 100 bytes, 12 bytes at offset 90 are refused, since only 10 are left.
  if (offset > guint64 (file_size) || size > guint64 (file_size) - offset)
    return false;
  if (fseeko (file, static_cast<off_t> (offset), SEEK_SET) != 0)
    return false;
  return fread (out, 1, size, file) == size;
}

class Tiff
{
public:
  Tiff (FILE *file, gint64 size, bool big_endian)
      : file_ (file), size_ (size), big_endian_ (big_endian)
  {
  }

  // The bytes 01 00 give 1 in a little-endian file and 256 in a big-endian one.
  guint32 u16 (const guint8 *p) const
  {
    return big_endian_ ? guint32 (p[0]) << 8 | p[1] : guint32 (p[1]) << 8 | p[0];
  }

  guint32 u32 (const guint8 *p) const
  {
    return big_endian_ ? guint32 (p[0]) << 24 | guint32 (p[1]) << 16 | guint32 (p[2]) << 8 | p[3]
                       : guint32 (p[3]) << 24 | guint32 (p[2]) << 16 | guint32 (p[1]) << 8 | p[0];
  }

  bool at (guint64 offset, void *out, gsize size) const
  {
    return read_at (file_, size_, offset, out, size);
  }

  struct Entry
  {
    bool    found = false;
    guint32 type = 0, count = 0;
    // Kept in the file's byte order: either the values themselves or, when they take more than 4
    // bytes, the offset where they lie. Only value () tells the two apart.
    guint8  value[4] = {};
  };

  /* Value i of a SHORT or LONG entry; false when it has no such value or
   * the file ends first. */
  bool value (const Entry &entry, guint32 i, guint64 *out) const
  {
    // SHORT (3) takes 2 bytes and LONG (4) takes 4; another type gets size 0 and is refused below.
    gsize size = entry.type == 3 ? 2 : entry.type == 4 ? 4
                                                       : 0;
    if (!entry.found || size == 0 || i >= entry.count)
      return false;
    // Two SHORTs fill the 4 bytes of the entry itself. Three need 6, so the entry holds an offset,
    // and value 2 is read 4 bytes after it.
    guint8 bytes[4];
    if (guint64 (entry.count) * size <= 4)
      memcpy (bytes, entry.value + i * size, size);
    else if (!at (guint64 (u32 (entry.value)) + guint64 (i) * size, bytes, size))
      return false;
    *out = size == 2 ? u16 (bytes) : u32 (bytes);
    return true;
  }

private:
  FILE  *file_;
  gint64 size_;
  bool   big_endian_;
};

bool
check_tiff (FILE *file, gint64 file_size, int *width, int *height, GError **error)
{
  guint8 head[8];
  if (!read_at (file, file_size, 0, head, sizeof head))
    return ends_early (error);
  Tiff    tiff (file, file_size, head[0] == 'M');
  // Only the first directory is followed; further pictures in the file are not looked at.
  guint64 directory = tiff.u32 (head + 4);
  guint8  count_bytes[2];
  if (!tiff.at (directory, count_bytes, 2))
    return ends_early (error);
  guint32 entries = tiff.u16 (count_bytes);

  // The order must match that of tags below, as one index serves both tags and found; TAGS is
  // their length.
  enum
  {
    WIDTH,
    HEIGHT,
    BITS,
    COMPRESSION,
    SAMPLES,
    STRIP_OFFSETS,
    STRIP_COUNTS,
    TILE_OFFSETS,
    TILE_COUNTS,
    TAGS
  };

  const guint32 tags[TAGS] = { 256, 257, 258, 259, 277, 273, 279, 324, 325 };
  Tiff::Entry   found[TAGS];
  // The entries follow the 2-byte count, 12 bytes each, so entry 3 starts 38 bytes into the
  // directory. Within an entry the tag is at 0, the type at 2, the count at 4 and the value at 8.
  for (guint32 e = 0; e < entries; e++)
    {
      guint8 entry[12];
      if (!tiff.at (directory + 2 + guint64 (e) * 12, entry, sizeof entry))
        return ends_early (error);
      guint32 tag = tiff.u16 (entry);
      // A tag that comes twice overwrites its earlier entry, so the last one counts.
      for (int t = 0; t < TAGS; t++)
        if (tags[t] == tag)
          {
            found[t].found = true;
            found[t].type = tiff.u16 (entry + 2);
            found[t].count = tiff.u32 (entry + 4);
            memcpy (found[t].value, entry + 8, 4);
          }
    }

  // Absent tags mean one uncompressed 1-bit sample a pixel. Width and height have no such default,
  // and 0 only stands in until they are read.
  guint64 w = 0, h = 0, bits = 1, compression = 1, samples = 1;
  if (!tiff.value (found[WIDTH], 0, &w) || !tiff.value (found[HEIGHT], 0, &h))
    return damaged (error, "damaged TIFF data (no image size)");
  if (w == 0 || h == 0 || w > G_MAXINT || h > G_MAXINT)
    return damaged (error, "the header gives a size of %" G_GUINT64_FORMAT "x%" G_GUINT64_FORMAT " pixels",
                    w, h);
  // An absent tag keeps its default, but one that is there and cannot be read is an error. The
  // first value stands for all samples: 8, 8, 8 counts as 8 bits times SAMPLES.
  if (found[BITS].found && !tiff.value (found[BITS], 0, &bits))
    return ends_early (error);
  if (found[COMPRESSION].found && !tiff.value (found[COMPRESSION], 0, &compression))
    return ends_early (error);
  if (found[SAMPLES].found && !tiff.value (found[SAMPLES], 0, &samples))
    return ends_early (error);

  bool        tiled = found[TILE_OFFSETS].found;
  const auto &offsets = found[tiled ? TILE_OFFSETS : STRIP_OFFSETS];
  const auto &counts = found[tiled ? TILE_COUNTS : STRIP_COUNTS];
  // Equal counts let one index pair each offset with its length in the loop below.
  if (!offsets.found || !counts.found || offsets.count == 0 || offsets.count != counts.count)
    return damaged (error, "damaged TIFF data (no %s to read)", tiled ? "tiles" : "strips");
  /* Every piece named is in the file, to its last byte. */
  guint64 stored = 0;
  for (guint32 i = 0; i < offsets.count; i++)
    {
      guint64 offset, count;
      if (!tiff.value (offsets, i, &offset) || !tiff.value (counts, i, &count))
        return ends_early (error);
      if (offset > guint64 (file_size) || count > guint64 (file_size) - offset)
        return ends_early (error);
      stored += count;
    }
  /* The bytes the pixels take, at the least; as a double, since a lying
   * header's product need not fit. */
  double row = static_cast<double> (w) * static_cast<double> (samples) *
               static_cast<double> (bits) / 8.0;
  // Each row is rounded up to whole bytes: 10 pixels of one 1-bit sample take 1.25 bytes, so 2,
  // and 10 such rows need 20.
  double needed = static_cast<double> (static_cast<guint64> (row) + (row > guint64 (row))) *
                  static_cast<double> (h);
  if (compression == 1 && static_cast<double> (stored) < needed)
    return damaged (error,
                    "damaged TIFF data (its %s hold %" G_GUINT64_FORMAT
                    " bytes, fewer than its %" G_GUINT64_FORMAT "x%" G_GUINT64_FORMAT
                    " pixels take)",
                    tiled ? "tiles" : "strips", stored, w, h);
  // With 100 stored bytes, a header may claim at most 204800 bytes of pixels.
  if (needed > static_cast<double> (stored) * static_cast<double> (TIFF_RATIO_LIMIT))
    return damaged (error,
                    "damaged TIFF data (%" G_GUINT64_FORMAT "x%" G_GUINT64_FORMAT
                    " pixels cannot come from %" G_GUINT64_FORMAT " bytes of compressed data)",
                    w, h, stored);
  *width = static_cast<int> (w);
  *height = static_cast<int> (h);
  return true;
}

/* One decimal number of a PNM header, after blanks and comments. */
bool
pnm_number (FILE *file, guint64 *value)
{
  int c = fgetc (file);
  for (;;)
    {
      // A comment is skipped up to its line end, which the next round then takes as a blank.
      if (c == '#')
        while (c != EOF && c != '\n' && c != '\r')
          c = fgetc (file);
      else if (c != EOF && g_ascii_isspace (c))
        c = fgetc (file);
      else
        break;
    }
  if (c == EOF || !g_ascii_isdigit (c))
    return false;
  *value = 0;
  for (; c != EOF && g_ascii_isdigit (c); c = fgetc (file))
    {
      *value = *value * 10 + guint64 (c - '0');
      // Checked after each digit, so the value stays far from overflowing and fits an int:
      // 2147483647 passes, 2147483648 does not.
      if (*value > G_MAXINT)
        return false;
    }
  /* One blank ends the number; after the maximum it is the last byte
   * of the header. */
  return c != EOF && g_ascii_isspace (c);
}

bool
check_pnm (FILE *file, gint64 file_size, int *width, int *height, GError **error)
{
  guint8 magic[2];
  if (!read_at (file, file_size, 0, magic, 2))
    return ends_early (error);
  guint64 w, h, maximum;
  // read_at left the position just after the magic, and each call goes on where the last one
  // stopped, so the order must stay width, height, maximum.
  if (!pnm_number (file, &w) || !pnm_number (file, &h) || !pnm_number (file, &maximum))
    return feof (file) ? ends_early (error) : damaged (error, "damaged PNM data (its header)");
  if (w == 0 || h == 0)
    return damaged (error, "the header gives a size of %" G_GUINT64_FORMAT "x%" G_GUINT64_FORMAT " pixels",
                    w, h);
  if (maximum == 0 || maximum > 65535)
    return damaged (error, "damaged PNM data (a largest value of %" G_GUINT64_FORMAT ")",
                    maximum);
  off_t header = ftello (file);
  /* Two bytes a sample above 255, three samples a pixel in PPM. */
  guint64 sample = maximum > 255 ? 2 : 1;
  guint64 samples = magic[1] == '6' ? 3 : 1;
  // The samples start right at header. A 2x2 PPM with maximum 255 needs 2 * 2 * 3 = 12 bytes after
  // it; with maximum 65535 it needs 24. More bytes than needed are accepted.
  if (header < 0 || static_cast<double> (w) * static_cast<double> (h) *
                        static_cast<double> (samples * sample) >
                      static_cast<double> (file_size - header))
    return ends_early (error);
  *width = static_cast<int> (w);
  *height = static_cast<int> (h);
  return true;
}

} // namespace

bool
gegl_header_check (FILE *file, gint64 file_size, GeglFormat format, int *width, int *height,
                   GError **error)
{
  g_return_val_if_fail (file != nullptr, false);
  g_return_val_if_fail (width != nullptr && height != nullptr, false);
  g_return_val_if_fail (error == nullptr || *error == nullptr, false);

  switch (format)
    {
    case GeglFormat::TIFF:
      return check_tiff (file, file_size, width, height, error);
    case GeglFormat::PNM:
      return check_pnm (file, file_size, width, height, error);
    }
  return false;
}

/*
 * Holds the images of a plug-in run as drawables, each with a block of pixels and a shadow block
 * of the same size. Image::prepare creates the drawables and Image::load then decodes one file
 * into each, so prepare has to come first with the same count. merge_shadow copies an area of the
 * shadow over the pixels, keeping the old ones for undo within a byte limit. save writes out the
 * first drawable.
 */
#include "images.h"

#include "imageio/imageio.h"
#include "veskwiredrawable.h"

#include <gegl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#ifdef G_OS_UNIX
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

/* Fresh memory is faulted in page by page as a copy first touches it;
 * taking all of it at once is cheaper for the large copies of a merge. */
void
prefault (void *data, gsize size)
{
#ifdef MADV_POPULATE_WRITE
  // Rounds the start up and the end down, so that just the pages lying wholly inside are touched.
  // With pages of 0x1000, data at 0x1010 and a size of 0x3000, start is 0x2000 and end 0x4000: two
  // pages. A failing madvise does no harm, as the pages are then faulted in by the copy.
  const guintptr page = static_cast<guintptr> (sysconf (_SC_PAGESIZE));
  guintptr       start = (reinterpret_cast<guintptr> (data) + page - 1) & ~(page - 1);
  guintptr       end = (reinterpret_cast<guintptr> (data) + size) & ~(page - 1);
  if (end > start)
    madvise (reinterpret_cast<void *> (start), end - start, MADV_POPULATE_WRITE);
#endif
}

gsize
row_bytes_of (const Rect &area)
{
  return static_cast<gsize> (area.width) * 4;
}

} // namespace

Drawable::Drawable (int id) : id_ (id)
{
}

Drawable::~Drawable () = default;

gsize
Drawable::byte_size () const
{
  return vesk_wire::drawable_byte_size (width_, height_);
}

bool
Drawable::create (GError **error)
{
  return pixels_block_.create ("vesk-drawable", error) &&
         shadow_block_.create ("vesk-shadow", error);
}

// The size is stored first because byte_size () computes from it. If an allocation fails, its
// pointer is not set, which is why merge_shadow tests both.
bool
Drawable::allocate (int width, int height, GError **error)
{
  width_ = width;
  height_ = height;
  /* The shadow's pages stay unallocated until someone writes them. */
  if (!pixels_block_.allocate (byte_size (), error))
    return false;
  pixels_ = pixels_block_.data ();
  if (!shadow_block_.allocate (byte_size (), error))
    return false;
  shadow_ = shadow_block_.data ();
  return true;
}

bool
Drawable::handles_for_plug_in (GPid process, int pixels_number, int shadow_number,
                               gint32 *pixels, gint32 *shadow, GError **error)
{
  return pixels_block_.handle_for_plug_in (process, pixels_number, pixels, error) &&
         shadow_block_.handle_for_plug_in (process, shadow_number, shadow, error);
}

// Returns false, and records no undo step, when nothing of the area lies inside the drawable or a
// block has no memory.
bool
Drawable::merge_shadow (const Rect &requested, bool undo)
{
  /* Whoever asks, only pixels of the drawable are copied. */
  vesk_wire::Area clipped = vesk_wire::clip_to_drawable (
    { requested.x, requested.y, requested.width, requested.height }, width_, height_);
  Rect area = { clipped.x, clipped.y, clipped.width, clipped.height };
  if (area.width <= 0 || area.height <= 0 || pixels_ == nullptr || shadow_ == nullptr)
    return false;

  gsize stride = static_cast<gsize> (width_) * 4;
  gsize row_bytes = static_cast<gsize> (area.width) * 4;
  // One offset serves both blocks, as they have the same layout. In a drawable 100 wide, the area
  // at 10,5 of size 20x3 has a stride of 400, rows of 80 bytes and starts at 5 * 400 + 10 * 4 =
  // 2040.
  gsize first = static_cast<gsize> (area.y) * stride + static_cast<gsize> (area.x) * 4;
  if (undo)
    {
      UndoStep step;
      step.area = area;
      gsize size = row_bytes * static_cast<gsize> (area.height);
      /* The oldest steps give up their pixels to make room. */
      while (undo_bytes_ + size > UNDO_BYTES_LIMIT && oldest_kept_ < undo_.size ())
        {
          // The step stays in undo_ without its pixels, and oldest_kept_ moves past it so that it
          // is not visited again. A step may have had no pixels from the start; then there is
          // nothing to subtract.
          UndoStep &oldest = undo_[oldest_kept_++];
          if (oldest.before)
            {
              undo_bytes_ -= row_bytes_of (oldest.area) * static_cast<gsize> (oldest.area.height);
              oldest.before.reset ();
            }
        }
      // An area larger than the whole limit does not fit even after the loop has dropped the rest;
      // its step is recorded without pixels.
      if (undo_bytes_ + size <= UNDO_BYTES_LIMIT)
        {
          step.before.reset (new guint8[size]);
          prefault (step.before.get (), size);
          for (int row = 0; row < area.height; row++)
            std::memcpy (step.before.get () + row * row_bytes, pixels_ + first + row * stride,
                         row_bytes);
          undo_bytes_ += size;
        }
      undo_.push_back (std::move (step));
    }
  // Rows as wide as the drawable lie one after another without gaps, so one copy does. This comes
  // after the undo copy, which needs the old pixels.
  if (row_bytes == stride)
    std::memcpy (pixels_ + first, shadow_ + first, row_bytes * static_cast<gsize> (area.height));
  else
    for (int row = 0; row < area.height; row++)
      std::memcpy (pixels_ + first + row * stride, shadow_ + first + row * stride, row_bytes);
  return true;
}

// The body runs before the members are destroyed, so the drawables still exist during this call.
Image::~Image ()
{
  images_end_gegl ();
}

bool
Image::prepare (std::size_t count, GError **error)
{
  // Ids follow the order of creation: three drawables get 2, 3 and 4.
  int next_id = 2; /* the image is 1 */
  for (std::size_t i = 0; i < count; i++)
    {
      auto drawable = std::make_unique<Drawable> (next_id++);
      if (!drawable->create (error))
        return false;
      drawables_.push_back (std::move (drawable));
    }
  return true;
}

bool
Image::load (const std::vector<std::string> &files, GError **error)
{
  g_return_val_if_fail (files.size () == drawables_.size (), false);

  // Pixels taken by the files so far, passed to the size check with each new image, so that it can
  // judge them together.
  gint64 used = 0;
  for (std::size_t i = 0; i < files.size (); i++)
    {
      Drawable &drawable = *drawables_[i];
      /* The size is checked against the limits before the drawable gets
       * its memory. */
      PixelSink sink = [&] (int width, int height, GError **sink_error) -> guint8 * {
        if (!image_size_allowed (width, height, used, sink_error) ||
            !drawable.allocate (width, height, sink_error))
          return nullptr;
        // Widened before multiplying: 50000x50000 is 2,500,000,000, more than an int holds.
        used += gint64 (width) * height;
        return drawable.pixels ();
      };
      DecodedForm form;
      GError     *local_error = nullptr;
      // The first file that fails ends the loading; the drawables before it keep their pixels. The
      // error keeps its domain and code and gains the file's name.
      if (!image_file_read (files[i], sink, &drawable.colour_tag (), &form, &local_error))
        {
          g_set_error (error, local_error->domain, local_error->code,
                       "cannot read image %s: %s", files[i].c_str (), local_error->message);
          g_error_free (local_error);
          return false;
        }
      drawable.set_had_alpha (form.has_alpha);
      if (!form.note.empty ())
        g_printerr ("vesk-plug-in-runner: %s: %s\n", files[i].c_str (), form.note.c_str ());
    }
  return true;
}

bool
Image::save (const std::string &file, std::string *note, GError **error)
{
  if (drawables_.empty ())
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, "there is no image to save");
      return false;
    }
  /* The image is saved as its first drawable. */
  Drawable  &drawable = *drawables_.front ();
  SaveSource source;
  source.pixels = drawable.pixels ();
  source.width = drawable.width ();
  source.height = drawable.height ();
  source.has_alpha = drawable.had_alpha ();
  source.tag = &drawable.colour_tag ();
  return output_save (file, source, note, error);
}

Rect
Image::selected_area (const Drawable &drawable) const
{
  // Without a selection the whole drawable counts as selected.
  Rect whole = { 0, 0, drawable.width (), drawable.height () };
  if (!has_selection_)
    return whole;
  vesk_wire::Area area = vesk_wire::clip_to_drawable (
    { selection_.x, selection_.y, selection_.width, selection_.height }, whole.width,
    whole.height);
  return Rect{ area.x, area.y, area.width, area.height };
}

// Returns nullptr for an unknown id, and for 1, which prepare keeps for the image. The drawable
// still belongs to the image.
Drawable *
Image::find (int id)
{
  for (auto &drawable : drawables_)
    if (drawable->id () == id)
      return drawable.get ();
  return nullptr;
}

int
Image::undo_steps () const
{
  int steps = 0;
  for (const auto &drawable : drawables_)
    steps += drawable->undo_steps ();
  return steps;
}

// Takes exactly four integers, x,y,width,height, with spaces around them allowed. "-5, 0,10,10" is
// accepted, as a position may be negative; "0,0,-1,10" and "1,2,3" are not. rect is left untouched
// on failure.
bool
parse_selection (const char *text, Rect *rect)
{
  gchar **parts = g_strsplit (text, ",", -1);
  bool    ok = g_strv_length (parts) == 4;
  gint64  values[4] = {};
  for (int i = 0; ok && i < 4; i++)
    {
      gchar       *end = nullptr;
      const gchar *part = g_strstrip (parts[i]);
      values[i] = g_ascii_strtoll (part, &end, 10);
      // An empty part would otherwise pass as 0, since its end is also the end of the string.
      // Numbers too long for 64 bits are clamped by g_ascii_strtoll and then fail the int range.
      ok = *part != '\0' && end != nullptr && *end == '\0' &&
           values[i] >= G_MININT && values[i] <= G_MAXINT && (i < 2 || values[i] >= 0);
    }
  g_strfreev (parts);
  if (ok)
    *rect = { int (values[0]), int (values[1]), int (values[2]), int (values[3]) };
  return ok;
}

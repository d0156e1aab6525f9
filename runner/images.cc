#include "images.h"

#include "veskwiredrawable.h"

#include <gegl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

/* Fresh memory is faulted in page by page as a copy first touches it;
 * taking all of it at once is cheaper for the large copies of a merge. */
void
prefault (void *data, gsize size)
{
#ifdef MADV_POPULATE_WRITE
  const guintptr page = static_cast<guintptr> (sysconf (_SC_PAGESIZE));
  guintptr start = (reinterpret_cast<guintptr> (data) + page - 1) & ~(page - 1);
  guintptr end = (reinterpret_cast<guintptr> (data) + size) & ~(page - 1);
  if (end > start)
    madvise (reinterpret_cast<void *> (start), end - start, MADV_POPULATE_WRITE);
#endif
}

const Babl *
pixel_format ()
{
  return babl_format (vesk_wire::PIXEL_FORMAT);
}

} // namespace

Drawable::Drawable (int id) : id_ (id)
{
}

Drawable::~Drawable ()
{
  if (pixels_ != nullptr)
    munmap (pixels_, byte_size ());
  if (shadow_ != nullptr)
    munmap (shadow_, byte_size ());
  if (fd_ >= 0)
    close (fd_);
  if (shadow_fd_ >= 0)
    close (shadow_fd_);
}

gsize
Drawable::byte_size () const
{
  return vesk_wire::drawable_byte_size (width_, height_);
}

/* Sealed before it is mapped: the plug-in holds the descriptor too, and
 * memory it could shrink would fault under the runner's copies. */
guint8 *
Drawable::map (int fd, GError **error)
{
  if (!vesk_wire::shared_memory_seal (fd, byte_size (), error))
    return nullptr;
  void *data = mmap (nullptr, byte_size (), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED)
    {
      int saved = errno;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot map the shared memory of a drawable: %s", g_strerror (saved));
      return nullptr;
    }
  return static_cast<guint8 *> (data);
}

bool
Drawable::create (GError **error)
{
  fd_ = vesk_wire::shared_memory_new ("vesk-drawable", error);
  if (fd_ < 0)
    return false;
  shadow_fd_ = vesk_wire::shared_memory_new ("vesk-shadow", error);
  return shadow_fd_ >= 0;
}

bool
Drawable::allocate (int width, int height, GError **error)
{
  width_ = width;
  height_ = height;
  /* The shadow's pages stay unallocated until someone writes them. */
  pixels_ = map (fd_, error);
  if (pixels_ == nullptr)
    return false;
  shadow_ = map (shadow_fd_, error);
  return shadow_ != nullptr;
}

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
  gsize first = static_cast<gsize> (area.y) * stride + static_cast<gsize> (area.x) * 4;
  if (undo)
    {
      UndoStep step;
      step.area = area;
      step.before.reset (new guint8[row_bytes * static_cast<gsize> (area.height)]);
      prefault (step.before.get (), row_bytes * static_cast<gsize> (area.height));
      for (int row = 0; row < area.height; row++)
        std::memcpy (step.before.get () + row * row_bytes,
                     pixels_ + first + row * stride, row_bytes);
      undo_.push_back (std::move (step));
    }
  if (row_bytes == stride)
    std::memcpy (pixels_ + first, shadow_ + first, row_bytes * static_cast<gsize> (area.height));
  else
    for (int row = 0; row < area.height; row++)
      std::memcpy (pixels_ + first + row * stride, shadow_ + first + row * stride, row_bytes);
  return true;
}

Image::~Image ()
{
  if (gegl_started_)
    gegl_exit ();
}

bool
Image::prepare (std::size_t count, GError **error)
{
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

  if (!gegl_started_)
    gegl_init (nullptr, nullptr);
  gegl_started_ = true;
  for (std::size_t i = 0; i < files.size (); i++)
    {
      const std::string &file = files[i];
      /* GEGL's loaders answer an unreadable file with an empty picture;
       * open it first to give the real reason. */
      GFile *gfile = g_file_new_for_commandline_arg (file.c_str ());
      GFileInputStream *probe = g_file_read (gfile, nullptr, error);
      g_object_unref (gfile);
      if (probe == nullptr)
        {
          g_prefix_error (error, "cannot open image %s: ", file.c_str ());
          return false;
        }
      g_object_unref (probe);

      GeglNode *graph = gegl_node_new ();
      GeglNode *loader = gegl_node_new_child (graph, "operation", "gegl:load",
                                              "path", file.c_str (), nullptr);
      GeglRectangle box = gegl_node_get_bounding_box (loader);
      if (box.width <= 0 || box.height <= 0 || box.width > vesk_wire::MAX_SIDE ||
          box.height > vesk_wire::MAX_SIDE)
        {
          g_object_unref (graph);
          g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                       box.width <= 0 || box.height <= 0
                         ? "cannot read image %s: not an image GEGL can load"
                         : "cannot read image %s: it is larger than 65536 pixels a side",
                       file.c_str ());
          return false;
        }

      Drawable &drawable = *drawables_[i];
      if (!drawable.allocate (box.width, box.height, error))
        {
          g_object_unref (graph);
          return false;
        }
      gegl_node_blit (loader, 1.0, &box, pixel_format (), drawable.pixels (),
                      box.width * 4, GEGL_BLIT_DEFAULT);
      g_object_unref (graph);
    }
  return true;
}

bool
Image::save (const std::string &file, GError **error)
{
  if (drawables_.empty ())
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, "there is no image to save");
      return false;
    }
  /* The image is saved as its first drawable. */
  Drawable &drawable = *drawables_.front ();
  GeglRectangle extent = { 0, 0, drawable.width (), drawable.height () };
  GeglBuffer *buffer = gegl_buffer_linear_new_from_data (
    drawable.pixels (), pixel_format (), &extent, drawable.width () * 4, nullptr, nullptr);

  /* Written beside the target and renamed over it, so that a failed save
   * leaves an existing file as it was.  GEGL picks the format by the
   * name's extension, which the temporary name keeps. */
  gchar *directory = g_path_get_dirname (file.c_str ());
  const char *dot = strrchr (file.c_str (), '.');
  const char *slash = strrchr (file.c_str (), '/');
  std::string extension = dot != nullptr && (slash == nullptr || dot > slash) ? dot : "";
  std::string pattern = std::string (directory) + "/.vesk-save-XXXXXX" + extension;
  g_free (directory);
  std::vector<char> temp (pattern.begin (), pattern.end ());
  temp.push_back ('\0');
  int fd = g_mkstemp_full (temp.data (), O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0)
    {
      int saved = errno;
      g_object_unref (buffer);
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot save the image as %s: %s", file.c_str (), g_strerror (saved));
      return false;
    }
  close (fd);

  GeglNode *graph = gegl_node_new ();
  GeglNode *source = gegl_node_new_child (graph, "operation", "gegl:buffer-source",
                                          "buffer", buffer, nullptr);
  GeglNode *saver = gegl_node_new_child (graph, "operation", "gegl:save",
                                         "path", temp.data (), nullptr);
  gegl_node_link (source, saver);
  gegl_node_process (saver);
  g_object_unref (graph);
  g_object_unref (buffer);

  GStatBuf info;
  if (g_stat (temp.data (), &info) != 0 || info.st_size == 0 ||
      g_rename (temp.data (), file.c_str ()) != 0)
    {
      g_unlink (temp.data ());
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_FAILED,
                   "cannot save the image as %s", file.c_str ());
      return false;
    }
  return true;
}

Rect
Image::selected_area (const Drawable &drawable) const
{
  Rect whole = { 0, 0, drawable.width (), drawable.height () };
  if (!has_selection_)
    return whole;
  vesk_wire::Area area = vesk_wire::clip_to_drawable (
    { selection_.x, selection_.y, selection_.width, selection_.height }, whole.width,
    whole.height);
  return Rect{ area.x, area.y, area.width, area.height };
}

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

bool
parse_selection (const char *text, Rect *rect)
{
  gchar **parts = g_strsplit (text, ",", -1);
  bool ok = g_strv_length (parts) == 4;
  gint64 values[4] = {};
  for (int i = 0; ok && i < 4; i++)
    {
      gchar *end = nullptr;
      const gchar *part = g_strstrip (parts[i]);
      values[i] = g_ascii_strtoll (part, &end, 10);
      ok = *part != '\0' && end != nullptr && *end == '\0' &&
           values[i] >= G_MININT && values[i] <= G_MAXINT && (i < 2 || values[i] >= 0);
    }
  g_strfreev (parts);
  if (ok)
    *rect = { int (values[0]), int (values[1]), int (values[2]), int (values[3]) };
  return ok;
}

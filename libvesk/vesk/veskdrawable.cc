/* Images and drawables.  A drawable's pixels and its shadow are shared
 * memory that the host made; both sides map it.  The pixels are
 * "R'G'B'A u8", rows without padding; the GEGL buffers given out are
 * linear buffers straight over the mapping, so what a plug-in writes is
 * what the host sees, with no copy in between. */
#include "vesk-private.h"

#include <gio/gio.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct _VeskImage
{
  GObject parent_instance;
  gint id;
};

struct _VeskDrawable
{
  GObject parent_instance;
  gint id;
  gint width;
  gint height;
  int fd;
  int shadow_fd;
  guint8 *pixels;
  guint8 *shadow;
  gboolean has_selection;
  GeglRectangle selection;
};

typedef GObjectClass VeskImageClass;
typedef GObjectClass VeskDrawableClass;

G_DEFINE_TYPE (VeskImage, vesk_image, G_TYPE_OBJECT)
G_DEFINE_TYPE (VeskDrawable, vesk_drawable, G_TYPE_OBJECT)

/* Drawables larger than this are refused: the host never makes them, and
 * the size arithmetic stays far from overflow. */
static constexpr gint kMaxSide = 1 << 16;

static void
vesk_image_class_init (VeskImageClass *)
{
}

static void
vesk_image_init (VeskImage *)
{
}

static gsize
byte_size (VeskDrawable *drawable)
{
  return static_cast<gsize> (drawable->width) * static_cast<gsize> (drawable->height) * 4;
}

static void
vesk_drawable_finalize (GObject *object)
{
  VeskDrawable *drawable = VESK_DRAWABLE (object);
  if (drawable->pixels != nullptr)
    munmap (drawable->pixels, byte_size (drawable));
  if (drawable->shadow != nullptr)
    munmap (drawable->shadow, byte_size (drawable));
  G_OBJECT_CLASS (vesk_drawable_parent_class)->finalize (object);
}

static void
vesk_drawable_class_init (VeskDrawableClass *klass)
{
  klass->finalize = vesk_drawable_finalize;
}

static void
vesk_drawable_init (VeskDrawable *drawable)
{
  drawable->fd = -1;
  drawable->shadow_fd = -1;
}

VeskImage *
_vesk_image_new (gint id)
{
  auto *image = static_cast<VeskImage *> (g_object_new (VESK_TYPE_IMAGE, nullptr));
  image->id = id;
  return image;
}

VeskDrawable **
_vesk_drawables_from_run (GVariant  *selection,
                          GVariant  *drawables,
                          GError   **error)
{
  gboolean has_selection;
  GeglRectangle area;
  g_variant_get (selection, "(biiii)", &has_selection, &area.x, &area.y,
                 &area.width, &area.height);
  if (has_selection && (area.width < 0 || area.height < 0))
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                           "the selection has a negative size");
      return nullptr;
    }

  gsize n = g_variant_n_children (drawables);
  auto **result = g_new0 (VeskDrawable *, n + 1);
  for (gsize i = 0; i < n; i++)
    {
      auto *drawable = static_cast<VeskDrawable *> (g_object_new (VESK_TYPE_DRAWABLE, nullptr));
      result[i] = drawable;
      g_variant_get_child (drawables, i, "(iiiii)", &drawable->id, &drawable->width,
                           &drawable->height, &drawable->fd, &drawable->shadow_fd);
      drawable->has_selection = has_selection;
      drawable->selection = area;
      /* Programs the plug-in starts have no business with the pixels. */
      for (int fd : { drawable->fd, drawable->shadow_fd })
        if (fd >= 0)
          fcntl (fd, F_SETFD, FD_CLOEXEC);
      if (drawable->width <= 0 || drawable->height <= 0 ||
          drawable->width > kMaxSide || drawable->height > kMaxSide)
        {
          g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                       "drawable %d has an impossible size %dx%d",
                       drawable->id, drawable->width, drawable->height);
          _vesk_drawables_free (result);
          return nullptr;
        }
    }
  return result;
}

void
_vesk_drawables_free (VeskDrawable **drawables)
{
  for (VeskDrawable **d = drawables; *d != nullptr; d++)
    g_object_unref (*d);
  g_free (drawables);
}

gint
vesk_image_get_id (VeskImage *image)
{
  g_return_val_if_fail (VESK_IS_IMAGE (image), 0);

  return image->id;
}

gint
vesk_drawable_get_id (VeskDrawable *drawable)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), 0);

  return drawable->id;
}

gint
vesk_drawable_get_width (VeskDrawable *drawable)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), 0);

  return drawable->width;
}

gint
vesk_drawable_get_height (VeskDrawable *drawable)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), 0);

  return drawable->height;
}

gboolean
vesk_drawable_mask_intersect (VeskDrawable *drawable,
                              gint         *x,
                              gint         *y,
                              gint         *width,
                              gint         *height)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), FALSE);
  g_return_val_if_fail (x != NULL && y != NULL && width != NULL && height != NULL, FALSE);

  /* In 64 bits: the host may select far beyond the drawable. */
  GeglRectangle result = { 0, 0, drawable->width, drawable->height };
  if (drawable->has_selection)
    {
      const GeglRectangle &area = drawable->selection;
      gint64 x0 = MAX (gint64 (0), gint64 (area.x));
      gint64 y0 = MAX (gint64 (0), gint64 (area.y));
      gint64 x1 = MIN (gint64 (drawable->width), gint64 (area.x) + area.width);
      gint64 y1 = MIN (gint64 (drawable->height), gint64 (area.y) + area.height);
      if (x1 > x0 && y1 > y0)
        result = { gint (x0), gint (y0), gint (x1 - x0), gint (y1 - y0) };
      else
        result = { 0, 0, 0, 0 };
    }

  *x = result.x;
  *y = result.y;
  *width = result.width;
  *height = result.height;
  return result.width > 0 && result.height > 0;
}

static guint8 *
map (VeskDrawable *drawable, int fd)
{
  struct stat info;
  if (fd < 0 || fstat (fd, &info) != 0 ||
      static_cast<guint64> (info.st_size) < byte_size (drawable))
    {
      g_warning ("the pixels of drawable %d are not available", drawable->id);
      return nullptr;
    }
  void *data = mmap (nullptr, byte_size (drawable), PROT_READ | PROT_WRITE,
                     MAP_SHARED, fd, 0);
  if (data == MAP_FAILED)
    {
      g_warning ("the pixels of drawable %d cannot be mapped: %s", drawable->id,
                 g_strerror (errno));
      return nullptr;
    }
  return static_cast<guint8 *> (data);
}

static GeglBuffer *
buffer_over (VeskDrawable *drawable, guint8 *data)
{
  /* babl needs GEGL started; a plug-in that did not start it still gets a
   * usable buffer. */
  gegl_init (nullptr, nullptr);
  GeglRectangle extent = { 0, 0, drawable->width, drawable->height };
  GeglBuffer *buffer = gegl_buffer_linear_new_from_data (
    data, babl_format ("R'G'B'A u8"), &extent, drawable->width * 4, nullptr, nullptr);
  /* The mapping lives as long as the drawable; the buffer keeps that. */
  g_object_set_data_full (G_OBJECT (buffer), "vesk-drawable", g_object_ref (drawable),
                          g_object_unref);
  return buffer;
}

/* A buffer over the pixels behind fd, mapped once into *mapping. */
static GeglBuffer *
mapped_buffer (VeskDrawable *drawable, guint8 **mapping, int fd)
{
  if (*mapping == nullptr)
    *mapping = map (drawable, fd);
  return *mapping != nullptr ? buffer_over (drawable, *mapping) : nullptr;
}

/**
 * vesk_drawable_get_buffer:
 * Returns: (transfer full) (nullable)
 */
GeglBuffer *
vesk_drawable_get_buffer (VeskDrawable *drawable)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), NULL);

  return mapped_buffer (drawable, &drawable->pixels, drawable->fd);
}

/**
 * vesk_drawable_get_shadow_buffer:
 * Returns: (transfer full) (nullable)
 */
GeglBuffer *
vesk_drawable_get_shadow_buffer (VeskDrawable *drawable)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), NULL);

  return mapped_buffer (drawable, &drawable->shadow, drawable->shadow_fd);
}

gboolean
vesk_drawable_merge_shadow (VeskDrawable *drawable,
                            gboolean      push_undo)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), FALSE);

  /* Without a shadow there is nothing to merge. */
  if (drawable->shadow == nullptr)
    return FALSE;
  return _vesk_host_ask ("merge-shadow", g_variant_new ("(ib)", drawable->id, push_undo != FALSE));
}

gboolean
vesk_drawable_update (VeskDrawable *drawable,
                      gint          x,
                      gint          y,
                      gint          width,
                      gint          height)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), FALSE);

  return _vesk_host_ask ("update", g_variant_new ("(iiiii)", drawable->id, x, y, width, height));
}

void
vesk_displays_flush (void)
{
  _vesk_host_ask ("flush", g_variant_new ("()"));
}

/* Images and drawables.  A drawable's pixels and its shadow are shared
 * memory that the host made; both sides map it.  The pixels are
 * "R'G'B'A u8", rows without padding; the GEGL buffers given out are
 * tiled over the mapping itself (vesktilebackend.h), so GEGL works in the
 * host's memory, and what a plug-in writes reaches the host at the latest
 * when the buffer is flushed or released, or the drawable merged or
 * updated. */
#include "vesk-private.h"
#include "vesktilebackend.h"
#include "veskwiredrawable.h"
#include "veskwireplatform.h"
#include "veskwirerun.h"

#include <gio/gio.h>

struct _VeskImage
{
  GObject parent_instance;
  gint    id;
};

struct _VeskDrawable
{
  GObject           parent_instance;
  gint              id;
  gint              width;
  gint              height;
  vesk_wire::Native fd; /* a descriptor or handle of the run message */
  vesk_wire::Native shadow_fd;
  guint8           *pixels;
  guint8           *shadow;
  GeglBuffer       *buffer;        /* given out and alive: asked for again, the same */
  GeglBuffer       *shadow_buffer; /* likewise */
  gboolean          has_selection;
  vesk_wire::Area   selection;
};

typedef GObjectClass VeskImageClass;
typedef GObjectClass VeskDrawableClass;

G_DEFINE_TYPE (VeskImage, vesk_image, G_TYPE_OBJECT)
G_DEFINE_TYPE (VeskDrawable, vesk_drawable, G_TYPE_OBJECT)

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
  return vesk_wire::drawable_byte_size (drawable->width, drawable->height);
}

static void
vesk_drawable_finalize (GObject *object)
{
  VeskDrawable *drawable = VESK_DRAWABLE (object);
  vesk_wire::shared_memory_unmap (drawable->pixels, byte_size (drawable));
  vesk_wire::shared_memory_unmap (drawable->shadow, byte_size (drawable));
  vesk_wire::shared_memory_release (drawable->fd);
  vesk_wire::shared_memory_release (drawable->shadow_fd);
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
  drawable->fd = vesk_wire::NO_HANDLE;
  drawable->shadow_fd = vesk_wire::NO_HANDLE;
}

VeskImage *
_vesk_image_new (gint id)
{
  auto *image = static_cast<VeskImage *> (g_object_new (VESK_TYPE_IMAGE, nullptr));
  image->id = id;
  return image;
}

VeskDrawable **
_vesk_drawables_from_run (const vesk_wire::Run &run)
{
  auto **result = g_new0 (VeskDrawable *, run.drawables.size () + 1);
  for (gsize i = 0; i < run.drawables.size (); i++)
    {
      const vesk_wire::RunDrawable &given = run.drawables[i];
      auto                         *drawable = static_cast<VeskDrawable *> (g_object_new (VESK_TYPE_DRAWABLE, nullptr));
      result[i] = drawable;
      drawable->id = given.id;
      drawable->width = given.width;
      drawable->height = given.height;
      drawable->fd = given.fd;
      drawable->shadow_fd = given.shadow_fd;
      drawable->has_selection = run.has_selection;
      drawable->selection = run.selection;
      /* Programs the plug-in starts have no business with the pixels. */
      vesk_wire::handle_set_private (drawable->fd);
      vesk_wire::handle_set_private (drawable->shadow_fd);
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
  g_return_val_if_fail (x != NULL, FALSE);
  g_return_val_if_fail (y != NULL, FALSE);
  g_return_val_if_fail (width != NULL, FALSE);
  g_return_val_if_fail (height != NULL, FALSE);

  vesk_wire::Area result = { 0, 0, drawable->width, drawable->height };
  if (drawable->has_selection)
    result = vesk_wire::clip_to_drawable (drawable->selection, drawable->width,
                                          drawable->height);

  *x = result.x;
  *y = result.y;
  *width = result.width;
  *height = result.height;
  return result.width > 0 && result.height > 0;
}

static guint8 *
map (VeskDrawable *drawable, vesk_wire::Native fd)
{
  g_autoptr (GError) error = nullptr;
  guint8 *data = vesk_wire::shared_memory_map (fd, byte_size (drawable), &error);
  if (data == nullptr)
    g_warning ("the pixels of drawable %d are not available: %s", drawable->id,
               error->message);
  return data;
}

/* The buffer over the pixels behind fd, mapped once into *mapping; the
 * one still alive in *live when there is one. */
static GeglBuffer *
mapped_buffer (VeskDrawable *drawable, guint8 **mapping, vesk_wire::Native fd,
               GeglBuffer **live)
{
  if (*live != nullptr)
    return GEGL_BUFFER (g_object_ref (*live));
  if (*mapping == nullptr)
    *mapping = map (drawable, fd);
  if (*mapping == nullptr)
    return nullptr;
  /* babl needs GEGL started; a plug-in that did not start it still gets a
   * usable buffer. */
  gegl_init (nullptr, nullptr);
  /* The buffer holds the drawable, and with it the mapping. */
  GeglBuffer *buffer = _vesk_tile_buffer_new (*mapping, drawable->width, drawable->height,
                                              babl_format (vesk_wire::PIXEL_FORMAT), 0,
                                              G_OBJECT (drawable));
  *live = buffer;
  g_object_add_weak_pointer (G_OBJECT (buffer), reinterpret_cast<gpointer *> (live));
  return buffer;
}

/* What GEGL holds of a buffer still alive reaches the host. */
static void
flush_live (GeglBuffer *buffer)
{
  if (buffer != nullptr)
    gegl_buffer_flush (buffer);
}

/**
 * vesk_drawable_get_buffer:
 * Returns: (transfer full) (nullable)
 */
GeglBuffer *
vesk_drawable_get_buffer (VeskDrawable *drawable)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), NULL);

  return mapped_buffer (drawable, &drawable->pixels, drawable->fd, &drawable->buffer);
}

/**
 * vesk_drawable_get_shadow_buffer:
 * Returns: (transfer full) (nullable)
 */
GeglBuffer *
vesk_drawable_get_shadow_buffer (VeskDrawable *drawable)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), NULL);

  return mapped_buffer (drawable, &drawable->shadow, drawable->shadow_fd,
                        &drawable->shadow_buffer);
}

gboolean
vesk_drawable_merge_shadow (VeskDrawable *drawable,
                            gboolean      push_undo)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), FALSE);

  /* Without a shadow there is nothing to merge. */
  if (drawable->shadow == nullptr)
    return FALSE;
  flush_live (drawable->shadow_buffer);
  flush_live (drawable->buffer);
  gboolean merged = _vesk_host_ask ("merge-shadow",
                                    g_variant_new ("(ib)", drawable->id, push_undo != FALSE));
  /* The host changed the pixels under the drawable's buffer: what GEGL
   * holds of them is read again. */
  if (merged && drawable->buffer != nullptr)
    gegl_tile_source_reinit (GEGL_TILE_SOURCE (drawable->buffer));
  return merged;
}

gboolean
vesk_drawable_update (VeskDrawable *drawable,
                      gint          x,
                      gint          y,
                      gint          width,
                      gint          height)
{
  g_return_val_if_fail (VESK_IS_DRAWABLE (drawable), FALSE);

  flush_live (drawable->shadow_buffer);
  flush_live (drawable->buffer);
  return _vesk_host_ask ("update", g_variant_new ("(iiiii)", drawable->id, x, y, width, height));
}

void
vesk_displays_flush (void)
{
  _vesk_host_ask ("flush", g_variant_new ("()"));
}

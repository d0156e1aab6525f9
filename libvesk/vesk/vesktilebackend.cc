#include "vesktilebackend.h"

#include <cstring>

namespace {

struct VeskTileBackend
{
  GeglTileBackend parent_instance;
  guint8         *pixels;
  gint            width, height;
  gint            rows;      /* of a tile */
  gsize           row_bytes; /* of the memory and of a tile */
  GObject        *owner;     /* keeps the memory; nullable */
};

struct VeskTileBackendClass
{
  GeglTileBackendClass parent_class;
};

GType vesk_tile_backend_get_type ();

G_DEFINE_TYPE (VeskTileBackend, vesk_tile_backend, GEGL_TYPE_TILE_BACKEND)

/* The rows of band y that lie in the memory; 0 for a band outside. */
gint
rows_in (VeskTileBackend *self, gint y)
{
  if (y < 0 || y > (self->height - 1) / self->rows)
    return 0;
  return MIN (self->rows, self->height - y * self->rows);
}

guint8 *
band_start (VeskTileBackend *self, gint y)
{
  return self->pixels + static_cast<gsize> (y) * self->rows * self->row_bytes;
}

void
release_owner (gpointer owner)
{
  if (owner != nullptr)
    g_object_unref (owner);
}

GeglTile *
get_tile (VeskTileBackend *self, gint x, gint y, gint z)
{
  gint rows = z == 0 && x == 0 ? rows_in (self, y) : 0;
  if (rows == 0)
    return nullptr; /* GEGL makes the levels above and the empty outside */

  gsize     tile_bytes = self->rows * self->row_bytes;
  GeglTile *tile;
  if (rows == self->rows)
    {
      /* The tile is the memory.  A tile GEGL shares with another buffer
       * may outlive this one, so the memory's owner lives as long as the
       * tile's data. */
      tile = gegl_tile_new_bare ();
      gegl_tile_set_data_full (tile, band_start (self, y), static_cast<gint> (tile_bytes),
                               release_owner,
                               self->owner != nullptr ? g_object_ref (self->owner) : nullptr);
    }
  else
    {
      tile = gegl_tile_new (static_cast<gint> (tile_bytes));
      guint8 *data = gegl_tile_get_data (tile);
      gsize   filled = rows * self->row_bytes;
      memcpy (data, band_start (self, y), filled);
      memset (data + filled, 0, tile_bytes - filled);
    }
  gegl_tile_mark_as_stored (tile);
  return tile;
}

gboolean
set_tile (VeskTileBackend *self, GeglTile *tile, gint x, gint y, gint z)
{
  gint rows = z == 0 && x == 0 ? rows_in (self, y) : 0;
  if (rows > 0)
    {
      guint8 *data = gegl_tile_get_data (tile);
      guint8 *target = band_start (self, y);
      if (data != target)
        memcpy (target, data, rows * self->row_bytes);
    }
  gegl_tile_mark_as_stored (tile);
  return rows > 0;
}

gpointer
command (GeglTileSource *source, GeglTileCommand command, gint x, gint y, gint z,
         gpointer data)
{
  auto *self = reinterpret_cast<VeskTileBackend *> (source);
  switch (command)
    {
    case GEGL_TILE_GET:
      return get_tile (self, x, y, z);
    case GEGL_TILE_SET:
      return GINT_TO_POINTER (set_tile (self, static_cast<GeglTile *> (data), x, y, z));
    case GEGL_TILE_EXIST:
      return GINT_TO_POINTER (z == 0 && x == 0 && rows_in (self, y) > 0);
    case GEGL_TILE_IDLE:
    case GEGL_TILE_VOID:
    case GEGL_TILE_FLUSH:
      /* The memory is the store: nothing is pending below the cache, and a
       * voided tile keeps the pixels it had. */
      return nullptr;
    default:
      return gegl_tile_backend_command (GEGL_TILE_BACKEND (source), command, x, y, z, data);
    }
}

void
vesk_tile_backend_finalize (GObject *object)
{
  auto *self = reinterpret_cast<VeskTileBackend *> (object);
  g_clear_object (&self->owner);
  G_OBJECT_CLASS (vesk_tile_backend_parent_class)->finalize (object);
}

void
vesk_tile_backend_class_init (VeskTileBackendClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = vesk_tile_backend_finalize;
}

void
vesk_tile_backend_init (VeskTileBackend *self)
{
  GEGL_TILE_SOURCE (self)->command = command;
}

} // namespace

gint
_vesk_tile_rows (gint width, gint bytes_per_pixel)
{
  g_return_val_if_fail (width > 0, 1);
  g_return_val_if_fail (bytes_per_pixel > 0, 1);

  /* In steps of GEGL's own tile height: the buffers GEGL makes while it
   * renders into bands of other heights waste their tiles' last rows, and
   * a large render then takes a tenth more memory. */
  gsize row = static_cast<gsize> (width) * bytes_per_pixel;
  gsize rows = VESK_TILE_BYTES / row;
  rows -= rows % VESK_TILE_ROW_STEP;
  return static_cast<gint> (MAX (VESK_TILE_ROW_STEP, rows));
}

GeglBuffer *
_vesk_tile_buffer_new (guint8     *pixels,
                       gint        width,
                       gint        height,
                       const Babl *format,
                       gint        rows_per_tile,
                       GObject    *owner)
{
  g_return_val_if_fail (pixels != NULL, NULL);
  g_return_val_if_fail (width > 0, NULL);
  g_return_val_if_fail (height > 0, NULL);
  g_return_val_if_fail (format != NULL, NULL);
  g_return_val_if_fail (rows_per_tile >= 0, NULL);
  g_return_val_if_fail (owner == NULL || G_IS_OBJECT (owner), NULL);

  gint bytes_per_pixel = babl_format_get_bytes_per_pixel (format);
  gint rows = rows_per_tile > 0 ? rows_per_tile : _vesk_tile_rows (width, bytes_per_pixel);
  rows = MIN (rows, height);
  auto *self = static_cast<VeskTileBackend *> (
    g_object_new (vesk_tile_backend_get_type (), "tile-width", width, "tile-height", rows,
                  "format", format, nullptr));
  self->pixels = pixels;
  self->width = width;
  self->height = height;
  self->rows = rows;
  self->row_bytes = static_cast<gsize> (width) * bytes_per_pixel;
  self->owner = owner != nullptr ? g_object_ref (owner) : nullptr;

  GeglTileBackend *backend = GEGL_TILE_BACKEND (self);
  GeglRectangle    extent = { 0, 0, width, height };
  gegl_tile_backend_set_extent (backend, &extent);
  /* What the cache holds unstored reaches the memory when the buffer goes. */
  gegl_tile_backend_set_flush_on_destroy (backend, TRUE);
  GeglBuffer *buffer = gegl_buffer_new_for_backend (&extent, backend);
  g_object_unref (backend);
  return buffer;
}

/* The tile backend over memory of its own: GEGL renders in the memory
 * with exact pixels whatever its cache holds, writes land in place or at
 * flush and release, and the memory's owner lives as long as a tile of
 * it. */
#include "vesk-test-cases.h"
#include "vesktilebackend.h"

#include <cstring>
#include <vector>

namespace {

const Babl *
rgba_u8 ()
{
  return babl_format ("R'G'B'A u8");
}

/* width x height pixels, then guard bytes that nothing may touch. */
struct Memory
{
  static constexpr gsize GUARD = 4096;
  gint                   width, height;
  std::vector<guint8>    bytes;

  Memory (gint w, gint h, guint seed) : width (w), height (h), bytes (size () + GUARD, 0xA5)
  {
    for (gsize i = 0; i < size (); i++)
      bytes[i] = static_cast<guint8> ((i * 131 + seed * 7 + i / 997) & 0xff);
  }

  gsize size () const { return static_cast<gsize> (width) * height * 4; }

  guint8 *data () { return bytes.data (); }

  guint8 *pixel (gint x, gint y) { return data () + (static_cast<gsize> (y) * width + x) * 4; }

  bool guard_intact () const
  {
    for (gsize i = size (); i < bytes.size (); i++)
      if (bytes[i] != 0xA5)
        return false;
    return true;
  }
};

struct RenderCase
{
  const char *path;
  gint        width, height, rows; /* rows 0: the backend's own choice */
};

const RenderCase RENDER_CASES[] = {
  { "last-band-short", 300, 211, 8 },
  { "one-row-bands", 97, 40, 1 },
  { "one-band", 64, 5, 0 },
  { "default-bands", 1024, 300, 0 },
  { "one-column", 1, 700, 16 },
};

/* gegl:invert from one buffer over memory into another, with a tile
 * cache far smaller than the two: the same pixels as GEGL's own buffers
 * give, and the source unchanged. */
void
test_render (gconstpointer data)
{
  auto               *c = static_cast<const RenderCase *> (data);
  Memory              source (c->width, c->height, 1), target (c->width, c->height, 2);
  std::vector<guint8> original (source.data (), source.data () + source.size ());

  guint64 cache = 0;
  g_object_get (gegl_config (), "tile-cache-size", &cache, nullptr);
  g_object_set (gegl_config (), "tile-cache-size", static_cast<guint64> (16 * 1024), nullptr);
  GeglBuffer *from = _vesk_tile_buffer_new (source.data (), c->width, c->height, rgba_u8 (),
                                            c->rows, nullptr);
  GeglBuffer *to = _vesk_tile_buffer_new (target.data (), c->width, c->height, rgba_u8 (),
                                          c->rows, nullptr);
  gegl_render_op (from, to, "gegl:invert", nullptr);
  g_object_unref (to);
  g_object_unref (from);
  g_object_set (gegl_config (), "tile-cache-size", cache, nullptr);

  /* The same work on GEGL's own buffers. */
  GeglRectangle       extent = { 0, 0, c->width, c->height };
  GeglBuffer         *own_from = gegl_buffer_new (&extent, rgba_u8 ());
  GeglBuffer         *own_to = gegl_buffer_new (&extent, rgba_u8 ());
  std::vector<guint8> want (source.size ());
  gegl_buffer_set (own_from, &extent, 0, rgba_u8 (), original.data (), GEGL_AUTO_ROWSTRIDE);
  gegl_render_op (own_from, own_to, "gegl:invert", nullptr);
  gegl_buffer_get (own_to, &extent, 1.0, rgba_u8 (), want.data (), GEGL_AUTO_ROWSTRIDE,
                   GEGL_ABYSS_NONE);
  g_object_unref (own_to);
  g_object_unref (own_from);

  g_assert_true (memcmp (source.data (), original.data (), source.size ()) == 0);
  g_assert_true (memcmp (target.data (), want.data (), want.size ()) == 0);
  g_assert_true (source.guard_intact ());
  g_assert_true (target.guard_intact ());
}

void
set_pixel (GeglBuffer *buffer, gint x, gint y, guint8 value)
{
  guint8        pixel[4] = { value, value, value, value };
  GeglRectangle one = { x, y, 1, 1 };
  gegl_buffer_set (buffer, &one, 0, rgba_u8 (), pixel, GEGL_AUTO_ROWSTRIDE);
}

guint8
get_pixel (GeglBuffer *buffer, gint x, gint y)
{
  guint8        pixel[4];
  GeglRectangle one = { x, y, 1, 1 };
  gegl_buffer_get (buffer, &one, 1.0, rgba_u8 (), pixel, GEGL_AUTO_ROWSTRIDE,
                   GEGL_ABYSS_NONE);
  return pixel[0];
}

/* 50 rows in bands of 8: rows 48 and 49 are the short last band, which
 * GEGL holds as a copy. */
constexpr gint WIDTH = 40, HEIGHT = 50, ROWS = 8, LAST_ROW = HEIGHT - 1;

void
test_writes_in_place ()
{
  Memory      memory (WIDTH, HEIGHT, 3);
  GeglBuffer *buffer = _vesk_tile_buffer_new (memory.data (), WIDTH, HEIGHT, rgba_u8 (), ROWS,
                                              nullptr);
  /* A whole band is the memory: a write is there before any flush. */
  set_pixel (buffer, 5, 9, 201);
  g_assert_cmpuint (memory.pixel (5, 9)[0], ==, 201);
  g_assert_cmpuint (memory.pixel (5, 9)[3], ==, 201);
  g_object_unref (buffer);
}

void
test_writes_at_flush ()
{
  Memory      memory (WIDTH, HEIGHT, 4);
  GeglBuffer *buffer = _vesk_tile_buffer_new (memory.data (), WIDTH, HEIGHT, rgba_u8 (), ROWS,
                                              nullptr);
  guint8      before = memory.pixel (WIDTH - 1, LAST_ROW)[0];
  set_pixel (buffer, WIDTH - 1, LAST_ROW, static_cast<guint8> (before + 1));
  gegl_buffer_flush (buffer);
  g_assert_cmpuint (memory.pixel (WIDTH - 1, LAST_ROW)[0], ==, static_cast<guint8> (before + 1));
  /* The band's rows past the memory's end stay out of it. */
  g_assert_true (memory.guard_intact ());
  g_object_unref (buffer);
  g_assert_true (memory.guard_intact ());
}

void
test_writes_at_release ()
{
  Memory      memory (WIDTH, HEIGHT, 5);
  GeglBuffer *buffer = _vesk_tile_buffer_new (memory.data (), WIDTH, HEIGHT, rgba_u8 (), ROWS,
                                              nullptr);
  /* The short band, and a whole band that GEGL copies before the write
   * because a duplicate shares it. */
  GeglBuffer *duplicate = gegl_buffer_dup (buffer);
  set_pixel (buffer, 0, LAST_ROW, 17);
  set_pixel (buffer, 3, 2, 19);
  g_object_unref (buffer);
  g_assert_cmpuint (memory.pixel (0, LAST_ROW)[0], ==, 17);
  g_assert_cmpuint (memory.pixel (3, 2)[0], ==, 19);
  g_assert_true (memory.guard_intact ());
  g_object_unref (duplicate);
}

/* The memory's owner lives while GEGL holds a tile of it, even past the
 * buffer. */
void
test_owner_lives_with_tiles ()
{
  Memory      memory (WIDTH, HEIGHT, 6);
  GObject    *owner = G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr));
  GeglBuffer *buffer = _vesk_tile_buffer_new (memory.data (), WIDTH, HEIGHT, rgba_u8 (), ROWS,
                                              owner);
  g_object_add_weak_pointer (owner, reinterpret_cast<gpointer *> (&owner));
  g_object_unref (owner);
  g_assert_nonnull (owner);

  guint8      seen = get_pixel (buffer, 1, 1);
  GeglBuffer *duplicate = gegl_buffer_dup (buffer);
  g_object_unref (buffer);
  g_assert_nonnull (owner);
  g_assert_cmpuint (get_pixel (duplicate, 1, 1), ==, seen);
  g_object_unref (duplicate);
  g_assert_null (owner);
}

/* Pixels changed under the buffer (the host merging a shadow) are read
 * again after a reinit, the copied short band too. */
void
test_reread_after_reinit ()
{
  Memory      memory (WIDTH, HEIGHT, 7);
  GeglBuffer *buffer = _vesk_tile_buffer_new (memory.data (), WIDTH, HEIGHT, rgba_u8 (), ROWS,
                                              nullptr);
  g_assert_cmpuint (get_pixel (buffer, 2, LAST_ROW), ==, memory.pixel (2, LAST_ROW)[0]);
  memory.pixel (2, LAST_ROW)[0] ^= 0xff;
  memory.pixel (2, 3)[0] ^= 0xff;
  gegl_tile_source_reinit (GEGL_TILE_SOURCE (buffer));
  g_assert_cmpuint (get_pixel (buffer, 2, LAST_ROW), ==, memory.pixel (2, LAST_ROW)[0]);
  g_assert_cmpuint (get_pixel (buffer, 2, 3), ==, memory.pixel (2, 3)[0]);
  g_object_unref (buffer);
}

void
test_band_rows ()
{
  g_assert_cmpint (_vesk_tile_rows (512, 4), ==, 128);
  g_assert_cmpint (_vesk_tile_rows (700, 4), ==, 64);
  /* Rows wider than a tile's bytes still come in bands of GEGL's tile
   * height. */
  g_assert_cmpint (_vesk_tile_rows (8192, 4), ==, 64);
  g_assert_cmpint (_vesk_tile_rows (65536, 4), ==, 64);
  g_assert_cmpint (_vesk_tile_rows (1, 4), ==, VESK_TILE_BYTES / 4);
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  /* The buffers GEGL makes for itself keep their tiles in memory: with
   * the tiny cache of the render cases they would go to its swap, whose
   * writer may still be busy when gegl_exit warns about it.  The
   * drawables' tiles still leave the cache and come back. */
  g_setenv ("GEGL_SWAP", "RAM", TRUE);
  gegl_init (nullptr, nullptr);

  vesk_test_add_cases ("/tiles/render", RENDER_CASES, test_render);
  g_test_add_func ("/tiles/writes/in-place", test_writes_in_place);
  g_test_add_func ("/tiles/writes/at-flush", test_writes_at_flush);
  g_test_add_func ("/tiles/writes/at-release", test_writes_at_release);
  g_test_add_func ("/tiles/owner-lives-with-tiles", test_owner_lives_with_tiles);
  g_test_add_func ("/tiles/reread-after-reinit", test_reread_after_reinit);
  g_test_add_func ("/tiles/band-rows", test_band_rows);

  int status = g_test_run ();
  gegl_exit ();
  return status;
}

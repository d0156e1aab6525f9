/* goat-invert-inprocess PNG: the work of a non-interactive run of
 * goat-exercise-demo, done inside one process with no host in between.
 * It loads the image, renders "gegl:invert" from the pixels into a shadow
 * buffer and writes the shadow back, as the host and the plug-in do
 * between them.  GEGL runs in the settings the runner gives its plug-ins,
 * started as the plug-in library starts it. */

#include "geglconfig.h"
#include "veskgeglconfig.h"

#include <gegl.h>

#include <cstdio>

int
main (int    argc,
      char **argv)
{
  if (argc != 2)
    {
      std::fprintf (stderr, "usage: %s PNG\n", argv[0]);
      return 2;
    }

  GVariant *settings = g_variant_ref_sink (gegl_settings_to_variant (gegl_settings_for_this_machine ()));
  _vesk_gegl_start (settings);
  g_variant_unref (settings);

  const Babl *format = babl_format ("R'G'B'A u8");
  GeglBuffer *loaded = NULL;
  {
    GeglNode *graph = gegl_node_new ();
    GeglNode *load = gegl_node_new_child (graph, "operation", "gegl:load",
                                          "path", argv[1], nullptr);
    GeglNode *sink = gegl_node_new_child (graph, "operation", "gegl:buffer-sink",
                                          "buffer", &loaded, nullptr);
    gegl_node_link (load, sink);
    gegl_node_process (sink);
    g_object_unref (graph);
  }
  if (loaded == NULL || gegl_buffer_get_width (loaded) <= 0)
    {
      std::fprintf (stderr, "%s: cannot load %s\n", argv[0], argv[1]);
      return 1;
    }

  /* The drawable and its shadow, in the drawable's own format. */
  const GeglRectangle *extent = gegl_buffer_get_extent (loaded);
  GeglBuffer          *drawable = gegl_buffer_new (extent, format);
  GeglBuffer          *shadow = gegl_buffer_new (extent, format);
  gegl_buffer_copy (loaded, NULL, GEGL_ABYSS_NONE, drawable, NULL);
  g_object_unref (loaded);

  gegl_render_op (drawable, shadow, "gegl:invert", nullptr);
  gegl_buffer_copy (shadow, NULL, GEGL_ABYSS_NONE, drawable, NULL);

  guint8        corner[4];
  GeglRectangle first = { 0, 0, 1, 1 };
  gegl_buffer_get (drawable, &first, 1.0, format, corner,
                   GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  std::printf ("%dx%d, first pixel %u %u %u %u\n", extent->width, extent->height,
               corner[0], corner[1], corner[2], corner[3]);

  g_object_unref (shadow);
  g_object_unref (drawable);
  gegl_exit ();
  return 0;
}

/* Times the get-buffer, shadow, render, merge round trip of a drawable
 * through the host against the same work on buffers of this process. */
#include <libvesk/vesk.h>

#include <stdlib.h>
#include <string.h>

/* Offers one image procedure that inverts a drawable repeatedly, both in this process and through
   the host, and prints the median times and their ratio to standard error. vesk_main() drives the
   type: the query method names the procedure, the create method builds it, and a run lands in
   bench_run(). That run copies the drawable's pixels once and then alternates the two kinds of
   round, each kind continuing from its own previous result. */
typedef struct
{
  /* Must stay the first member, since GObject casts rely on both structures starting at the same
     address. */
  VeskPlugIn parent_instance;
} BenchPlugIn;

typedef struct
{
  VeskPlugInClass parent_class;
} BenchPlugInClass;

GType bench_plug_in_get_type (void);

G_DEFINE_TYPE (BenchPlugIn, bench_plug_in, VESK_TYPE_PLUG_IN)

#define ROUNDS 7

static int
compare (const void *a, const void *b)
{
  gdouble x = *(const gdouble *) a, y = *(const gdouble *) b;
  /* Compares instead of subtracting: 0.015 - 0.012 cut to an int would be 0, making different
     times look equal. */
  return x < y ? -1 : x > y;
}

/* Sorts the caller's array in place, so the order of the rounds is lost. With 7 rounds the index
   is 3, the fourth smallest; an even count would give the upper of the two middle values. */
static gdouble
median (gdouble *times)
{
  qsort (times, ROUNDS, sizeof *times, compare);
  return times[ROUNDS / 2];
}

/* The host's part done here: the undo copy and the copy of the shadow. */
static void
merge_locally (guint8 *pixels, const guint8 *shadow, gsize size)
{
  guint8 *undo = g_malloc (size);
  memcpy (undo, pixels, size);
  memcpy (pixels, shadow, size);
  g_free (undo);
}

/* Both buffers wrap the caller's arrays without copying, so the render lands directly in
   shadow_data, where merge_locally() picks it up. Creating and releasing the buffers counts
   towards the time, as in the hosted round. */
static gdouble
round_in_process (guint8 *pixels, guint8 *shadow_data, gint width, gint height)
{
  GeglRectangle extent = { 0, 0, width, height };
  const Babl   *format = babl_format ("R'G'B'A u8");
  gint64        start = g_get_monotonic_time ();
  GeglBuffer   *source = gegl_buffer_linear_new_from_data (pixels, format, &extent,
                                                           width * 4, NULL, NULL);
  GeglBuffer   *shadow = gegl_buffer_linear_new_from_data (shadow_data, format, &extent,
                                                           width * 4, NULL, NULL);
  gegl_render_op (source, shadow, "gegl:invert-gamma", NULL);
  g_object_unref (shadow);
  g_object_unref (source);
  merge_locally (pixels, shadow_data, (gsize) width * height * 4);
  return (g_get_monotonic_time () - start) / 1e6;
}

static gdouble
round_through_host (VeskDrawable *drawable)
{
  gint64      start = g_get_monotonic_time ();
  GeglBuffer *source = vesk_drawable_get_buffer (drawable);
  GeglBuffer *shadow = vesk_drawable_get_shadow_buffer (drawable);
  gegl_render_op (source, shadow, "gegl:invert-gamma", NULL);
  g_object_unref (shadow);
  g_object_unref (source);
  /* TRUE asks for an undo step, the cost that merge_locally() imitates with its undo copy. */
  vesk_drawable_merge_shadow (drawable, TRUE);
  return (g_get_monotonic_time () - start) / 1e6;
}

static VeskValueArray *
bench_run (VeskProcedure       *procedure,
           VeskRunMode          run_mode,
           VeskImage           *image,
           VeskDrawable       **drawables,
           VeskProcedureConfig *config,
           gpointer             run_data)
{
  VeskDrawable *drawable = drawables[0];
  gint          width, height;
  gdouble       local[ROUNDS], hosted[ROUNDS];
  guint8       *pixels, *shadow;
  gsize         size;

  if (drawable == NULL)
    return vesk_procedure_new_return_values (procedure, VESK_PDB_CALLING_ERROR, NULL);
  width = vesk_drawable_get_width (drawable);
  height = vesk_drawable_get_height (drawable);
  /* The cast comes first so that the product is computed in gsize: 30000 x 20000 x 4 is
     2,400,000,000, too large for a gint. */
  size = (gsize) width * height * 4;

  gegl_init (NULL, NULL);
  /* The local copy starts from the drawable's own pixels. */
  pixels = g_malloc (size);
  shadow = g_malloc0 (size);
  {
    GeglBuffer   *source = vesk_drawable_get_buffer (drawable);
    GeglRectangle extent = { 0, 0, width, height };
    gegl_buffer_get (source, &extent, 1.0, babl_format ("R'G'B'A u8"), pixels,
                     width * 4, GEGL_ABYSS_NONE);
    g_object_unref (source);
  }

  /* Interleaved, so that a slow moment of the machine hits both. */
  for (int i = 0; i < ROUNDS; i++)
    {
      local[i] = round_in_process (pixels, shadow, width, height);
      hosted[i] = round_through_host (drawable);
    }
  /* Times are in seconds until scaled here: medians of 0.010 and 0.015 print as 10.0 ms, 15.0 ms
     and ratio 1.500. Calling median() twice on an array is harmless, as sorting it again changes
     nothing. */
  g_printerr ("bench: %dx%d in-process median %.1f ms, through the host median %.1f ms, "
              "ratio %.3f\n",
              width, height, median (local) * 1e3, median (hosted) * 1e3,
              median (hosted) / median (local));
  g_free (pixels);
  g_free (shadow);
  gegl_exit ();
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

static GList *
bench_query_procedures (VeskPlugIn *plug_in)
{
  return g_list_append (NULL, g_strdup ("bench-round-trip"));
}

static VeskProcedure *
bench_create_procedure (VeskPlugIn  *plug_in,
                        const gchar *name)
{
  if (strcmp (name, "bench-round-trip") != 0)
    return NULL;
  return vesk_image_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN, bench_run,
                                   NULL, NULL);
}

static void
bench_plug_in_class_init (BenchPlugInClass *klass)
{
  VESK_PLUG_IN_CLASS (klass)->query_procedures = bench_query_procedures;
  VESK_PLUG_IN_CLASS (klass)->create_procedure = bench_create_procedure;
}

static void
bench_plug_in_init (BenchPlugIn *plug_in)
{
}

int
main (int argc, char **argv)
{
  return vesk_main (bench_plug_in_get_type (), argc, argv);
}

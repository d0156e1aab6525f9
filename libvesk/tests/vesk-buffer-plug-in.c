/* A plug-in that uses its drawable's buffers the ways a plug-in may, and
 * says so when the library lets it down:
 *
 *   buffers-same       each buffer asked for twice is one buffer, and a
 *                      fresh one once both are released
 *   merge-held-shadow  inverts into the shadow and merges it while it still
 *                      holds the shadow's and the drawable's buffers; then
 *                      reads the merged pixels back through the drawable's
 *                      buffer
 *   gegl-settings      prints GEGL's settings as the procedure finds them:
 *                      "gegl threads=N tile-cache-size=N swap=S
 *                      swap-compression=S"
 */
#include <libvesk/vesk.h>

#include <stdio.h>
#include <string.h>

/* Adds no state of its own. The parent instance must stay the first member, because GObject casts
   between the two by address. */
typedef struct
{
  VeskPlugIn parent_instance;
} BufferPlugIn;

typedef struct
{
  VeskPlugInClass parent_class;
} BufferPlugInClass;

/* Declared by hand because there is no header for this type; G_DEFINE_TYPE supplies the body and
   main() calls it. */
GType buffer_plug_in_get_type (void);

/* Generates the type registration and expects buffer_plug_in_init() and
   buffer_plug_in_class_init() under exactly these names. */
G_DEFINE_TYPE (BufferPlugIn, buffer_plug_in, VESK_TYPE_PLUG_IN)

static VeskValueArray *
failed (VeskProcedure *procedure, const gchar *why)
{
  /* Turns a plain sentence into a failed run. The text is taken literally, so a percent sign in it
     does no harm. */
  return vesk_procedure_new_return_values (procedure, VESK_PDB_EXECUTION_ERROR,
                                           g_error_new_literal (g_quark_from_static_string ("buffer-test"),
                                                                0, why));
}

static VeskValueArray *
buffers_same (VeskProcedure *procedure, VeskDrawable *drawable)
{
  GeglBuffer *first = vesk_drawable_get_buffer (drawable);
  GeglBuffer *again = vesk_drawable_get_buffer (drawable);
  GeglBuffer *shadow = vesk_drawable_get_shadow_buffer (drawable);
  GeglBuffer *shadow_again = vesk_drawable_get_shadow_buffer (drawable);
  /* Compares the pointers themselves. The null checks matter because two failed calls would
     otherwise count as the same buffer, and the last test makes sure that the shadow is not the
     drawable's own buffer. */
  gboolean    same = first != NULL && first == again && shadow != NULL &&
                  shadow == shadow_again && shadow != first;
  GeglBuffer   *fresh;
  guint8        pixel[4];
  GeglRectangle one = { 0, 0, 1, 1 };

  /* Every get brought a reference, even when it returned the same buffer, so four are given back.
     This happens before the result is judged, so the failing path releases them too. */
  g_object_unref (again);
  g_object_unref (first);
  g_object_unref (shadow_again);
  g_object_unref (shadow);
  if (!same)
    return failed (procedure, "a buffer asked for twice is not the same");
  fresh = vesk_drawable_get_buffer (drawable);
  if (fresh == NULL)
    return failed (procedure, "no buffer after the first was released");
  /* Reading one pixel makes the new buffer prove that it can still deliver data. The value does
     not matter and is not looked at; the four bytes of pixel match the four 8-bit channels of the
     format. */
  gegl_buffer_get (fresh, &one, 1.0, babl_format ("R'G'B'A u8"), pixel,
                   GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref (fresh);
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

static VeskValueArray *
merge_held_shadow (VeskProcedure *procedure, VeskDrawable *drawable)
{
  gint          width = vesk_drawable_get_width (drawable);
  gint          height = vesk_drawable_get_height (drawable);
  GeglBuffer   *source = vesk_drawable_get_buffer (drawable);
  GeglBuffer   *shadow = vesk_drawable_get_shadow_buffer (drawable);
  /* The far corner, for example column 99 and row 49 of a 100x50 drawable, so a merge that covers
     only the beginning would be noticed. */
  GeglRectangle last = { width - 1, height - 1, 1, 1 };
  guint8        inverted[4], merged[4];
  gboolean      same;

  gegl_render_op (source, shadow, "gegl:invert", NULL);
  /* The inverted pixel is read before the merge, to have something to compare the drawable with
     afterwards. */
  gegl_buffer_get (shadow, &last, 1.0, babl_format ("R'G'B'A u8"), inverted,
                   GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  vesk_drawable_merge_shadow (drawable, TRUE);
  vesk_drawable_update (drawable, 0, 0, width, height);
  /* Reads through the buffer obtained before the merge, on purpose: a holder must see the new
     pixels without asking for the buffer again. */
  gegl_buffer_get (source, &last, 1.0, babl_format ("R'G'B'A u8"), merged,
                   GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  same = memcmp (inverted, merged, sizeof merged) == 0;
  /* Both buffers are released only now, since the point is that they are held across the merge and
     the update. */
  g_object_unref (shadow);
  g_object_unref (source);
  if (!same)
    return failed (procedure, "the drawable's buffer does not show the merged pixels");
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

static VeskValueArray *
gegl_settings (VeskProcedure *procedure)
{
  gint    threads = 0;
  /* Must be 64 bits wide: g_object_get() writes through the pointer in the size of the property,
     not of the variable. */
  guint64 cache = 0;
  gchar  *swap = NULL, *compression = NULL;

  /* GEGL has to be initialised before its configuration is asked for. */
  gegl_init (NULL, NULL);
  g_object_get (gegl_config (), "threads", &threads, "tile-cache-size", &cache, "swap", &swap,
                "swap-compression", &compression, NULL);
  printf ("gegl threads=%d tile-cache-size=%" G_GUINT64_FORMAT " swap=%s swap-compression=%s\n",
          threads, cache, swap, compression);
  /* Pushes the line out at once, so whoever reads the output has it before the procedure reports
     success. */
  fflush (stdout);
  /* g_object_get() returns copies of string properties, which the caller frees. */
  g_free (swap);
  g_free (compression);
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

static VeskValueArray *
buffer_run (VeskProcedure       *procedure,
            VeskRunMode          run_mode,
            VeskImage           *image,
            VeskDrawable       **drawables,
            VeskProcedureConfig *config,
            gpointer             run_data)
{
  const gchar *name = vesk_procedure_get_name (procedure);

  /* Comes before the check for drawables, as this procedure needs none and may be run without. */
  if (strcmp (name, "gegl-settings") == 0)
    return gegl_settings (procedure);
  if (drawables == NULL || drawables[0] == NULL)
    return vesk_procedure_new_return_values (procedure, VESK_PDB_CALLING_ERROR, NULL);
  if (strcmp (name, "buffers-same") == 0)
    return buffers_same (procedure, drawables[0]);
  /* Every other name ends up here, so a further procedure needs a branch of its own above as well
     as an entry in buffer_query_procedures(). */
  return merge_held_shadow (procedure, drawables[0]);
}

/* These names must match the ones buffer_run() compares with. Each is a fresh copy, so the strings
   can be freed along with the list. */
static GList *
buffer_query_procedures (VeskPlugIn *plug_in)
{
  GList *names = NULL;

  names = g_list_append (names, g_strdup ("buffers-same"));
  names = g_list_append (names, g_strdup ("merge-held-shadow"));
  names = g_list_append (names, g_strdup ("gegl-settings"));
  return names;
}

/* All procedures share buffer_run(), which tells them apart by the name given here. */
static VeskProcedure *
buffer_create_procedure (VeskPlugIn  *plug_in,
                         const gchar *name)
{
  return vesk_image_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN, buffer_run, NULL,
                                   NULL);
}

/* Hooks both functions into the parent class: one lists the names, the other makes the procedure
   for a name. */
static void
buffer_plug_in_class_init (BufferPlugInClass *klass)
{
  VESK_PLUG_IN_CLASS (klass)->query_procedures = buffer_query_procedures;
  VESK_PLUG_IN_CLASS (klass)->create_procedure = buffer_create_procedure;
}

/* Empty because there is no state to set up, but G_DEFINE_TYPE needs it to exist. */
static void
buffer_plug_in_init (BufferPlugIn *plug_in)
{
}

int
main (int argc, char **argv)
{
  return vesk_main (buffer_plug_in_get_type (), argc, argv);
}

/* A plug-in that attacks its host on request, for the runner's tests of
 * the faults a plug-in must not be able to cause: it shrinks the shared
 * memory it was given, floods the host without reading a reply, sends
 * values too large for a message and values full of line breaks, and
 * ends in the middle of a message or of a request, sends progress fractions
 * that the library would refuse or clamp (NaN, 1e300, -inf) past it, and
 * records an undo step for every one of a thousand and more merges of its
 * shadow; with HOSTILE_LEAVE_CHILD
 * set it exits at once and leaves a child that holds the connection open
 * until the host closes its end.  It says what it did
 * on standard error, one "hostile: ..." line each.  Where Windows has no
 * form of an attack (a section cannot shrink), it tries what a plug-in
 * could try there instead (plug-in-raw-win32.c). */
#include <libvesk/vesk.h>

#include "plug-in-raw.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

typedef struct
{
  VeskPlugIn parent_instance;
} HostilePlugIn;

typedef struct
{
  VeskPlugInClass parent_class;
} HostilePlugInClass;

GType hostile_plug_in_get_type (void);

G_DEFINE_TYPE (HostilePlugIn, hostile_plug_in, VESK_TYPE_PLUG_IN)

/* Larger than a frame may be. */
#define HUGE_SIZE (17 * 1024 * 1024)

/* Lines that would pass for the runner's own events if printed raw. */
#define FORGED_BLURB    "Lists\nprocedure forged-procedure"
#define FORGED_PROGRESS "half\nrun hostile-newlines status=3"
#define FORGED_URL      "x.html\nrun extension-vesk-help status=3\nexit 0"
#define FORGED_ERROR    "bad\r\nexit 0\033[2J\\ \303\274n\303\257code\177\t"

static GError *
error_of (const gchar *message)
{
  return g_error_new_literal (g_quark_from_static_string ("hostile-error-quark"), 0,
                              message);
}

static gchar *
huge_text (char fill)
{
  gchar *text = g_malloc (HUGE_SIZE + 1);
  memset (text, fill, HUGE_SIZE);
  text[HUGE_SIZE] = '\0';
  return text;
}

/* A frame as the library would make it, written past the library. */
static GBytes *
raw_frame (const gchar *name, GVariant *payload)
{
  GVariant *message = g_variant_ref_sink (g_variant_new ("(sv)", name, payload));
  guint32   size = (guint32) g_variant_get_size (message);
  guint8   *frame = g_malloc (4 + size);
  guint32   le = GUINT32_TO_LE (size);

  memcpy (frame, &le, 4);
  memcpy (frame + 4, g_variant_get_data (message), size);
  g_variant_unref (message);
  return g_bytes_new_take (frame, 4 + size);
}

static void
write_all (const guint8 *data, gsize size)
{
  gchar *error = NULL;

  if (!raw_write (data, size, &error))
    {
      g_printerr ("hostile: write: %s\n", error);
      _Exit (1);
    }
}

/* Reads exactly size bytes, or ends the process. */
static void
read_exactly (guint8 *data, gsize size)
{
  while (size > 0)
    {
      gsize n = raw_read (data, size);
      if (n == 0)
        _Exit (1);
      data += n;
      size -= n;
    }
}

/* Reads and drops the host's reply to a frame written past the library. */
static void
skip_reply (void)
{
  guint32 le = 0;

  read_exactly ((guint8 *) &le, 4);
  for (guint32 left = GUINT32_FROM_LE (le); left > 0;)
    {
      guint8 buffer[256];
      gsize  chunk = MIN (left, sizeof buffer);
      read_exactly (buffer, chunk);
      left -= (guint32) chunk;
    }
}

static void
wait_to_be_stopped (void)
{
  raw_wait_forever ();
}

/* Shrinks the pixels' or the shadow's memory, then asks for a merge,
 * which copies from the shadow into the pixels, then grows the memory. */
static VeskValueArray *
truncate_run (VeskProcedure       *procedure,
              VeskRunMode          run_mode,
              VeskImage           *image,
              VeskDrawable       **drawables,
              VeskProcedureConfig *config,
              gpointer             run_data)
{
  gchar        *memory = NULL;
  GeglBuffer   *source, *shadow;
  guint8        pixel[4];
  GeglRectangle first = { 0, 0, 1, 1 };
  gboolean      merged;

  g_object_get (config, "memory", &memory, NULL);
  if (drawables[0] == NULL)
    {
      g_free (memory);
      return vesk_procedure_new_return_values (procedure, VESK_PDB_CALLING_ERROR, NULL);
    }

  gegl_init (NULL, NULL);
  source = vesk_drawable_get_buffer (drawables[0]);
  shadow = vesk_drawable_get_shadow_buffer (drawables[0]);
  if (source == NULL || shadow == NULL)
    {
      g_clear_object (&source);
      g_clear_object (&shadow);
      gegl_exit ();
      g_free (memory);
      return vesk_procedure_new_return_values (procedure, VESK_PDB_EXECUTION_ERROR,
                                               error_of ("no pixels"));
    }
  gegl_render_op (source, shadow, "gegl:invert-gamma", NULL);

  raw_tamper_before_merge (memory);
  merged = vesk_drawable_merge_shadow (drawables[0], TRUE);
  raw_tamper_after_merge (memory);

  /* The plug-in's own mapping stays whole as well. */
  gegl_buffer_get (source, &first, 1.0, babl_format ("R'G'B'A u8"), pixel,
                   GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_printerr ("hostile: merged %d, first pixel %u,%u,%u,%u\n", merged, pixel[0], pixel[1],
              pixel[2], pixel[3]);
  g_object_unref (shadow);
  g_object_unref (source);
  gegl_exit ();
  g_free (memory);
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

/* Two million "flush" messages, and never a reply read. */
static VeskValueArray *
flood_run (VeskProcedure       *procedure,
           VeskProcedureConfig *config,
           gpointer             run_data)
{
  enum
  {
    BATCH = 1000,
    BATCHES = 2000
  };

  GBytes       *frame = raw_frame ("flush", g_variant_new ("()"));
  gsize         size = 0;
  const guint8 *data = g_bytes_get_data (frame, &size);
  guint8       *batch = g_malloc (size * BATCH);

  for (int i = 0; i < BATCH; i++)
    memcpy (batch + (gsize) i * size, data, size);
  for (int i = 0; i < BATCHES; i++)
    write_all (batch, size * BATCH);
  g_printerr ("hostile: the host took all of the flood\n");
  g_free (batch);
  g_bytes_unref (frame);
  wait_to_be_stopped ();
  return NULL;
}

static VeskValueArray *
oversized_run (VeskProcedure       *procedure,
               VeskProcedureConfig *config,
               gpointer             run_data)
{
  gchar          *what = NULL;
  gchar          *text = huge_text ('x');
  VeskValueArray *values = NULL;

  g_object_get (config, "what", &what, NULL);
  if (g_strcmp0 (what, "progress") == 0)
    {
      g_printerr ("hostile: progress-init gave %d\n", vesk_progress_init (text));
      values = vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
    }
  else if (g_strcmp0 (what, "call") == 0)
    {
      VeskProcedure  *browser = vesk_pdb_lookup_procedure (vesk_get_pdb (), "web-browser");
      VeskValueArray *result = vesk_procedure_run (browser, "url", text, NULL);
      const gchar    *message = vesk_value_array_length (result) > 1
                                ? g_value_get_string (vesk_value_array_index (result, 1))
                                : "(none)";

      values = vesk_procedure_new_return_values (procedure,
                                                 vesk_value_array_get_status (result),
                                                 error_of (message));
      vesk_value_array_unref (result);
    }
  else if (g_strcmp0 (what, "temp-flood") == 0)
    {
      /* Each fits in a frame; together they are more than a host keeps. */
      VeskPlugIn *plug_in = vesk_procedure_get_plug_in (procedure);

      text[1024 * 1024] = '\0';
      for (int i = 0; i < 1000; i++)
        {
          gchar         *name = g_strdup_printf ("hostile-temp-%d", i);
          VeskProcedure *temp = vesk_procedure_new (plug_in, name,
                                                    VESK_PDB_PROC_TYPE_TEMPORARY,
                                                    flood_run, NULL, NULL);

          vesk_procedure_set_documentation (temp, text, NULL, NULL);
          vesk_plug_in_add_temp_procedure (plug_in, temp);
          g_object_unref (temp);
          g_free (name);
        }
      g_printerr ("hostile: the host kept all of them\n");
      values = vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
    }
  else if (g_strcmp0 (what, "temp-many") == 0)
    {
      /* Small ones, a million and a half: their messages are a fraction
       * of what keeping them takes. */
      VeskPlugIn *plug_in = vesk_procedure_get_plug_in (procedure);

      for (int i = 0; i < 1500000; i++)
        {
          gchar         *name = g_strdup_printf ("t%d", i);
          VeskProcedure *temp = vesk_procedure_new (plug_in, name,
                                                    VESK_PDB_PROC_TYPE_TEMPORARY,
                                                    flood_run, NULL, NULL);

          vesk_plug_in_add_temp_procedure (plug_in, temp);
          g_object_unref (temp);
          g_free (name);
        }
      g_printerr ("hostile: the host kept all of them\n");
      values = vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
    }
  else if (g_strcmp0 (what, "latin1") == 0)
    values = vesk_procedure_new_return_values (procedure, VESK_PDB_EXECUTION_ERROR,
                                               error_of ("caf\351 au lait"));
  else if (g_strcmp0 (what, "temp") == 0)
    {
      VeskPlugIn    *plug_in = vesk_procedure_get_plug_in (procedure);
      VeskProcedure *temp = vesk_procedure_new (plug_in, "hostile-temp",
                                                VESK_PDB_PROC_TYPE_TEMPORARY, flood_run,
                                                NULL, NULL);

      vesk_procedure_set_documentation (temp, text, NULL, NULL);
      vesk_plug_in_add_temp_procedure (plug_in, temp);
      g_object_unref (temp);
      vesk_plug_in_remove_temp_procedure (plug_in, "hostile-temp");
      values = vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
    }
  else
    values = vesk_procedure_new_return_values (procedure, VESK_PDB_EXECUTION_ERROR,
                                               error_of (text));
  g_free (what);
  g_free (text);
  return values;
}

static VeskValueArray *
newlines_run (VeskProcedure       *procedure,
              VeskProcedureConfig *config,
              gpointer             run_data)
{
  VeskProcedure *browser = vesk_pdb_lookup_procedure (vesk_get_pdb (), "web-browser");

  vesk_progress_init (FORGED_PROGRESS);
  vesk_progress_end ();
  if (browser != NULL)
    vesk_value_array_unref (vesk_procedure_run (browser, "url", FORGED_URL, NULL));
  return vesk_procedure_new_return_values (procedure, VESK_PDB_EXECUTION_ERROR,
                                           error_of (FORGED_ERROR));
}

/* Progress fractions that the library never sends, each followed by 0.5 to
 * show that the display goes on. */
static VeskValueArray *
progress_run (VeskProcedure       *procedure,
              VeskProcedureConfig *config,
              gpointer             run_data)
{
  const gdouble fractions[] = { NAN, 0.5, 1e300, 0.5, -INFINITY, 0.5, INFINITY, -1e300 };

  vesk_progress_init ("raw");
  for (guint i = 0; i < G_N_ELEMENTS (fractions); i++)
    {
      GBytes       *frame = raw_frame ("progress-update", g_variant_new_double (fractions[i]));
      gsize         size = 0;
      const guint8 *data = g_bytes_get_data (frame, &size);

      write_all (data, size);
      skip_reply ();
      g_bytes_unref (frame);
    }
  vesk_progress_end ();
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

/* Merges the shadow with undo "count" times over the whole drawable. */
static VeskValueArray *
undo_run (VeskProcedure       *procedure,
          VeskRunMode          run_mode,
          VeskImage           *image,
          VeskDrawable       **drawables,
          VeskProcedureConfig *config,
          gpointer             run_data)
{
  gchar      *count_text = NULL;
  gint64      count;
  GeglBuffer *shadow;

  g_object_get (config, "count", &count_text, NULL);
  count = count_text != NULL ? g_ascii_strtoll (count_text, NULL, 10) : 0;
  g_free (count_text);
  if (drawables[0] == NULL)
    return vesk_procedure_new_return_values (procedure, VESK_PDB_CALLING_ERROR, NULL);
  /* The shadow is left as it is: only the steps matter. */
  shadow = vesk_drawable_get_shadow_buffer (drawables[0]);
  for (gint64 i = 0; i < count; i++)
    if (!vesk_drawable_merge_shadow (drawables[0], TRUE))
      {
        g_printerr ("hostile: merge %" G_GINT64_FORMAT " refused\n", i);
        break;
      }
  g_object_unref (shadow);
  g_printerr ("hostile: merged %" G_GINT64_FORMAT " times\n", count);
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

/* Ends the process with a message cut off, or right after a request. */
static VeskValueArray *
exit_run (VeskProcedure       *procedure,
          VeskProcedureConfig *config,
          gpointer             run_data)
{
  gchar        *when = NULL;
  GBytes       *frame = raw_frame ("lookup", g_variant_new_string ("web-browser"));
  gsize         size = 0;
  const guint8 *data = g_bytes_get_data (frame, &size);

  g_object_get (config, "when", &when, NULL);
  write_all (data, g_strcmp0 (when, "mid-frame") == 0 ? size / 2 : size);
  g_printerr ("hostile: ending %s\n", when);
  _Exit (0);
}

static GList *
hostile_query_procedures (VeskPlugIn *plug_in)
{
  static const gchar *const names[] = {
    "hostile-truncate", "hostile-flood", "hostile-oversized", "hostile-newlines",
    "hostile-exit", "hostile-progress", "hostile-undo", NULL
  };
  GList *list = NULL;

  for (guint i = 0; names[i] != NULL; i++)
    list = g_list_append (list, g_strdup (names[i]));
  return list;
}

static VeskProcedure *
hostile_create_procedure (VeskPlugIn  *plug_in,
                          const gchar *name)
{
  VeskProcedure *procedure = NULL;

  if (strcmp (name, "hostile-truncate") == 0)
    {
      procedure = vesk_image_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN,
                                            truncate_run, NULL, NULL);
      vesk_procedure_add_string_argument (procedure, "memory", "Memory",
                                          "pixels or shadow", "shadow", G_PARAM_READWRITE);
    }
  else if (strcmp (name, "hostile-flood") == 0)
    procedure = vesk_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN, flood_run,
                                    NULL, NULL);
  else if (strcmp (name, "hostile-oversized") == 0)
    {
      procedure = vesk_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN,
                                      oversized_run, NULL, NULL);
      vesk_procedure_add_string_argument (procedure, "what", "What",
                                          "progress, call, temp, temp-flood, temp-many, latin1 or result", NULL,
                                          G_PARAM_READWRITE);
    }
  else if (strcmp (name, "hostile-newlines") == 0)
    {
      procedure = vesk_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN,
                                      newlines_run, NULL, NULL);
      vesk_procedure_set_documentation (procedure, FORGED_BLURB, NULL, NULL);
      vesk_procedure_add_menu_path (procedure, "<Image>/\r\nexit 0");
    }
  else if (strcmp (name, "hostile-undo") == 0)
    {
      procedure = vesk_image_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN,
                                            undo_run, NULL, NULL);
      vesk_procedure_add_string_argument (procedure, "count", "Count",
                                          "how many merges", "1", G_PARAM_READWRITE);
    }
  else if (strcmp (name, "hostile-progress") == 0)
    procedure = vesk_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN, progress_run,
                                    NULL, NULL);
  else if (strcmp (name, "hostile-exit") == 0)
    {
      procedure = vesk_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN, exit_run,
                                      NULL, NULL);
      vesk_procedure_add_string_argument (procedure, "when", "When",
                                          "mid-frame or mid-request", NULL,
                                          G_PARAM_READWRITE);
    }
  return procedure;
}

static void
hostile_plug_in_class_init (HostilePlugInClass *klass)
{
  VeskPlugInClass *plug_in_class = VESK_PLUG_IN_CLASS (klass);

  plug_in_class->query_procedures = hostile_query_procedures;
  plug_in_class->create_procedure = hostile_create_procedure;
}

static void
hostile_plug_in_init (HostilePlugIn *plug_in)
{
}

int
main (int argc, char **argv)
{
  /* The plug-in ends with status 1 while a child keeps the connection:
   * the host must not take the open connection for a plug-in that still
   * runs. */
  raw_maybe_leave_child (argc, argv);
  if (argc == 3)
    raw_set_channel (argv[2]);
  return vesk_main (hostile_plug_in_get_type (), argc, argv);
}

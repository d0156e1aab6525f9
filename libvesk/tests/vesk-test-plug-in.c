/* A plug-in that exercises every call of the plug-in libraries, for the
 * tests of the libraries and the runner.  It reports what it sees on
 * standard error, one "test-plug-in: ..." line each. */
#include <libvesk/vesk.h>
#include <libvesk/veskui.h>

#include <libintl.h>
#include <stdlib.h>
#include <string.h>
#ifdef G_OS_WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

/* Builds a plug-in whose procedures each drive a different part of the library and print what came
   back. main hands control to vesk_main, and the class supplies the list of names and a factory
   that builds a procedure for a given name. Run functions read their arguments from the config
   object, print to standard error and answer with a status. Two pieces of state are shared:
   host_fd, which lets fault_run write raw bytes to the connection, and serve_loop, through which
   temp_run ends the loop that persistent_run is blocked in. */
typedef struct
{
  VeskPlugIn parent_instance;
} TestPlugIn;

typedef struct
{
  VeskPlugInClass parent_class;
} TestPlugInClass;

GType test_plug_in_get_type (void);

G_DEFINE_TYPE (TestPlugIn, test_plug_in, VESK_TYPE_PLUG_IN)

static GMainLoop *serve_loop = NULL;

/* The plug-in is one file that vesktool-3.2 builds as it is, so the little
 * it does past the library in each system's terms stays here: write to the
 * connection, wait to be stopped, crash. */
#ifdef G_OS_WIN32
static HANDLE host_channel = NULL;

static void
set_channel (const gchar *argument)
{
  host_channel = (HANDLE) (gintptr) g_ascii_strtoll (argument, NULL, 10);
}

/* The connection is overlapped: a write is started, then waited for. */
static void
write_raw (const void *data, gsize size)
{
  OVERLAPPED request;
  DWORD      done = 0;

  memset (&request, 0, sizeof request);
  request.hEvent = CreateEventW (NULL, TRUE, FALSE, NULL);
  if (WriteFile (host_channel, data, (DWORD) size, NULL, &request) ||
      GetLastError () == ERROR_IO_PENDING)
    GetOverlappedResult (host_channel, &request, &done, TRUE);
  CloseHandle (request.hEvent);
}

static G_NORETURN void
wait_forever (void)
{
  for (;;)
    Sleep (INFINITE);
}

static G_NORETURN void
crash (void)
{
  RaiseException (EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, NULL);
  abort ();
}
#else
static int host_fd = -1;

static void
set_channel (const gchar *argument)
{
  host_fd = atoi (argument);
}

static void
write_raw (const void *data, gsize size)
{
  (void) !write (host_fd, data, size);
}

static G_NORETURN void
wait_forever (void)
{
  for (;;)
    pause ();
}

static G_NORETURN void
crash (void)
{
  raise (SIGSEGV);
  abort ();
}
#endif

static const gchar *const procedure_names[] = {
  "test-echo", "test-typed", "test-lookup", "test-persistent", "test-image", "test-dialog",
  "test-crash", "test-garbage", "test-early-exit", "test-hang", NULL
};

/* Turns the caller's status word into an answer. NULL and "success" succeed, "cancel" cancels, and
   "none" returns NULL, which _vesk_procedure_invoke replaces by an execution error. Any other word
   is a calling error that quotes it: "failure" gives "asked to fail: failure". */
static VeskValueArray *
finish (VeskProcedure *procedure, const gchar *status)
{
  if (status == NULL || strcmp (status, "success") == 0)
    return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
  if (strcmp (status, "cancel") == 0)
    return vesk_procedure_new_return_values (procedure, VESK_PDB_CANCEL, NULL);
  if (strcmp (status, "none") == 0)
    return NULL;
  return vesk_procedure_new_return_values (
    procedure, VESK_PDB_CALLING_ERROR,
    g_error_new (g_quark_from_static_string ("test-error-quark"), 0,
                 "asked to fail: %s", status));
}

/* The bus the host gave the plug-in, if any. */
static void
print_session_bus (void)
{
  const gchar *address = g_getenv ("DBUS_SESSION_BUS_ADDRESS");
  g_printerr ("test-plug-in: session bus %s\n", address != NULL ? address : "(none)");
}

static VeskValueArray *
echo_run (VeskProcedure       *procedure,
          VeskProcedureConfig *config,
          gpointer             run_data)
{
  gchar          *text = NULL, *status = NULL;
  gchar         **items = NULL;
  VeskValueArray *values;

  g_object_get (config, "text", &text, "items", &items, "status", &status, NULL);
  if (items != NULL)
    {
      gchar *joined = g_strjoinv ("|", items);
      g_printerr ("test-plug-in: echo text=%s items=%u:%s\n",
                  text != NULL ? text : "(null)", g_strv_length (items), joined);
      g_free (joined);
    }
  else
    g_printerr ("test-plug-in: echo text=%s items=(null)\n",
                text != NULL ? text : "(null)");
  print_session_bus ();
  g_printerr ("test-plug-in: text domain %s in %s\n", textdomain (NULL),
              bindtextdomain (textdomain (NULL), NULL));
  g_printerr ("test-plug-in: plug-in is %s\n",
              vesk_procedure_get_plug_in (procedure) == vesk_get_plug_in ()
                ? "the same"
                : "another");

  values = finish (procedure, status);
  g_free (text);
  g_free (status);
  g_strfreev (items);
  return values;
}

/* Every kind of argument, printed so that the values can be compared
 * exactly: the double with all its digits. */
static VeskValueArray *
typed_run (VeskProcedure       *procedure,
           VeskProcedureConfig *config,
           gpointer             run_data)
{
  gint     count = -1;
  gdouble  scale = -1.0;
  gboolean sharpen = FALSE;
  gchar   *mode = NULL, *label = NULL, *tags_text;
  gchar  **tags = NULL;

  g_object_get (config, "count", &count, "scale", &scale, "sharpen", &sharpen, "mode", &mode,
                "label", &label, "tags", &tags, NULL);
  tags_text = tags != NULL ? g_strjoinv ("|", tags) : g_strdup ("(null)");
  g_printerr ("test-plug-in: %s count=%d scale=%.17g sharpen=%s mode=%s label=%s tags=%s\n",
              vesk_procedure_get_name (procedure), count, scale, sharpen ? "true" : "false",
              mode != NULL ? mode : "(null)", label != NULL ? label : "(null)", tags_text);
  g_free (tags_text);
  g_free (mode);
  g_free (label);
  g_strfreev (tags);
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

static void
add_typed_arguments (VeskProcedure *procedure)
{
  static const gchar *const modes[] = { "fast", "good", "best", NULL };

  vesk_procedure_add_int_argument (procedure, "count", "Count", "How many", -5, 100, 7,
                                   G_PARAM_READWRITE);
  vesk_procedure_add_double_argument (procedure, "scale", "Scale", "How much", -1.5, 2.5,
                                      0.25, G_PARAM_READWRITE);
  vesk_procedure_add_boolean_argument (procedure, "sharpen", "Sharpen", "Whether to",
                                       FALSE, G_PARAM_READWRITE);
  vesk_procedure_add_choice_argument (procedure, "mode", "Mode", "How", modes, "good",
                                      G_PARAM_READWRITE);
  vesk_procedure_add_string_argument (procedure, "label", "Label", "A name", "none",
                                      G_PARAM_READWRITE);
  vesk_procedure_add_string_array_argument (procedure, "tags", "Tags", "Some words",
                                            G_PARAM_READWRITE);
}

/* Looks up a procedure by name, runs it with the given URL and passes its status on as its own. A
   failed lookup is answered with a calling error that carries the name. */
static VeskValueArray *
lookup_run (VeskProcedure       *procedure,
            VeskProcedureConfig *config,
            gpointer             run_data)
{
  gchar          *name = NULL, *url = NULL;
  VeskProcedure  *browser;
  VeskValueArray *values;

  g_object_get (config, "name", &name, "url", &url, NULL);
  browser = vesk_pdb_lookup_procedure (vesk_get_pdb (), name != NULL ? name : "");
  if (browser == NULL)
    {
      values = vesk_procedure_new_return_values (
        procedure, VESK_PDB_CALLING_ERROR,
        g_error_new (g_quark_from_static_string ("test-error-quark"), 0,
                     "no procedure %s", name != NULL ? name : "(null)"));
    }
  else
    {
      /* A NULL url does not cut the argument list short: after "url" the next item is read as its
         value, so the argument is left unset and the final NULL ends the list. */
      VeskValueArray *result = vesk_procedure_run (browser, "url", url, NULL);
      g_printerr ("test-plug-in: %s returned %d\n", vesk_procedure_get_name (browser),
                  (int) vesk_value_array_get_status (result));
      /* The same object on a second lookup: the library keeps it. */
      g_printerr ("test-plug-in: second lookup %s\n",
                  vesk_pdb_lookup_procedure (vesk_get_pdb (), name) == browser
                    ? "same"
                    : "different");
      /* Only the status is passed on, not the values or a message. It is read here because result
         is released right after. */
      values = vesk_procedure_new_return_values (procedure,
                                                 vesk_value_array_get_status (result),
                                                 NULL);
      vesk_value_array_unref (result);
    }
  g_free (name);
  g_free (url);
  return values;
}

/* Carries the arguments of one temporary call from temp_run to the idle callback. Both strings are
   copies owned by the request. Whoever ends the request frees them: deliver normally, temp_run
   when nothing is queued. */
typedef struct
{
  gchar *message;
  gchar *browser;
} Request;

/* Idle callback that does the work temp_run put off. It runs from serve_loop after temp_run has
   returned, so the nested call to the browser procedure is not made from inside the temporary
   call. */
static gboolean
deliver (gpointer data)
{
  Request       *request = data;
  VeskProcedure *browser;

  vesk_progress_init ("Delivering");
  vesk_progress_update (0.5);
  vesk_progress_update (-1.0);
  vesk_progress_end ();
  /* Without a browser argument the procedure "web-browser" is used. */
  browser = vesk_pdb_lookup_procedure (vesk_get_pdb (),
                                       request->browser != NULL
                                         ? request->browser
                                         : "web-browser");
  /* The message travels as the "url" argument. The result is not looked at, but it belongs to the
     caller and must still be released. */
  if (browser != NULL)
    vesk_value_array_unref (vesk_procedure_run (browser, "url", request->message, NULL));
  else
    g_printerr ("test-plug-in: no browser %s\n", request->browser);
  g_free (request->message);
  g_free (request->browser);
  g_free (request);
  /* The request is freed by now, so the source must not fire again. */
  return G_SOURCE_REMOVE;
}

static VeskValueArray *
temp_run (VeskProcedure       *procedure,
          VeskProcedureConfig *config,
          gpointer             run_data)
{
  Request *request = g_new0 (Request, 1);

  g_object_get (config, "message", &request->message, "browser", &request->browser,
                NULL);
  if (g_strcmp0 (request->message, "hang") == 0)
    wait_forever ();
  if (request->message == NULL || strcmp (request->message, "stop") == 0)
    {
      /* "stop" ends the serving at once: nothing after it is dispatched. */
      gboolean stop = request->message != NULL;
      g_free (request->message);
      g_free (request->browser);
      g_free (request);
      if (stop)
        g_main_loop_quit (serve_loop);
      return vesk_procedure_new_return_values (
        procedure, stop ? VESK_PDB_SUCCESS : VESK_PDB_CALLING_ERROR, NULL);
    }
  g_idle_add (deliver, request);
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

static VeskValueArray *
persistent_run (VeskProcedure       *procedure,
                VeskProcedureConfig *config,
                gpointer             run_data)
{
  VeskPlugIn    *plug_in = vesk_procedure_get_plug_in (procedure);
  VeskProcedure *temp;

  serve_loop = g_main_loop_new (NULL, FALSE);
  temp = vesk_procedure_new (plug_in, "test-persistent-temp", VESK_PDB_PROC_TYPE_TEMPORARY,
                             temp_run, NULL, NULL);
  vesk_procedure_add_string_argument (temp, "message", "Message", "What to deliver",
                                      NULL, G_PARAM_READWRITE);
  vesk_procedure_add_string_argument (temp, "browser", "Browser", "Where to deliver",
                                      NULL, G_PARAM_READWRITE);
  vesk_plug_in_add_temp_procedure (plug_in, temp);
  g_object_unref (temp);
  temp = vesk_procedure_new (plug_in, "test-persistent-typed", VESK_PDB_PROC_TYPE_TEMPORARY,
                             typed_run, NULL, NULL);
  add_typed_arguments (temp);
  vesk_plug_in_add_temp_procedure (plug_in, temp);
  g_object_unref (temp);

  vesk_procedure_persistent_ready (procedure);
  vesk_plug_in_persistent_enable (plug_in);
  g_main_loop_run (serve_loop);

  g_main_loop_unref (serve_loop);
  serve_loop = NULL;
  vesk_plug_in_remove_temp_procedure (plug_in, "test-persistent-temp");
  vesk_plug_in_remove_temp_procedure (plug_in, "test-persistent-typed");
  g_printerr ("test-plug-in: served\n");
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

/* Inverts the first drawable through its shadow buffer and reports each step. Further drawables
   are counted but not touched. merge is freed on every way out. */
static VeskValueArray *
image_run (VeskProcedure       *procedure,
           VeskRunMode          run_mode,
           VeskImage           *image,
           VeskDrawable       **drawables,
           VeskProcedureConfig *config,
           gpointer             run_data)
{
  gint          x, y, width, height;
  GeglBuffer   *source, *shadow;
  VeskDrawable *drawable;
  gchar        *merge = NULL;
  guint         n = 0;

  g_object_get (config, "merge", &merge, NULL);
  /* Relies on the array ending with NULL and never being NULL itself. _vesk_procedure_invoke
     passes an array holding just NULL when there are no drawables. */
  while (drawables[n] != NULL)
    n++;
  g_printerr ("test-plug-in: image %d with %u drawables, run mode %d\n",
              image != NULL ? vesk_image_get_id (image) : 0, n, (int) run_mode);
  /* This is where a plain vesk_procedure_run of the procedure ends, as it passes neither image nor
     drawables. */
  if (n == 0)
    {
      g_free (merge);
      return vesk_procedure_new_return_values (procedure, VESK_PDB_CALLING_ERROR, NULL);
    }
  drawable = drawables[0];
  g_printerr ("test-plug-in: drawable %d is %dx%d\n", vesk_drawable_get_id (drawable),
              vesk_drawable_get_width (drawable), vesk_drawable_get_height (drawable));
  /* FALSE means that there is nothing to work on, which is reported as an error before GEGL is
     started. */
  if (!vesk_drawable_mask_intersect (drawable, &x, &y, &width, &height))
    {
      g_free (merge);
      return vesk_procedure_new_return_values (
        procedure, VESK_PDB_CALLING_ERROR,
        g_error_new_literal (g_quark_from_static_string ("test-error-quark"), 0,
                             "No pixels to process in the selected area."));
    }
  g_printerr ("test-plug-in: mask %d,%d,%d,%d\n", x, y, width, height);

  /* GEGL has to be up before buffers are used. Both are released again before the merge and before
     gegl_exit. */
  gegl_init (NULL, NULL);
  source = vesk_drawable_get_buffer (drawable);
  shadow = vesk_drawable_get_shadow_buffer (drawable);
  gegl_render_op (source, shadow, "gegl:invert-gamma", NULL);
  g_object_unref (shadow);
  g_object_unref (source);
  /* NULL and "yes" merge with TRUE, "no-undo" merges with FALSE, and "no" skips the merge.
     g_strcmp0 accepts the NULL of an unset argument. */
  if (g_strcmp0 (merge, "no") != 0)
    g_printerr ("test-plug-in: merged %d\n",
                vesk_drawable_merge_shadow (drawable, g_strcmp0 (merge, "no-undo") != 0));
  vesk_drawable_update (drawable, x, y, width, height);
  vesk_displays_flush ();
  gegl_exit ();
  g_free (merge);
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

/* Shows a dialog until a button other than "_Again" ends it. Any mode but the interactive one
   succeeds at once, before GTK is touched, so it also works without a display. */
static VeskValueArray *
dialog_run (VeskProcedure       *procedure,
            VeskRunMode          run_mode,
            VeskImage           *image,
            VeskDrawable       **drawables,
            VeskProcedureConfig *config,
            gpointer             run_data)
{
  GtkWidget *dialog;
  gint       response;
  gint       runs = 0;

  if (run_mode != VESK_RUN_INTERACTIVE)
    return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);

  vesk_ui_init ("vesk-test-plug-in");
  /* The repeat is deliberate: the second call returns the remembered result and does not
     initialise GTK again. */
  vesk_ui_init ("vesk-test-plug-in");
  /* GTK's own response codes are negative, so the 1 of "_Again" cannot clash with them. */
  dialog = vesk_dialog_new ("Test Dialog", "vesk-test-dialog", NULL,
                            GTK_DIALOG_USE_HEADER_BAR,
                            vesk_standard_help_func, "test-dialog-help",
                            "_Cancel", GTK_RESPONSE_CANCEL,
                            "_Again", 1,
                            "_OK", GTK_RESPONSE_OK,
                            NULL);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (dialog))),
                      gtk_label_new ("Press a button."), TRUE, TRUE, 12);
  gtk_widget_show_all (dialog);
  /* The same dialog is run again for each press of "_Again". Pressing it twice and then "_OK"
     prints runs 1, 2 and 3. */
  do
    {
      response = vesk_dialog_run (VESK_DIALOG (dialog));
      runs++;
      g_printerr ("test-plug-in: response %d (run %d), header bar %s\n", response, runs,
                  gtk_dialog_get_header_bar (GTK_DIALOG (dialog)) != NULL ? "yes" : "no");
    }
  while (response == 1);
  gtk_widget_destroy (dialog);

  /* Everything but "_OK" counts as a cancel, including closing the window. */
  return vesk_procedure_new_return_values (
    procedure, response == GTK_RESPONSE_OK ? VESK_PDB_SUCCESS : VESK_PDB_CANCEL, NULL);
}

static VeskValueArray *
fault_run (VeskProcedure       *procedure,
           VeskProcedureConfig *config,
           gpointer             run_data)
{
  const gchar *name = vesk_procedure_get_name (procedure);
  gchar       *kind = NULL;

  g_object_get (config, "kind", &kind, NULL);
  print_session_bus ();
  g_printerr ("test-plug-in: about to %s (%s)\n", name, kind != NULL ? kind : "-");
  if (strcmp (name, "test-crash") == 0)
    crash ();
  else if (strcmp (name, "test-early-exit") == 0)
    _Exit (0);
  else if (strcmp (name, "test-hang") == 0)
    wait_forever ();
  else if (strcmp (name, "test-garbage") == 0)
    {
      /* A frame too large, a frame that is not (sv), or a known message
       * with the wrong payload type. */
      static const guint8 huge[] = { 0xff, 0xff, 0xff, 0x7f, 1, 2, 3 };
      static const guint8 junk[] = { 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o' };
      if (g_strcmp0 (kind, "huge") == 0)
        write_raw (huge, sizeof huge);
      else if (g_strcmp0 (kind, "type") == 0)
        {
          GVariant *message = g_variant_ref_sink (
            g_variant_new ("(sv)", "progress-update", g_variant_new_string ("half")));
          guint32 size = (guint32) g_variant_get_size (message);
          guint8 *frame = g_malloc (4 + size);
          guint32 le = GUINT32_TO_LE (size);
          memcpy (frame, &le, 4);
          memcpy (frame + 4, g_variant_get_data (message), size);
          write_raw (frame, 4 + size);
          g_free (frame);
          g_variant_unref (message);
        }
      else
        write_raw (junk, sizeof junk);
      /* Wait to be stopped: the runner must not wait for an answer. */
      wait_forever ();
    }
  g_free (kind);
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

/* Returns a new list of copied names in the order of the table. */
static GList *
test_query_procedures (VeskPlugIn *plug_in)
{
  GList *list = NULL;
  for (guint i = 0; procedure_names[i] != NULL; i++)
    list = g_list_append (list, g_strdup (procedure_names[i]));
  return list;
}

static VeskProcedure *
test_create_procedure (VeskPlugIn  *plug_in,
                       const gchar *name)
{
  VeskProcedure *procedure = NULL;

  if (strcmp (name, "test-echo") == 0)
    {
      procedure = vesk_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN,
                                      echo_run, NULL, NULL);
      vesk_procedure_set_menu_label (procedure, "_Echo");
      vesk_procedure_add_menu_path (procedure, "<Image>/Filters/Test/");
      vesk_procedure_add_menu_path (procedure, "<Toolbox>/Test/");
      vesk_procedure_set_image_types (procedure, "RGB*, GRAY*");
      vesk_procedure_set_sensitivity_mask (procedure, VESK_PROCEDURE_SENSITIVE_DRAWABLE |
                                                        VESK_PROCEDURE_SENSITIVE_DRAWABLES);
      vesk_procedure_set_icon_name (procedure, "vesk-test");
      vesk_procedure_set_attribution (procedure, "Ann Author", "Ann Author, Bo Holder",
                                      "2024-2025");
      vesk_procedure_set_documentation (procedure, "Echoes its arguments",
                                        "Prints each argument; status chooses the result.",
                                        "test-echo-help");
      vesk_procedure_add_string_argument (procedure, "text", "Text", "Some text", NULL,
                                          G_PARAM_READWRITE);
      vesk_procedure_add_string_array_argument (procedure, "items", "Items",
                                                "Some items", G_PARAM_READWRITE);
      vesk_procedure_add_string_argument (procedure, "status", "Status",
                                          "success, failure, cancel or none",
                                          "success", G_PARAM_READWRITE);
    }
  else if (strcmp (name, "test-typed") == 0)
    {
      procedure = vesk_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN, typed_run,
                                      NULL, NULL);
      add_typed_arguments (procedure);
    }
  else if (strcmp (name, "test-lookup") == 0)
    {
      procedure = vesk_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN,
                                      lookup_run, NULL, NULL);
      vesk_procedure_add_string_argument (procedure, "name", "Name", "Procedure", NULL,
                                          G_PARAM_READWRITE);
      vesk_procedure_add_string_argument (procedure, "url", "URL", "Address", NULL,
                                          G_PARAM_READWRITE);
    }
  else if (strcmp (name, "test-persistent") == 0)
    {
      procedure = vesk_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PERSISTENT,
                                      persistent_run, NULL, NULL);
      vesk_procedure_set_attribution (procedure, "Ann Author", "Ann Author", "2025");
    }
  else if (strcmp (name, "test-image") == 0 || strcmp (name, "test-dialog") == 0)
    {
      gboolean is_image = strcmp (name, "test-image") == 0;
      procedure = vesk_image_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN,
                                            is_image ? image_run : dialog_run,
                                            g_object_ref (plug_in), g_object_unref);
      vesk_procedure_set_image_types (procedure, "RGB*");
      vesk_procedure_set_sensitivity_mask (procedure, VESK_PROCEDURE_SENSITIVE_DRAWABLE);
      if (is_image)
        vesk_procedure_add_string_argument (procedure, "merge", "Merge",
                                            "yes, no or no-undo", NULL, G_PARAM_READWRITE);
    }
  else if (g_str_has_prefix (name, "test-"))
    {
      procedure = vesk_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN,
                                      fault_run, NULL, NULL);
      vesk_procedure_add_string_argument (procedure, "kind", "Kind", "What to do", NULL,
                                          G_PARAM_READWRITE);
    }
  return procedure;
}

static void
test_plug_in_class_init (TestPlugInClass *klass)
{
  VeskPlugInClass *plug_in_class = VESK_PLUG_IN_CLASS (klass);

  plug_in_class->query_procedures = test_query_procedures;
  plug_in_class->create_procedure = test_create_procedure;
}

static void
test_plug_in_init (TestPlugIn *plug_in)
{
}

int
main (int argc, char **argv)
{
  if (argc == 3)
    set_channel (argv[2]);
  return vesk_main (test_plug_in_get_type (), argc, argv);
}

/* goat-exercise-demo: the example filter plug-in, in C++.
 *
 * A complete plug-in in one file: it offers one image procedure in the
 * Filters menu that explains itself in a dialog showing this very source
 * (interactive runs only) and then inverts the colours of the selected
 * area of the active drawable with GEGL's "gegl:invert", as one undo step.
 *
 * Copy it to start a plug-in of your own.  It builds on its own (for a
 * C++ source the tool runs the C++ driver of its compiler, g++ or
 * clang++, which links the C++ runtime):
 *
 *     vesktool-3.2 --build goat-exercise-demo.cpp
 *
 * The host's build passes the values of the EXERCISE_* constants
 * below; the defaults here are what a copy built by hand gets.
 *
 * Copyright (C) 2020 The Vesk Team
 * SPDX-License-Identifier: GPL-3.0-or-later
 */

#include <libvesk/vesk.h>
#include <libvesk/veskui.h>

/* In C++, GLib's G_STRFUNC is the whole signature; the warnings of a
 * failed precondition below name the function, as GLib's C code does. */
#undef G_STRFUNC
#define G_STRFUNC ((const char *) (__func__))

/* The extension's identifier: the text domain of every text below and the
 * name of the directory the extension is installed in
 * (<plug-in directory>/extensions/EXERCISE_EXTENSION_ID/). */
#ifndef EXERCISE_EXTENSION_ID
#define EXERCISE_EXTENSION_ID "org.vesk.extension.goat-exercises"
#endif

/* The language this exercise is written in, as people write its name. */
#ifndef EXERCISE_LANGUAGE
#define EXERCISE_LANGUAGE "C++"
#endif

/* This file's name, as installed beside the plug-in. */
#ifndef EXERCISE_SOURCE_FILE
#define EXERCISE_SOURCE_FILE "goat-exercise-demo.cpp"
#endif

/* Where this file can be read online. */
#ifndef EXERCISE_SOURCE_URL
#define EXERCISE_SOURCE_URL \
  "https://gitlab.vesk.org/vesk/vesk/-/blob/master/extensions/goat-exercises/" EXERCISE_SOURCE_FILE
#endif

#define PLUG_IN_PROC   "plug-in-goat-exercise-demo"
#define PLUG_IN_ROLE   "goat-exercise-demo"
#define PLUG_IN_BINARY "goat-exercise-demo"
#define PLUG_IN_AUTHOR "The Vesk Team"

/* Every text goes through the extension's own text domain.  The host's
 * library binds that domain to the catalogues installed with the
 * extension before any procedure is made, so the plug-in binds nothing. */
#define _(String) g_dgettext (EXERCISE_EXTENSION_ID, String)

/* The plug-in type.  It adds nothing to the host's plug-in type but the
 * two class methods that tell the host which procedure it offers. */

typedef struct
{
  VeskPlugIn parent_instance;
} Goat;

typedef struct
{
  VeskPlugInClass parent_class;
} GoatClass;

#define GOAT_TYPE (goat_get_type ())
GType goat_get_type (void) G_GNUC_CONST;

/* G_DEFINE_TYPE registers "Goat" once, on first use, and keeps the parent
 * class in goat_parent_class. */
G_DEFINE_TYPE (Goat, goat, VESK_TYPE_PLUG_IN)

/* The error of a run that has nothing to do: "goat-error-quark". */
#define GOAT_ERROR (goat_error_quark ())
static G_DEFINE_QUARK (goat-error-quark, goat_error)

                         static GList *goat_query_procedures (VeskPlugIn *plug_in);
static VeskProcedure  *goat_real_create_procedure (VeskPlugIn  *plug_in,
                                                   const gchar *name);
static VeskValueArray *goat_run (Goat                *self,
                                 VeskProcedure       *procedure,
                                 VeskRunMode          run_mode,
                                 VeskImage           *image,
                                 VeskDrawable       **drawables,
                                 VeskProcedureConfig *config);

static void
goat_class_init (GoatClass *klass)
{
  VeskPlugInClass *plug_in_class = VESK_PLUG_IN_CLASS (klass);

  /* Only these two; everything else, the localisation set-up among it,
   * stays the host library's default. */
  plug_in_class->query_procedures = goat_query_procedures;
  plug_in_class->create_procedure = goat_real_create_procedure;
}

static void
goat_init (Goat *self)
{
}

/* The names of the procedures this plug-in offers; the library frees the
 * list and its strings. */
static GList *
goat_query_procedures (VeskPlugIn *plug_in)
{
  return g_list_append (NULL, g_strdup (PLUG_IN_PROC));
}

/* What the host library calls for each run: hands the run on to goat_run
 * with the plug-in that the procedure holds as its run data. */
static VeskValueArray *
goat_procedure_run (VeskProcedure       *procedure,
                    VeskRunMode          run_mode,
                    VeskImage           *image,
                    VeskDrawable       **drawables,
                    VeskProcedureConfig *config,
                    gpointer             run_data)
{
  return goat_run (static_cast<Goat *> (run_data), procedure, run_mode,
                   image, drawables, config);
}

/* The procedure of that name, with its menu entry and documentation
 * (transfer full).  The host only asks for names that
 * goat_query_procedures() gave, so another name is a programming error. */
static VeskProcedure *
goat_real_create_procedure (VeskPlugIn  *plug_in,
                            const gchar *name)
{
  g_return_val_if_fail (name != NULL, NULL);
  g_assert_cmpstr (name, ==, PLUG_IN_PROC);

  /* The procedure keeps the plug-in alive as its run data. */
  VeskProcedure *procedure =
    vesk_image_procedure_new (plug_in, name, VESK_PDB_PROC_TYPE_PLUGIN,
                              goat_procedure_run,
                              g_object_ref (plug_in), g_object_unref);

  vesk_procedure_set_image_types (procedure, "RGB*, INDEXED*, GRAY*");
  vesk_procedure_set_sensitivity_mask (procedure,
                                       VESK_PROCEDURE_SENSITIVE_DRAWABLE);

  /* The underscore makes the language's first letter the mnemonic. */
  g_autofree gchar *menu_label =
    g_strconcat (_ ("Plug-In Example in _"), EXERCISE_LANGUAGE, nullptr);
  vesk_procedure_set_menu_label (procedure, menu_label);

  g_autofree gchar *blurb =
    g_strconcat (_ ("Plug-in example in "), EXERCISE_LANGUAGE, nullptr);
  g_autofree gchar *help =
    g_strconcat (_ ("Plug-in example in "), EXERCISE_LANGUAGE, nullptr);
  vesk_procedure_set_documentation (procedure, blurb, help, PLUG_IN_PROC);

  vesk_procedure_add_menu_path (procedure,
                                "<Image>/Filters/Development/Plug-In Examples/");
  vesk_procedure_set_attribution (procedure,
                                  PLUG_IN_AUTHOR, PLUG_IN_AUTHOR, "2020");
  vesk_procedure_set_icon_name (procedure, "vesk-gegl");

  return procedure;
}

/* The dialog of an interactive run. */

/* The text the dialog shows: this file as installed with the plug-in, or
 * why it could not be read (transfer full). */
static gchar *
goat_read_source (void)
{
  /* The directory belongs to the library: it is not freed. */
  g_autofree gchar *path =
    g_build_filename (vesk_plug_in_directory (), "extensions",
                      EXERCISE_EXTENSION_ID, EXERCISE_SOURCE_FILE, nullptr);
  gchar *contents = NULL;
  g_autoptr (GError) error = NULL;

  if (!g_file_get_contents (path, &contents, NULL, &error))
    return g_strdup_printf ("Couldn't get file contents: %s", error->message);

  /* A text view takes only UTF-8: show a damaged file with replacement
   * characters rather than not at all. */
  if (!g_utf8_validate (contents, -1, NULL))
    {
      gchar *valid = g_utf8_make_valid (contents, -1);
      g_free (contents);
      contents = valid;
    }

  return contents;
}

static void
goat_source_opened (GObject      *source_object,
                    GAsyncResult *result,
                    gpointer      data)
{
  g_autoptr (GError) error = NULL;

  if (!g_app_info_launch_default_for_uri_finish (result, &error))
    g_warning (EXERCISE_SOURCE_FILE ":127: Couldn't launch browser for %s: %s",
               EXERCISE_SOURCE_URL, error->message);
}

/* Opens this file online in the user's browser.  The launch runs while the
 * dialog goes on: a browser that is slow to start does not freeze it, and
 * one that cannot start at all is reported in the log.  (GTK 3's
 * gtk_show_uri_on_window() launches asynchronously too when it is given a
 * window, but then drops the error.) */
static void
goat_open_source_online (GtkWidget *dialog)
{
  g_autoptr (GdkAppLaunchContext) context =
    gdk_display_get_app_launch_context (gtk_widget_get_display (dialog));

  gdk_app_launch_context_set_timestamp (context, GDK_CURRENT_TIME);
  g_app_info_launch_default_for_uri_async (EXERCISE_SOURCE_URL,
                                           G_APP_LAUNCH_CONTEXT (context),
                                           NULL, goat_source_opened, NULL);
}

/* Shows the dialog until the user decides; TRUE when the user chose
 * "_Run".  "_Source" opens this file online and keeps the dialog. */
static gboolean
goat_dialog (void)
{
  vesk_ui_init (PLUG_IN_BINARY);

  g_autofree gchar *title =
    g_strconcat (_ ("Plug-In Example in "), EXERCISE_LANGUAGE, nullptr);

  /* The dialog comes floating; sinking it makes the reference ours. */
  GtkWidget *dialog =
    GTK_WIDGET (g_object_ref_sink (vesk_dialog_new (title, PLUG_IN_ROLE,
                                                    NULL,
                                                    GTK_DIALOG_USE_HEADER_BAR,
                                                    vesk_standard_help_func,
                                                    PLUG_IN_PROC,
                                                    _ ("_Cancel"), GTK_RESPONSE_CANCEL,
                                                    _ ("_Source"), GTK_RESPONSE_APPLY,
                                                    _ ("_Run"), GTK_RESPONSE_OK,
                                                    nullptr)));

  GdkGeometry geometry = {};
  geometry.min_aspect = 0.5;
  geometry.max_aspect = 1.0;
  gtk_window_set_geometry_hints (GTK_WINDOW (dialog), NULL,
                                 &geometry, GDK_HINT_ASPECT);

  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width (GTK_CONTAINER (box), 12);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (dialog))),
                      box, TRUE, TRUE, 0);
  gtk_widget_show (box);

  g_autofree gchar *head_text =
    g_strdup_printf (_ ("This plug-in is an exercise in '%s' to "
                        "demo plug-in creation.\nCheck out the last "
                        "version of the source code online by clicking "
                        "the \"Source\" button."),
                     EXERCISE_LANGUAGE);
  GtkWidget *label = gtk_label_new (head_text);
  gtk_box_pack_start (GTK_BOX (box), label, FALSE, FALSE, 1);
  gtk_widget_show (label);

  g_autofree gchar *source_text = goat_read_source ();

  GtkWidget *scrolled = gtk_scrolled_window_new (NULL, NULL);
  gtk_widget_set_vexpand (scrolled, TRUE);
  gtk_box_pack_start (GTK_BOX (box), scrolled, TRUE, TRUE, 1);
  gtk_widget_show (scrolled);

  GtkWidget *view = gtk_text_view_new ();
  gtk_text_view_set_wrap_mode (GTK_TEXT_VIEW (view), GTK_WRAP_WORD);
  gtk_text_view_set_editable (GTK_TEXT_VIEW (view), FALSE);
  g_object_set (gtk_text_view_get_buffer (GTK_TEXT_VIEW (view)),
                "text", source_text, nullptr);
  gtk_container_add (GTK_CONTAINER (scrolled), view);
  gtk_widget_show (view);

  gint response;
  while ((response = vesk_dialog_run (VESK_DIALOG (dialog))) == GTK_RESPONSE_APPLY)
    goat_open_source_online (dialog);

  gtk_widget_destroy (dialog);
  g_object_unref (dialog);

  return response == GTK_RESPONSE_OK;
}

/* The run. */

static VeskValueArray *
goat_run (Goat                *self,
          VeskProcedure       *procedure,
          VeskRunMode          run_mode,
          VeskImage           *image,
          VeskDrawable       **drawables,
          VeskProcedureConfig *config)
{
  g_return_val_if_fail (self != NULL, NULL);
  g_return_val_if_fail (procedure != NULL, NULL);
  g_return_val_if_fail (image != NULL, NULL);
  g_return_val_if_fail (config != NULL, NULL);

  /* Only the first of the selected drawables is processed.  An empty list
   * has none, and then there is nothing to invert either. */
  g_autoptr (VeskDrawable) drawable = NULL;
  if (drawables != NULL && drawables[0] != NULL)
    drawable = VESK_DRAWABLE (g_object_ref (drawables[0]));

  if (run_mode == VESK_RUN_INTERACTIVE && !goat_dialog ())
    return vesk_procedure_new_return_values (procedure, VESK_PDB_CANCEL,
                                             NULL);

  gint x, y, width, height;
  if (drawable == NULL ||
      !vesk_drawable_mask_intersect (drawable, &x, &y, &width, &height))
    {
      g_autoptr (GError) error =
        g_error_new_literal (GOAT_ERROR, 0,
                             "No pixels to process in the selected area.");

      /* The library takes the copy. */
      return vesk_procedure_new_return_values (procedure,
                                               VESK_PDB_CALLING_ERROR,
                                               g_error_copy (error));
    }

  gegl_init (NULL, NULL);

  /* Render into the shadow buffer; merging it back applies the selection,
   * so only the selected pixels change, and records one undo step. */
  GeglBuffer *source = vesk_drawable_get_buffer (drawable);
  GeglBuffer *shadow = vesk_drawable_get_shadow_buffer (drawable);

  gegl_render_op (source, shadow, "gegl:invert", nullptr);

  g_object_unref (shadow);
  g_object_unref (source);

  vesk_drawable_merge_shadow (drawable, TRUE);
  vesk_drawable_update (drawable, x, y, width, height);
  vesk_displays_flush ();

  gegl_exit ();

  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS,
                                           NULL);
}

int
main (int    argc,
      char **argv)
{
  return vesk_main (GOAT_TYPE, argc, argv);
}

/* libvesk: the host's plug-in library.
 *
 * A plug-in is a program whose main() is vesk_main().  The library makes
 * the plug-in object, asks its class for the procedures it offers, and runs
 * the one the host asked for.  Everything here is plain C, so that a plug-in
 * written in C includes it as well as one written in C++.
 */
#ifndef __LIBVESK_VESK_H__
#define __LIBVESK_VESK_H__

#include <glib.h>
#include <glib-object.h>
#include <gegl.h>

#include <libveskbase/veskbase.h>

G_BEGIN_DECLS

/* ------------------------------------------------------------------ */
/* Enumerations.  Their numbers are part of the interface.             */

typedef enum
{
  VESK_PDB_PROC_TYPE_INTERNAL = 0,
  VESK_PDB_PROC_TYPE_PLUGIN = 1,     /* a plain (image) procedure */
  VESK_PDB_PROC_TYPE_PERSISTENT = 2, /* a persistent extension */
  VESK_PDB_PROC_TYPE_TEMPORARY = 3   /* installed by a running plug-in */
} VeskPDBProcType;

typedef enum
{
  VESK_PDB_EXECUTION_ERROR = 0,
  VESK_PDB_CALLING_ERROR = 1, /* failure */
  VESK_PDB_PASS_THROUGH = 2,
  VESK_PDB_SUCCESS = 3,
  VESK_PDB_CANCEL = 4
} VeskPDBStatusType;

typedef enum
{
  VESK_RUN_INTERACTIVE = 0,
  VESK_RUN_NONINTERACTIVE = 1,
  VESK_RUN_WITH_LAST_VALS = 2
} VeskRunMode;

/* Bits of vesk_procedure_set_sensitivity_mask(). */
typedef enum
{
  VESK_PROCEDURE_SENSITIVE_DRAWABLE = 1 << 0,
  VESK_PROCEDURE_SENSITIVE_DRAWABLES = 1 << 2,
  VESK_PROCEDURE_SENSITIVE_NO_DRAWABLES = 1 << 3
} VeskProcedureSensitivityMask;

GType vesk_pdb_proc_type_get_type (void) G_GNUC_CONST;
GType vesk_pdb_status_type_get_type (void) G_GNUC_CONST;
GType vesk_run_mode_get_type (void) G_GNUC_CONST;

#define VESK_TYPE_PDB_PROC_TYPE   (vesk_pdb_proc_type_get_type ())
#define VESK_TYPE_PDB_STATUS_TYPE (vesk_pdb_status_type_get_type ())
#define VESK_TYPE_RUN_MODE        (vesk_run_mode_get_type ())

/* ------------------------------------------------------------------ */
/* Forward declarations.                                               */

typedef struct _VeskPlugIn      VeskPlugIn;
typedef struct _VeskPlugInClass VeskPlugInClass;
typedef struct _VeskProcedure   VeskProcedure;
typedef struct _VeskPDB         VeskPDB;
typedef struct _VeskImage       VeskImage;
typedef struct _VeskDrawable    VeskDrawable;
typedef struct _VeskValueArray  VeskValueArray;

/* A procedure's configuration: a GObject whose properties are the
 * procedure's arguments, read by name with g_object_get() into a variable
 * of the argument's type (gchar * for a string or a choice, gchar ** for
 * a string array, gint, gdouble, gboolean).  An argument the caller left
 * out reads as its declared default: the default of an integer, double,
 * boolean or choice, the default text of a string (NULL when it was
 * declared without one), and NULL for a string array.  A value the host
 * sends outside an argument's range or choices never reaches the
 * procedure: the run fails with a calling error that says so. */
typedef GObject VeskProcedureConfig;

/* ------------------------------------------------------------------ */
/* Value arrays: what a procedure returns.                             */

/* The first value is the status (a VeskPDBStatusType); after a failure with
 * an error the second value is the error's message (a string). */
GType vesk_value_array_get_type (void) G_GNUC_CONST;
#define VESK_TYPE_VALUE_ARRAY (vesk_value_array_get_type ())

VeskValueArray   *vesk_value_array_ref (VeskValueArray *array);
void              vesk_value_array_unref (VeskValueArray *array);
guint             vesk_value_array_length (const VeskValueArray *array);
GValue           *vesk_value_array_index (const VeskValueArray *array,
                                          guint                 index);
VeskPDBStatusType vesk_value_array_get_status (const VeskValueArray *array);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (VeskValueArray, vesk_value_array_unref)

/* ------------------------------------------------------------------ */
/* The plug-in.                                                        */

#define VESK_TYPE_PLUG_IN            (vesk_plug_in_get_type ())
#define VESK_PLUG_IN(obj)            (G_TYPE_CHECK_INSTANCE_CAST ((obj), VESK_TYPE_PLUG_IN, VeskPlugIn))
#define VESK_PLUG_IN_CLASS(klass)    (G_TYPE_CHECK_CLASS_CAST ((klass), VESK_TYPE_PLUG_IN, VeskPlugInClass))
#define VESK_IS_PLUG_IN(obj)         (G_TYPE_CHECK_INSTANCE_TYPE ((obj), VESK_TYPE_PLUG_IN))
#define VESK_IS_PLUG_IN_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), VESK_TYPE_PLUG_IN))
#define VESK_PLUG_IN_GET_CLASS(obj)  (G_TYPE_INSTANCE_GET_CLASS ((obj), VESK_TYPE_PLUG_IN, VeskPlugInClass))

struct _VeskPlugIn
{
  GObject  parent_instance;
  gpointer priv;
};

struct _VeskPlugInClass
{
  GObjectClass parent_class;

  /* The names of the procedures the plug-in offers: a new list of new
   * strings; the library frees both. */
  GList *(*query_procedures) (VeskPlugIn *plug_in);

  /* The procedure of that name (transfer full), or NULL. */
  VeskProcedure *(*create_procedure) (VeskPlugIn  *plug_in,
                                      const gchar *procedure_name);

  /* Optional.  Names the gettext domain of the procedure's texts in
   * *gettext_domain (a new string) and may set *catalog_dir (a new string);
   * a catalog_dir left NULL means the library's default catalogue
   * directory.  Returns FALSE when the plug-in is not localised.
   *
   * The default names the extension's identifier for a plug-in installed
   * below ".../extensions/ID/", the executable's name otherwise, and binds
   * the catalogue directory "locale" beside the executable when it exists,
   * else the installation's locale directory. */
  gboolean (*set_i18n) (VeskPlugIn  *plug_in,
                        const gchar *procedure_name,
                        gchar      **gettext_domain,
                        gchar      **catalog_dir);

  gpointer padding[8];
};

GType vesk_plug_in_get_type (void) G_GNUC_CONST;

/* A plug-in's whole main(); the result is the exit code.  A plug-in
 * started by hand, without a host, prints one line saying so and
 * returns 1. */
gint vesk_main (GType   plug_in_type,
                gint    argc,
                gchar **argv);

/* The plug-in object of this process (transfer none), or NULL before
 * vesk_main() made it. */
VeskPlugIn *vesk_get_plug_in (void);

void vesk_plug_in_add_temp_procedure (VeskPlugIn    *plug_in,
                                      VeskProcedure *procedure);
void vesk_plug_in_remove_temp_procedure (VeskPlugIn  *plug_in,
                                         const gchar *procedure_name);
/* Calls of temporary procedures from the host are dispatched from the
 * default main context from now on. */
void vesk_plug_in_persistent_enable (VeskPlugIn *plug_in);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (VeskPlugIn, g_object_unref)

/* ------------------------------------------------------------------ */
/* Procedures.                                                         */

#define VESK_TYPE_PROCEDURE    (vesk_procedure_get_type ())
#define VESK_PROCEDURE(obj)    (G_TYPE_CHECK_INSTANCE_CAST ((obj), VESK_TYPE_PROCEDURE, VeskProcedure))
#define VESK_IS_PROCEDURE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), VESK_TYPE_PROCEDURE))

typedef VeskValueArray *(*VeskRunFunc) (VeskProcedure       *procedure,
                                        VeskProcedureConfig *config,
                                        gpointer             run_data);

/* drawables: the selected drawables, ended by NULL. */
typedef VeskValueArray *(*VeskRunImageFunc) (VeskProcedure       *procedure,
                                             VeskRunMode          run_mode,
                                             VeskImage           *image,
                                             VeskDrawable       **drawables,
                                             VeskProcedureConfig *config,
                                             gpointer             run_data);

GType vesk_procedure_get_type (void) G_GNUC_CONST;

/* Both constructors return a new procedure (transfer full).  run_data is
 * released with run_data_destroy when the procedure is finalised. */
VeskProcedure *vesk_procedure_new (VeskPlugIn     *plug_in,
                                   const gchar    *name,
                                   VeskPDBProcType proc_type,
                                   VeskRunFunc     run_func,
                                   gpointer        run_data,
                                   GDestroyNotify  run_data_destroy);
VeskProcedure *vesk_image_procedure_new (VeskPlugIn      *plug_in,
                                         const gchar     *name,
                                         VeskPDBProcType  proc_type,
                                         VeskRunImageFunc run_func,
                                         gpointer         run_data,
                                         GDestroyNotify   run_data_destroy);

const gchar *vesk_procedure_get_name (VeskProcedure *procedure);
VeskPlugIn  *vesk_procedure_get_plug_in (VeskProcedure *procedure);

void vesk_procedure_set_attribution (VeskProcedure *procedure,
                                     const gchar   *authors,
                                     const gchar   *copyright,
                                     const gchar   *date);
void vesk_procedure_set_documentation (VeskProcedure *procedure,
                                       const gchar   *blurb,
                                       const gchar   *help,
                                       const gchar   *help_id);
void vesk_procedure_set_menu_label (VeskProcedure *procedure,
                                    const gchar   *menu_label);
void vesk_procedure_add_menu_path (VeskProcedure *procedure,
                                   const gchar   *menu_path);
void vesk_procedure_set_icon_name (VeskProcedure *procedure,
                                   const gchar   *icon_name);
void vesk_procedure_set_image_types (VeskProcedure *procedure,
                                     const gchar   *image_types);
void vesk_procedure_set_sensitivity_mask (VeskProcedure *procedure,
                                          gint           sensitivity_mask);

/* Arguments.  name is a letter followed by letters, digits, '-' and '_',
 * and no other argument of the procedure has it; nick and blurb are UTF-8
 * texts for people (may be NULL).  value is the default, what a caller
 * that leaves the argument out gets.  flags: GParamFlags; 3 is
 * G_PARAM_READWRITE. */

/* A string; value may be NULL. */
void vesk_procedure_add_string_argument (VeskProcedure *procedure,
                                         const gchar   *name,
                                         const gchar   *nick,
                                         const gchar   *blurb,
                                         const gchar   *value,
                                         GParamFlags    flags);
/* A list of strings; its default is NULL. */
void vesk_procedure_add_string_array_argument (VeskProcedure *procedure,
                                               const gchar   *name,
                                               const gchar   *nick,
                                               const gchar   *blurb,
                                               GParamFlags    flags);
/* An integer from min to max; min <= value <= max. */
void vesk_procedure_add_int_argument (VeskProcedure *procedure,
                                      const gchar   *name,
                                      const gchar   *nick,
                                      const gchar   *blurb,
                                      gint           min,
                                      gint           max,
                                      gint           value,
                                      GParamFlags    flags);
/* A double from min to max, both finite; min <= value <= max. */
void vesk_procedure_add_double_argument (VeskProcedure *procedure,
                                         const gchar   *name,
                                         const gchar   *nick,
                                         const gchar   *blurb,
                                         gdouble        min,
                                         gdouble        max,
                                         gdouble        value,
                                         GParamFlags    flags);
void vesk_procedure_add_boolean_argument (VeskProcedure *procedure,
                                          const gchar   *name,
                                          const gchar   *nick,
                                          const gchar   *blurb,
                                          gboolean       value,
                                          GParamFlags    flags);
/* One of the names in choices (NULL-ended, at least one, each following
 * the rule of argument names, none twice; the procedure keeps a copy); it
 * reads as a string.  value is one of them. */
void vesk_procedure_add_choice_argument (VeskProcedure      *procedure,
                                         const gchar        *name,
                                         const gchar        *nick,
                                         const gchar        *blurb,
                                         const gchar *const *choices,
                                         const gchar        *value,
                                         GParamFlags         flags);

/* status 1 (failure) takes error (transfer full; may be NULL). */
VeskValueArray *vesk_procedure_new_return_values (VeskProcedure    *procedure,
                                                  VeskPDBStatusType status,
                                                  GError           *error);

/* Tells the host that a persistent extension is ready to serve. */
void vesk_procedure_persistent_ready (VeskProcedure *procedure);

/* Runs the procedure with NULL-ended pairs of an argument name and a value
 * of that argument's type: const gchar * for a string or a choice (NULL
 * leaves it out), const gchar *const * for a string array (NULL leaves it
 * out), gint, gdouble or gboolean.  Arguments left out read as their
 * defaults.  Returns the procedure's values (transfer full); a value
 * outside the argument's range or choices, and arguments too large to
 * reach the host, give a calling error with the reason as its message. */
VeskValueArray *vesk_procedure_run (VeskProcedure *procedure,
                                    const gchar   *first_arg_name,
                                    ...) G_GNUC_NULL_TERMINATED;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (VeskProcedure, g_object_unref)

/* ------------------------------------------------------------------ */
/* The procedure database of the host.                                 */

#define VESK_TYPE_PDB    (vesk_pdb_get_type ())
#define VESK_PDB(obj)    (G_TYPE_CHECK_INSTANCE_CAST ((obj), VESK_TYPE_PDB, VeskPDB))
#define VESK_IS_PDB(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), VESK_TYPE_PDB))

GType vesk_pdb_get_type (void) G_GNUC_CONST;
/* (transfer none) */
VeskPDB *vesk_get_pdb (void);
/* (transfer none) (nullable): NULL when the host has no such procedure. */
VeskProcedure *vesk_pdb_lookup_procedure (VeskPDB     *pdb,
                                          const gchar *procedure_name);

/* ------------------------------------------------------------------ */
/* The host's progress display.  Each call returns FALSE when there is no
 * host, and with a warning when its message is too large to send. */

gboolean vesk_progress_init (const gchar *message);
/* fraction from 0 to 1, or -1.0 for a pulse */
gboolean vesk_progress_update (gdouble fraction);
gboolean vesk_progress_end (void);

/* ------------------------------------------------------------------ */
/* Images and drawables.                                               */

#define VESK_TYPE_IMAGE       (vesk_image_get_type ())
#define VESK_IMAGE(obj)       (G_TYPE_CHECK_INSTANCE_CAST ((obj), VESK_TYPE_IMAGE, VeskImage))
#define VESK_IS_IMAGE(obj)    (G_TYPE_CHECK_INSTANCE_TYPE ((obj), VESK_TYPE_IMAGE))
#define VESK_TYPE_DRAWABLE    (vesk_drawable_get_type ())
#define VESK_DRAWABLE(obj)    (G_TYPE_CHECK_INSTANCE_CAST ((obj), VESK_TYPE_DRAWABLE, VeskDrawable))
#define VESK_IS_DRAWABLE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), VESK_TYPE_DRAWABLE))

GType vesk_image_get_type (void) G_GNUC_CONST;
GType vesk_drawable_get_type (void) G_GNUC_CONST;

gint vesk_image_get_id (VeskImage *image);
gint vesk_drawable_get_id (VeskDrawable *drawable);
gint vesk_drawable_get_width (VeskDrawable *drawable);
gint vesk_drawable_get_height (VeskDrawable *drawable);

/* The bounds of the selection within the drawable; FALSE when they hold
 * no pixels. */
gboolean vesk_drawable_mask_intersect (VeskDrawable *drawable,
                                       gint         *x,
                                       gint         *y,
                                       gint         *width,
                                       gint         *height);
/* GEGL buffers over the drawable's pixels and its shadow (transfer full:
 * the caller releases them with g_object_unref). */
GeglBuffer *vesk_drawable_get_buffer (VeskDrawable *drawable);
GeglBuffer *vesk_drawable_get_shadow_buffer (VeskDrawable *drawable);
/* Writes the shadow back through the selection; with push_undo one undo
 * step is recorded. */
gboolean vesk_drawable_merge_shadow (VeskDrawable *drawable,
                                     gboolean      push_undo);
gboolean vesk_drawable_update (VeskDrawable *drawable,
                               gint          x,
                               gint          y,
                               gint          width,
                               gint          height);
void     vesk_displays_flush (void);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (VeskImage, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (VeskDrawable, g_object_unref)

G_END_DECLS

#endif /* __LIBVESK_VESK_H__ */

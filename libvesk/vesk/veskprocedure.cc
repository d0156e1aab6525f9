/*
 * Builds procedure objects, stores what describes them, and turns that description into a GVariant
 * for the host and back into an object. Both public constructors check their input and end in one
 * helper, which fills the private record that the setters later change and the finalizer releases.
 * The packing and unpacking functions must agree on one field order, since values are matched by
 * position. The plug-in's main function packs a procedure right after creating it, and a temporary
 * one is packed when it is added, so texts set later are not part of that message.
 */
#include "vesk-private.h"
#include "veskwireargument.h"
#include "veskwire.h"

#include <cstring>

G_DEFINE_TYPE (VeskProcedure, vesk_procedure, G_TYPE_OBJECT)

static void
vesk_procedure_finalize (GObject *object)
{
  VeskProcedurePriv *priv = VESK_PROCEDURE (object)->priv;

  // The destroy function runs whenever one was given, even if the run data is NULL. It comes
  // first, while the rest of the record still exists.
  if (priv->run_data_destroy != nullptr)
    priv->run_data_destroy (priv->run_data);
  // The vector holds plain pointers, so deleting the record would not drop these references.
  for (GParamSpec *pspec : priv->arguments)
    g_param_spec_unref (pspec);
  // These are C strings owned by the record, and g_free() accepts the ones still NULL. The name
  // and the menu paths are std::string and go with the record itself.
  for (gchar *text : { priv->menu_label, priv->image_types, priv->icon_name,
                       priv->authors, priv->copyright, priv->date,
                       priv->blurb, priv->help, priv->help_id })
    g_free (text);
  delete priv;

  // Chaining up comes last because the steps above still reach the record through the object.
  G_OBJECT_CLASS (vesk_procedure_parent_class)->finalize (object);
}

static void
vesk_procedure_class_init (VeskProcedureClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = vesk_procedure_finalize;
}

static void
vesk_procedure_init (VeskProcedure *procedure)
{
  procedure->priv = new VeskProcedurePriv;
}

/* Exactly one of run_func and image_run_func is set, except for a
 * procedure of the host, which runs in the host. */
static VeskProcedure *
procedure_new (VeskPlugIn      *plug_in,
               const gchar     *name,
               VeskPDBProcType  kind,
               VeskRunFunc      run_func,
               VeskRunImageFunc image_run_func,
               gpointer         run_data,
               GDestroyNotify   run_data_destroy)
{
  auto *procedure = static_cast<VeskProcedure *> (
    g_object_new (VESK_TYPE_PROCEDURE, nullptr));
  VeskProcedurePriv *priv = procedure->priv;
  // The plug-in is stored without taking a reference, and the finalizer releases none. The pointer
  // is NULL for a procedure of the host.
  priv->plug_in = plug_in;
  // The name is copied into a std::string, which cannot be built from NULL; callers must pass a
  // real string.
  priv->name = name;
  priv->kind = kind;
  priv->run_func = run_func;
  priv->image_run_func = image_run_func;
  priv->run_data = run_data;
  priv->run_data_destroy = run_data_destroy;
  return procedure;
}

/**
 * vesk_procedure_new:
 * Returns: (transfer full) a new procedure.
 */
VeskProcedure *
vesk_procedure_new (VeskPlugIn     *plug_in,
                    const gchar    *name,
                    VeskPDBProcType proc_type,
                    VeskRunFunc     run_func,
                    gpointer        run_data,
                    GDestroyNotify  run_data_destroy)
{
  // When a check fails the result is NULL and run_data_destroy has not been called, so the run
  // data still belongs to the caller. Once the procedure exists, its finalizer takes over that
  // duty.
  g_return_val_if_fail (VESK_IS_PLUG_IN (plug_in), NULL);
  g_return_val_if_fail (name != NULL && *name != '\0', NULL);
  g_return_val_if_fail (g_utf8_validate (name, -1, NULL), NULL);
  g_return_val_if_fail (proc_type >= VESK_PDB_PROC_TYPE_PLUGIN &&
                          proc_type <= VESK_PDB_PROC_TYPE_TEMPORARY,
                        NULL);
  g_return_val_if_fail (run_func != NULL, NULL);

  return procedure_new (plug_in, name, proc_type, run_func, nullptr,
                        run_data, run_data_destroy);
}

/**
 * vesk_image_procedure_new:
 * Returns: (transfer full) a new image procedure.
 */
VeskProcedure *
vesk_image_procedure_new (VeskPlugIn      *plug_in,
                          const gchar     *name,
                          VeskPDBProcType  proc_type,
                          VeskRunImageFunc run_func,
                          gpointer         run_data,
                          GDestroyNotify   run_data_destroy)
{
  g_return_val_if_fail (VESK_IS_PLUG_IN (plug_in), NULL);
  g_return_val_if_fail (name != NULL && *name != '\0', NULL);
  g_return_val_if_fail (g_utf8_validate (name, -1, NULL), NULL);
  g_return_val_if_fail (proc_type >= VESK_PDB_PROC_TYPE_PLUGIN &&
                          proc_type <= VESK_PDB_PROC_TYPE_TEMPORARY,
                        NULL);
  g_return_val_if_fail (run_func != NULL, NULL);

  // The two function slots are swapped compared with vesk_procedure_new(): the plain run function
  // stays NULL and the image one is set, which keeps to the rule that exactly one is present.
  return procedure_new (plug_in, name, proc_type, nullptr, run_func,
                        run_data, run_data_destroy);
}

const gchar *
vesk_procedure_get_name (VeskProcedure *procedure)
{
  g_return_val_if_fail (VESK_IS_PROCEDURE (procedure), NULL);

  // The text belongs to the procedure and must not be freed; it lasts as long as the procedure
  // does.
  return procedure->priv->name.c_str ();
}

/**
 * vesk_procedure_get_plug_in:
 * Returns: (transfer none) (nullable): the plug-in, NULL for a procedure
 * of the host.
 */
VeskPlugIn *
vesk_procedure_get_plug_in (VeskProcedure *procedure)
{
  g_return_val_if_fail (VESK_IS_PROCEDURE (procedure), NULL);

  return procedure->priv->plug_in;
}

/* Texts must survive the trip to the host, which takes UTF-8 only. */
static void
replace_text (gchar **field, const gchar *value)
{
  g_free (*field);
  *field = g_strdup (value);
}

// The macro returns from the function that uses it, so it fits only functions returning void. NULL
// passes, because it means that the text is not set.
#define CHECK_TEXT(text) \
  g_return_if_fail ((text) == NULL || g_utf8_validate ((text), -1, NULL))

void
vesk_procedure_set_attribution (VeskProcedure *procedure,
                                const gchar   *authors,
                                const gchar   *copyright,
                                const gchar   *date)
{
  g_return_if_fail (VESK_IS_PROCEDURE (procedure));
  // All three texts are checked before the first is replaced, so one invalid text leaves the
  // earlier attribution whole. Passing NULL clears a field rather than keeping its old value.
  CHECK_TEXT (authors);
  CHECK_TEXT (copyright);
  CHECK_TEXT (date);

  replace_text (&procedure->priv->authors, authors);
  replace_text (&procedure->priv->copyright, copyright);
  replace_text (&procedure->priv->date, date);
}

void
vesk_procedure_set_documentation (VeskProcedure *procedure,
                                  const gchar   *blurb,
                                  const gchar   *help,
                                  const gchar   *help_id)
{
  g_return_if_fail (VESK_IS_PROCEDURE (procedure));
  CHECK_TEXT (blurb);
  CHECK_TEXT (help);
  CHECK_TEXT (help_id);

  replace_text (&procedure->priv->blurb, blurb);
  replace_text (&procedure->priv->help, help);
  replace_text (&procedure->priv->help_id, help_id);
}

void
vesk_procedure_set_menu_label (VeskProcedure *procedure,
                               const gchar   *menu_label)
{
  g_return_if_fail (VESK_IS_PROCEDURE (procedure));
  CHECK_TEXT (menu_label);

  replace_text (&procedure->priv->menu_label, menu_label);
}

void
vesk_procedure_add_menu_path (VeskProcedure *procedure,
                              const gchar   *menu_path)
{
  g_return_if_fail (VESK_IS_PROCEDURE (procedure));
  // CHECK_TEXT lets NULL through, but a menu path becomes a std::string and needs a text, hence
  // the separate check.
  g_return_if_fail (menu_path != NULL);
  CHECK_TEXT (menu_path);

  // Paths are appended in call order and none is replaced, so adding the same path twice lists it
  // twice.
  procedure->priv->menu_paths.emplace_back (menu_path);
}

void
vesk_procedure_set_icon_name (VeskProcedure *procedure,
                              const gchar   *icon_name)
{
  g_return_if_fail (VESK_IS_PROCEDURE (procedure));
  CHECK_TEXT (icon_name);

  replace_text (&procedure->priv->icon_name, icon_name);
}

void
vesk_procedure_set_image_types (VeskProcedure *procedure,
                                const gchar   *image_types)
{
  g_return_if_fail (VESK_IS_PROCEDURE (procedure));
  CHECK_TEXT (image_types);

  replace_text (&procedure->priv->image_types, image_types);
}

void
vesk_procedure_set_sensitivity_mask (VeskProcedure *procedure,
                                     gint           sensitivity_mask)
{
  g_return_if_fail (VESK_IS_PROCEDURE (procedure));

  procedure->priv->sensitivity = sensitivity_mask;
}

// Searches in order and compares names exactly. The result is borrowed from the procedure, without
// a new reference, and is NULL when no argument matches; the name itself must not be NULL.
GParamSpec *
_vesk_procedure_find_argument (VeskProcedure *procedure,
                               const gchar   *name)
{
  for (GParamSpec *pspec : procedure->priv->arguments)
    if (std::strcmp (g_param_spec_get_name (pspec), name) == 0)
      return pspec;
  return nullptr;
}

/**
 * vesk_procedure_new_return_values:
 * @error: (transfer full) (nullable)
 * Returns: (transfer full)
 */
VeskValueArray *
vesk_procedure_new_return_values (VeskProcedure    *procedure,
                                  VeskPDBStatusType status,
                                  GError           *error)
{
  g_return_val_if_fail (VESK_IS_PROCEDURE (procedure), NULL);
  g_return_val_if_fail (status >= VESK_PDB_EXECUTION_ERROR &&
                          status <= VESK_PDB_CANCEL,
                        NULL);

  VeskValueArray *values =
    _vesk_value_array_new_status (status, error != nullptr ? error->message : nullptr);
  // The error is freed only after its message has been handed to the new array. Without an error
  // the array is made with a NULL message.
  if (error != nullptr)
    g_error_free (error);
  return values;
}

void
vesk_procedure_persistent_ready (VeskProcedure *procedure)
{
  g_return_if_fail (VESK_IS_PROCEDURE (procedure));
  g_return_if_fail (procedure->priv->kind == VESK_PDB_PROC_TYPE_PERSISTENT);
  g_return_if_fail (_vesk_host_connected ());

  GVariant *reply = _vesk_host_call ("persistent-ready",
                                     g_variant_new_string (procedure->priv->name.c_str ()),
                                     "b");
  // The reply's content is not looked at; it is only released.
  g_variant_unref (reply);
}

/* ------------------------------------------------------------------ */
/* The description that travels to the host, and back for the host's own
 * procedures. */

static GVariant *
maybe_string (const gchar *text)
{
  // The type is given explicitly because an absent text has no child to take it from. NULL and ""
  // thus stay distinct: NULL travels as nothing, "" as a present but empty string.
  return g_variant_new_maybe (G_VARIANT_TYPE_STRING,
                              text != nullptr ? g_variant_new_string (text) : nullptr);
}

GVariant *
_vesk_procedure_describe (VeskProcedure *procedure)
{
  VeskProcedurePriv *priv = procedure->priv;

  GVariantBuilder paths;
  g_variant_builder_init (&paths, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string &path : priv->menu_paths)
    g_variant_builder_add (&paths, "s", path.c_str ());

  GVariantBuilder arguments;
  g_variant_builder_init (&arguments, G_VARIANT_TYPE ("a" VESK_WIRE_PROC_ARGUMENT_TYPE));
  for (GParamSpec *pspec : priv->arguments)
    g_variant_builder_add_value (&arguments,
                                 vesk_wire::argument_describe (_vesk_argument_from_pspec (pspec)));

  // Each "@ms" takes a finished value from maybe_string(), while the two array positions take the
  // builders, which this call ends, so neither needs clearing. The order must match what
  // _vesk_procedure_new_remote() unpacks: seven optional texts follow the sensitivity, from icon
  // name to help ID, and then the arguments.
  return g_variant_new ("(si@msas@msi@ms@ms@ms@ms@ms@ms@msa" VESK_WIRE_PROC_ARGUMENT_TYPE ")",
                        priv->name.c_str (), static_cast<gint> (priv->kind),
                        maybe_string (priv->menu_label), &paths,
                        maybe_string (priv->image_types), priv->sensitivity,
                        maybe_string (priv->icon_name),
                        maybe_string (priv->authors),
                        maybe_string (priv->copyright),
                        maybe_string (priv->date),
                        maybe_string (priv->blurb),
                        maybe_string (priv->help),
                        maybe_string (priv->help_id), &arguments);
}

VeskProcedure *
_vesk_procedure_new_remote (GVariant *description)
{
  const gchar  *name;
  gint          kind, sensitivity;
  GVariantIter *paths, *arguments;
  gchar        *menu_label, *image_types, *icon, *authors, *copyright, *date,
    *blurb, *help, *help_id;

  g_variant_get (description, VESK_WIRE_PROC_TYPE,
                 &name, &kind, &menu_label, &paths, &image_types, &sensitivity,
                 &icon, &authors, &copyright, &date, &blurb, &help, &help_id,
                 &arguments);

  // The kind sent in the description is read but not used; the procedure is always made as
  // internal. It gets no plug-in and no run function, since it runs in the host.
  VeskProcedure     *procedure = procedure_new (nullptr, name, VESK_PDB_PROC_TYPE_INTERNAL,
                                                nullptr, nullptr, nullptr, nullptr);
  VeskProcedurePriv *priv = procedure->priv;
  priv->remote = true;
  // g_variant_get() allocated these texts, or left NULL for absent ones, so the pointers move into
  // the new record without a copy and the finalizer frees them.
  priv->menu_label = menu_label;
  priv->image_types = image_types;
  priv->sensitivity = sensitivity;
  priv->icon_name = icon;
  priv->authors = authors;
  priv->copyright = copyright;
  priv->date = date;
  priv->blurb = blurb;
  priv->help = help;
  priv->help_id = help_id;

  const gchar *path;
  // "&s" only borrows the text, so each path is copied into the vector before the iterator is
  // freed.
  while (g_variant_iter_next (paths, "&s", &path))
    priv->menu_paths.emplace_back (path);
  g_variant_iter_free (paths);

  for (GVariant *child; (child = g_variant_iter_next_value (arguments)) != nullptr;)
    {
      /* An argument the host described wrongly is skipped, not trusted. */
      vesk_wire::Argument argument;
      // The second test keeps names unique, with the first description winning: "width", "height",
      // "width" gives two arguments. Sinking the new spec's reference makes it the procedure's
      // own, matching the unref in the finalizer.
      if (vesk_wire::argument_parse (child, &argument, nullptr) &&
          _vesk_procedure_find_argument (procedure, argument.name.c_str ()) == nullptr)
        priv->arguments.push_back (
          g_param_spec_ref_sink (_vesk_pspec_from_argument (argument, G_PARAM_READWRITE)));
      // The iterator hands out a new reference for each child, which is dropped here for skipped
      // arguments too.
      g_variant_unref (child);
    }
  g_variant_iter_free (arguments);
  // The name was allocated like the other texts, but the procedure keeps its own copy, so this one
  // is freed.
  g_free (const_cast<gchar *> (name));
  return procedure;
}

/* A procedure's configuration: an object whose properties are the
 * procedure's arguments.  Each procedure gets a class of its own the first
 * time a configuration is made for it; its properties are copies of the
 * procedure's argument descriptions. */
#include "vesk-private.h"
#include "veskwireargument.h"

#include <gio/gio.h>

#include <cstdarg>
#include <cstring>

namespace {

// Turns a procedure's argument list into a GObject class made at run time, moves values between
// its instances and GVariant dictionaries, and runs procedures. vesk_procedure_run packs its
// arguments into a dictionary first. A remote procedure has that sent to the host, while a local
// one has it loaded into a fresh configuration that is passed to the run function. Property ids,
// running from 1 in argument order, tie it together: the value of id n is at index n - 1. The
// class is made once per procedure, so arguments must be complete before the first configuration
// is created.
struct ConfigClass
{
  GObjectClass parent_class;
  guint        n_arguments;
};

// The values live in an array beside the object because the number of arguments is known only at
// run time, while instance_size is the same for every class.
struct Config
{
  GObject parent_instance;
  GValue *values; /* n_arguments of them, in the order of the properties */
  guint   n_values;
};

GParamSpec *
copy_spec (GParamSpec *pspec)
{
  GParamFlags flags = static_cast<GParamFlags> (
    pspec->flags & (G_PARAM_READWRITE | G_PARAM_DEPRECATED));
  return _vesk_pspec_from_argument (_vesk_argument_from_pspec (pspec), flags);
}

void
config_set_property (GObject      *object,
                     guint         property_id,
                     const GValue *value,
                     GParamSpec   *pspec)
{
  auto *config = reinterpret_cast<Config *> (object);
  // Id 0 is never a valid property, and without this check it would index before the array.
  if (property_id == 0 || property_id > config->n_values)
    {
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, property_id, pspec);
      return;
    }
  // The slot was given its type by config_instance_init, which g_value_copy needs. The old content
  // is released and the new one copied.
  g_value_copy (value, &config->values[property_id - 1]);
}

void
config_get_property (GObject    *object,
                     guint       property_id,
                     GValue     *value,
                     GParamSpec *pspec)
{
  auto *config = reinterpret_cast<Config *> (object);
  if (property_id == 0 || property_id > config->n_values)
    {
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, property_id, pspec);
      return;
    }
  g_value_copy (&config->values[property_id - 1], value);
}

// Each slot owns its string or array, so it is unset before the memory holding it goes.
void
config_finalize (GObject *object)
{
  auto *config = reinterpret_cast<Config *> (object);
  for (guint i = 0; i < config->n_values; i++)
    g_value_unset (&config->values[i]);
  g_free (config->values);
  // The class is registered directly under GObject, so that is the parent to chain up to.
  G_OBJECT_CLASS (g_type_class_peek (G_TYPE_OBJECT))->finalize (object);
}

// Runs once, when the first instance is about to be made. It takes over the array of templates
// from config_type_for and releases it at the end.
void
config_class_init (gpointer g_class, gpointer class_data)
{
  auto *klass = static_cast<ConfigClass *> (g_class);
  auto *object_class = G_OBJECT_CLASS (g_class);
  auto *templates = static_cast<GPtrArray *> (class_data);

  object_class->set_property = config_set_property;
  object_class->get_property = config_get_property;
  object_class->finalize = config_finalize;
  klass->n_arguments = templates->len;
  // Index i becomes id i + 1, as GObject reserves 0: of three arguments the first is property 1
  // and the last is property 3.
  for (guint i = 0; i < templates->len; i++)
    g_object_class_install_property (
      object_class, i + 1,
      copy_spec (static_cast<GParamSpec *> (g_ptr_array_index (templates, i))));
  /* The copies are installed; the templates are no longer needed. */
  g_ptr_array_unref (templates);
}

void
config_instance_init (GTypeInstance *instance, gpointer g_class)
{
  auto        *config = reinterpret_cast<Config *> (instance);
  auto        *klass = static_cast<ConfigClass *> (g_class);
  guint        n = 0;
  GParamSpec **pspecs = g_object_class_list_properties (G_OBJECT_CLASS (g_class), &n);

  config->n_values = klass->n_arguments;
  // Zeroed memory is required, since g_value_init accepts only a value not yet in use.
  config->values = g_new0 (GValue, config->n_values);
  /* Properties come back in no promised order; place each by its id. */
  for (guint i = 0; i < n; i++)
    {
      guint id = pspecs[i]->param_id;
      if (id >= 1 && id <= config->n_values)
        {
          // Gives the slot its type for good, then its default: the argument's default string, or
          // NULL for an array.
          g_value_init (&config->values[id - 1], G_PARAM_SPEC_VALUE_TYPE (pspecs[i]));
          g_param_value_set_default (pspecs[i], &config->values[id - 1]);
        }
    }
  // The list is ours to free; the descriptions in it belong to the class.
  g_free (pspecs);
}

/* The value of the configuration's property for the argument name. */
GValue *
slot_of (GObject *config, const gchar *name)
{
  // The name must be one of the arguments the class was made from, as the lookup is not checked.
  // Writing through the returned slot bypasses set_property and sends no change notification.
  GParamSpec *own = g_object_class_find_property (G_OBJECT_GET_CLASS (config), name);
  return &reinterpret_cast<Config *> (config)->values[own->param_id - 1];
}

// Registers the procedure's class on first use and returns the remembered type after that.
GType
config_type_for (VeskProcedure *procedure)
{
  VeskProcedurePriv *priv = procedure->priv;
  if (priv->config_type != G_TYPE_INVALID)
    return priv->config_type;

  /* Type names are permanent, so each procedure object gets a fresh one. */
  static guint serial = 0;
  GString     *type_name = g_string_new ("VeskProcedureConfig-");
  // Characters that do not fit a type name become '_', so "a.b" and "a_b" look the same and only
  // the serial tells them apart. If "test-echo" comes first, its type is
  // "VeskProcedureConfig-test-echo-1".
  for (const char *p = priv->name.c_str (); *p != '\0'; p++)
    g_string_append_c (type_name, g_ascii_isalnum (*p) || *p == '-' ? *p : '_');
  g_string_append_printf (type_name, "-%u", ++serial);

  // The array holds its own references, so the templates last until config_class_init has copied
  // them, whenever that is.
  GPtrArray *templates = g_ptr_array_new_with_free_func (
    reinterpret_cast<GDestroyNotify> (g_param_spec_unref));
  for (GParamSpec *pspec : priv->arguments)
    g_ptr_array_add (templates, g_param_spec_ref (pspec));

  GTypeInfo info = {};
  info.class_size = sizeof (ConfigClass);
  info.class_init = config_class_init;
  info.class_data = templates;
  info.instance_size = sizeof (Config);
  info.instance_init = config_instance_init;
  priv->config_type = g_type_register_static (G_TYPE_OBJECT, type_name->str,
                                              &info, GTypeFlags (0));
  g_string_free (type_name, TRUE);
  return priv->config_type;
}

} // namespace

GObject *
_vesk_procedure_create_config (VeskProcedure *procedure)
{
  return static_cast<GObject *> (g_object_new (config_type_for (procedure), nullptr));
}

gboolean
_vesk_procedure_config_load (VeskProcedure *procedure,
                             GObject       *config,
                             GVariant      *arguments,
                             GError       **error)
{
  GVariantIter iter;
  const gchar *name;
  GVariant    *value;

  /* The host's values are checked against what the procedure declared:
   * the plug-in never runs with a value out of its range. */
  g_variant_iter_init (&iter, arguments);
  while (g_variant_iter_next (&iter, "{&sv}", &name, &value))
    {
      g_autoptr (GVariant) held = value;
      const gchar *procedure_name = procedure->priv->name.c_str ();
      GParamSpec  *pspec = _vesk_procedure_find_argument (procedure, name);
      if (pspec == nullptr)
        {
          g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                       "procedure \"%s\" has no argument \"%s\"", procedure_name, name);
          return FALSE;
        }
      vesk_wire::Argument argument = _vesk_argument_from_pspec (pspec);
      std::string         shown;
      if (!vesk_wire::argument_value_fits (argument, value, &shown))
        {
          if (shown.empty ())
            g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                         "argument \"%s\" of procedure \"%s\" has the wrong type",
                         name, procedure_name);
          else
            g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                         "argument \"%s\" of procedure \"%s\" wants %s, not %s", name,
                         procedure_name, vesk_wire::argument_allowed (argument).c_str (),
                         shown.c_str ());
          return FALSE;
        }
      _vesk_argument_set_value (slot_of (config, name), argument.kind, value);
    }
  return TRUE;
}

// Calls the run function, and the image variant wins when it is set. An image function always gets
// an array it can walk to its NULL, even when the caller has no drawables.
VeskValueArray *
_vesk_procedure_invoke (VeskProcedure *procedure,
                        VeskRunMode    run_mode,
                        VeskImage     *image,
                        VeskDrawable **drawables,
                        GObject       *config)
{
  VeskProcedurePriv   *priv = procedure->priv;
  VeskValueArray      *values;
  static VeskDrawable *no_drawables[] = { nullptr };

  if (priv->image_run_func != nullptr)
    values = priv->image_run_func (procedure, run_mode, image,
                                   drawables != nullptr ? drawables : no_drawables,
                                   config, priv->run_data);
  else
    values = priv->run_func (procedure, config, priv->run_data);

  // Callers can rely on a result that is not NULL, so a run function returning nothing counts as
  // an execution error.
  if (values == nullptr)
    values = _vesk_value_array_new_status (VESK_PDB_EXECUTION_ERROR,
                                           "the procedure returned no values");
  return values;
}

// Sends the call to the host and turns its reply into values holding a status and perhaps a
// message.
static VeskValueArray *
run_remote (VeskProcedure *procedure, GVariant *arguments)
{
  /* Arguments too large to travel are the caller's mistake, not the
   * host's: a calling error, as for an unknown argument. */
  g_autoptr (GError) error = nullptr;
  // The '@' puts the finished dictionary into the call as it is. The caller keeps its own
  // reference.
  g_autoptr (GVariant) reply = _vesk_host_try_call (
    "call", g_variant_new ("(s@a{sv})", procedure->priv->name.c_str (), arguments),
    "(ims)", &error);
  if (reply == nullptr)
    return _vesk_value_array_new_status (VESK_PDB_CALLING_ERROR, error->message);
  gint         status;
  const gchar *message;
  // The message is NULL when the host sent none. Otherwise it points into reply, which lives until
  // this function returns.
  g_variant_get (reply, "(im&s)", &status, &message);
  // The status comes from another process, so it is checked before the cast. _vesk_host_fault does
  // not return.
  if (status < VESK_PDB_EXECUTION_ERROR || status > VESK_PDB_CANCEL)
    _vesk_host_fault ("the host answered with the unknown status %d", status);
  return _vesk_value_array_new_status (static_cast<VeskPDBStatusType> (status), message);
}

/**
 * vesk_procedure_run:
 * Returns: (transfer full) the procedure's values.
 */
VeskValueArray *
vesk_procedure_run (VeskProcedure *procedure,
                    const gchar   *first_arg_name,
                    ...)
{
  g_return_val_if_fail (VESK_IS_PROCEDURE (procedure), NULL);

  GVariantBuilder builder;
  g_variant_builder_init (&builder, G_VARIANT_TYPE_VARDICT);

  va_list args;
  va_start (args, first_arg_name);
  for (const gchar *name = first_arg_name; name != nullptr;
       name = va_arg (args, const gchar *))
    {
      GParamSpec *pspec = _vesk_procedure_find_argument (procedure, name);
      if (pspec == nullptr)
        {
          va_end (args);
          g_variant_builder_clear (&builder);
          g_autofree gchar *message = g_strdup_printf (
            "procedure \"%s\" has no argument \"%s\"", procedure->priv->name.c_str (), name);
          g_critical ("%s: %s", G_STRFUNC, message);
          return _vesk_value_array_new_status (VESK_PDB_CALLING_ERROR, message);
        }
      /* NULL leaves a string, array or choice unset. */
      bool      given = true;
      GVariant *packed = nullptr;
      switch (_vesk_argument_from_pspec (pspec).kind)
        {
        case vesk_wire::ArgumentKind::STRING:
        case vesk_wire::ArgumentKind::CHOICE:
          {
            const gchar *value = va_arg (args, const gchar *);
            given = value != nullptr;
            if (given && g_utf8_validate (value, -1, nullptr))
              packed = g_variant_new_string (value);
            break;
          }
        case vesk_wire::ArgumentKind::STRING_ARRAY:
          {
            auto *value = va_arg (args, const gchar *const *);
            given = value != nullptr;
            bool valid = given;
            for (guint i = 0; valid && value[i] != nullptr; i++)
              valid = g_utf8_validate (value[i], -1, nullptr);
            if (valid)
              packed = g_variant_new_strv (value, -1);
            break;
          }
        case vesk_wire::ArgumentKind::INT:
          packed = g_variant_new_int32 (va_arg (args, gint));
          break;
        case vesk_wire::ArgumentKind::DOUBLE:
          packed = g_variant_new_double (va_arg (args, gdouble));
          break;
        case vesk_wire::ArgumentKind::BOOLEAN:
          packed = g_variant_new_boolean (va_arg (args, gboolean) != FALSE);
          break;
        }
      if (packed != nullptr)
        g_variant_builder_add (&builder, "{sv}", name, packed);
      else if (given)
        g_critical ("%s: argument \"%s\" is not valid UTF-8; it is left unset",
                    G_STRFUNC, name);
    }
  va_end (args);

  g_autoptr (GVariant) arguments = g_variant_ref_sink (g_variant_builder_end (&builder));
  if (procedure->priv->remote)
    return run_remote (procedure, arguments);

  g_autoptr (GObject) config = _vesk_procedure_create_config (procedure);
  g_autoptr (GError) error = nullptr;
  if (!_vesk_procedure_config_load (procedure, config, arguments, &error))
    return _vesk_value_array_new_status (VESK_PDB_CALLING_ERROR, error->message);
  return _vesk_procedure_invoke (procedure, VESK_RUN_NONINTERACTIVE, nullptr, nullptr,
                                 config);
}

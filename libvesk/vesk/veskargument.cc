/* A procedure's arguments: the calls that declare them, and the bridge
 * between their GLib descriptions (the properties of a configuration) and
 * the descriptions that travel to the host.  A choice is a string
 * property of a kind of its own that knows its choices, so that GLib
 * itself refuses any other value set on a configuration. */
#include "vesk-private.h"
#include "veskwireargument.h"

#include <cmath>
#include <cstring>

namespace {

struct ChoiceSpec
{
  GParamSpec parent_instance;
  gchar     *default_value;
  gchar    **choices;
};

void
choice_init (GParamSpec *pspec)
{
  auto *choice = reinterpret_cast<ChoiceSpec *> (pspec);
  choice->default_value = nullptr;
  choice->choices = nullptr;
}

GType choice_spec_get_type ();

void
choice_finalize (GParamSpec *pspec)
{
  auto *choice = reinterpret_cast<ChoiceSpec *> (pspec);
  g_free (choice->default_value);
  g_strfreev (choice->choices);
  auto *parent = static_cast<GParamSpecClass *> (
    g_type_class_peek (g_type_parent (choice_spec_get_type ())));
  parent->finalize (pspec);
}

void
choice_set_default (GParamSpec *pspec, GValue *value)
{
  g_value_set_string (value, reinterpret_cast<ChoiceSpec *> (pspec)->default_value);
}

gboolean
choice_validate (GParamSpec *pspec, GValue *value)
{
  auto        *choice = reinterpret_cast<ChoiceSpec *> (pspec);
  const gchar *given = static_cast<const gchar *> (value->data[0].v_pointer);
  if (given != nullptr && g_strv_contains (choice->choices, given))
    return FALSE;
  /* Anything else becomes the default, as GLib does for a number out of
   * range. */
  if (value->data[1].v_uint & G_VALUE_NOCOPY_CONTENTS)
    value->data[1].v_uint &= ~G_VALUE_NOCOPY_CONTENTS;
  else
    g_free (value->data[0].v_pointer);
  value->data[0].v_pointer = g_strdup (choice->default_value);
  return TRUE;
}

gint
choice_compare (GParamSpec *, const GValue *a, const GValue *b)
{
  gint order = g_strcmp0 (static_cast<const gchar *> (a->data[0].v_pointer),
                          static_cast<const gchar *> (b->data[0].v_pointer));
  return order < 0 ? -1 : order > 0;
}

GType
choice_spec_get_type ()
{
  static gsize type = 0;
  if (g_once_init_enter (&type))
    {
      GParamSpecTypeInfo info = {};
      info.instance_size = sizeof (ChoiceSpec);
      info.instance_init = choice_init;
      info.value_type = G_TYPE_STRING;
      info.finalize = choice_finalize;
      info.value_set_default = choice_set_default;
      info.value_validate = choice_validate;
      info.values_cmp = choice_compare;
      g_once_init_leave (&type, g_param_type_register_static ("VeskParamChoice", &info));
    }
  return type;
}

bool
is_choice (GParamSpec *pspec)
{
  return G_TYPE_CHECK_INSTANCE_TYPE (pspec, choice_spec_get_type ());
}

GParamSpec *
choice_spec_new (const gchar *name, const gchar *nick, const gchar *blurb,
                 const gchar *const *choices, const gchar *value, GParamFlags flags)
{
  auto *pspec = static_cast<GParamSpec *> (
    g_param_spec_internal (choice_spec_get_type (), name, nick, blurb, flags));
  auto *choice = reinterpret_cast<ChoiceSpec *> (pspec);
  choice->choices = g_strdupv (const_cast<gchar **> (choices));
  choice->default_value = g_strdup (value);
  return pspec;
}

bool
valid_choice_list (const gchar *const *choices)
{
  if (choices == nullptr || choices[0] == nullptr)
    return false;
  for (guint i = 0; choices[i] != nullptr; i++)
    {
      if (!g_param_spec_is_valid_name (choices[i]))
        return false;
      for (guint j = 0; j < i; j++)
        if (std::strcmp (choices[i], choices[j]) == 0)
          return false;
    }
  return true;
}

/* Takes the (floating) pspec; a name the procedure has already is refused. */
void
append_argument (VeskProcedure *procedure, GParamSpec *pspec)
{
  /* GLib has already said why it made no spec (flags it refuses). */
  if (pspec == nullptr)
    return;
  g_param_spec_ref_sink (pspec);
  const gchar *name = g_param_spec_get_name (pspec);
  if (_vesk_procedure_find_argument (procedure, name) != nullptr)
    {
      g_critical ("procedure \"%s\" has an argument \"%s\" already",
                  procedure->priv->name.c_str (), name);
      g_param_spec_unref (pspec);
      return;
    }
  procedure->priv->arguments.push_back (pspec);
}

std::optional<std::string>
optional_text (const gchar *text)
{
  return text != nullptr ? std::optional<std::string> (text) : std::nullopt;
}

} // namespace

vesk_wire::Argument
_vesk_argument_from_pspec (GParamSpec *pspec)
{
  vesk_wire::Argument argument;
  argument.name = g_param_spec_get_name (pspec);
  argument.nick = optional_text (g_param_spec_get_nick (pspec));
  argument.blurb = optional_text (g_param_spec_get_blurb (pspec));
  if (is_choice (pspec))
    {
      auto *choice = reinterpret_cast<ChoiceSpec *> (pspec);
      argument.kind = vesk_wire::ArgumentKind::CHOICE;
      for (gchar **c = choice->choices; *c != nullptr; c++)
        argument.choices.emplace_back (*c);
      argument.default_text = choice->default_value;
    }
  else if (G_IS_PARAM_SPEC_STRING (pspec))
    {
      argument.kind = vesk_wire::ArgumentKind::STRING;
      argument.default_text = optional_text (G_PARAM_SPEC_STRING (pspec)->default_value);
    }
  else if (G_IS_PARAM_SPEC_INT (pspec))
    {
      GParamSpecInt *spec = G_PARAM_SPEC_INT (pspec);
      argument.kind = vesk_wire::ArgumentKind::INT;
      argument.int_minimum = spec->minimum;
      argument.int_maximum = spec->maximum;
      argument.int_default = spec->default_value;
    }
  else if (G_IS_PARAM_SPEC_DOUBLE (pspec))
    {
      GParamSpecDouble *spec = G_PARAM_SPEC_DOUBLE (pspec);
      argument.kind = vesk_wire::ArgumentKind::DOUBLE;
      argument.double_minimum = spec->minimum;
      argument.double_maximum = spec->maximum;
      argument.double_default = spec->default_value;
    }
  else if (G_IS_PARAM_SPEC_BOOLEAN (pspec))
    {
      argument.kind = vesk_wire::ArgumentKind::BOOLEAN;
      argument.boolean_default = G_PARAM_SPEC_BOOLEAN (pspec)->default_value;
    }
  else
    argument.kind = vesk_wire::ArgumentKind::STRING_ARRAY;
  return argument;
}

GParamSpec *
_vesk_pspec_from_argument (const vesk_wire::Argument &argument, GParamFlags flags)
{
  const gchar *name = argument.name.c_str ();
  const gchar *nick = argument.nick ? argument.nick->c_str () : nullptr;
  const gchar *blurb = argument.blurb ? argument.blurb->c_str () : nullptr;
  GParamSpec  *pspec = nullptr;
  switch (argument.kind)
    {
    case vesk_wire::ArgumentKind::STRING:
      pspec = g_param_spec_string (name, nick, blurb,
                                   argument.default_text ? argument.default_text->c_str () : nullptr,
                                   flags);
      break;
    case vesk_wire::ArgumentKind::STRING_ARRAY:
      pspec = g_param_spec_boxed (name, nick, blurb, G_TYPE_STRV, flags);
      break;
    case vesk_wire::ArgumentKind::INT:
      pspec = g_param_spec_int (name, nick, blurb, argument.int_minimum, argument.int_maximum,
                                argument.int_default, flags);
      break;
    case vesk_wire::ArgumentKind::DOUBLE:
      pspec = g_param_spec_double (name, nick, blurb, argument.double_minimum,
                                   argument.double_maximum, argument.double_default, flags);
      break;
    case vesk_wire::ArgumentKind::BOOLEAN:
      pspec = g_param_spec_boolean (name, nick, blurb, argument.boolean_default, flags);
      break;
    case vesk_wire::ArgumentKind::CHOICE:
      {
        std::vector<const gchar *> choices;
        for (const std::string &c : argument.choices)
          choices.push_back (c.c_str ());
        choices.push_back (nullptr);
        pspec = choice_spec_new (name, nick, blurb, choices.data (),
                                 argument.default_text->c_str (), flags);
        break;
      }
    }
  return pspec;
}

void
_vesk_argument_set_value (GValue *slot, vesk_wire::ArgumentKind kind, GVariant *value)
{
  switch (kind)
    {
    case vesk_wire::ArgumentKind::STRING:
    case vesk_wire::ArgumentKind::CHOICE:
      g_value_set_string (slot, g_variant_get_string (value, nullptr));
      break;
    case vesk_wire::ArgumentKind::STRING_ARRAY:
      g_value_take_boxed (slot, g_variant_dup_strv (value, nullptr));
      break;
    case vesk_wire::ArgumentKind::INT:
      g_value_set_int (slot, g_variant_get_int32 (value));
      break;
    case vesk_wire::ArgumentKind::DOUBLE:
      g_value_set_double (slot, g_variant_get_double (value));
      break;
    case vesk_wire::ArgumentKind::BOOLEAN:
      g_value_set_boolean (slot, g_variant_get_boolean (value));
      break;
    }
}

/* Texts must survive the trip to the host, which takes UTF-8 only. */
#define CHECK_TEXT(text) \
  g_return_if_fail ((text) == NULL || g_utf8_validate ((text), -1, NULL))

#define CHECK_ARGUMENT_START()                          \
  g_return_if_fail (VESK_IS_PROCEDURE (procedure));     \
  g_return_if_fail (name != NULL);                      \
  g_return_if_fail (g_param_spec_is_valid_name (name)); \
  CHECK_TEXT (nick);                                    \
  CHECK_TEXT (blurb)

void
vesk_procedure_add_string_argument (VeskProcedure *procedure,
                                    const gchar   *name,
                                    const gchar   *nick,
                                    const gchar   *blurb,
                                    const gchar   *value,
                                    GParamFlags    flags)
{
  CHECK_ARGUMENT_START ();
  CHECK_TEXT (value);

  append_argument (procedure, g_param_spec_string (name, nick, blurb, value, flags));
}

void
vesk_procedure_add_string_array_argument (VeskProcedure *procedure,
                                          const gchar   *name,
                                          const gchar   *nick,
                                          const gchar   *blurb,
                                          GParamFlags    flags)
{
  CHECK_ARGUMENT_START ();

  append_argument (procedure, g_param_spec_boxed (name, nick, blurb, G_TYPE_STRV, flags));
}

void
vesk_procedure_add_int_argument (VeskProcedure *procedure,
                                 const gchar   *name,
                                 const gchar   *nick,
                                 const gchar   *blurb,
                                 gint           min,
                                 gint           max,
                                 gint           value,
                                 GParamFlags    flags)
{
  CHECK_ARGUMENT_START ();
  g_return_if_fail (min <= value && value <= max);

  append_argument (procedure, g_param_spec_int (name, nick, blurb, min, max, value, flags));
}

void
vesk_procedure_add_double_argument (VeskProcedure *procedure,
                                    const gchar   *name,
                                    const gchar   *nick,
                                    const gchar   *blurb,
                                    gdouble        min,
                                    gdouble        max,
                                    gdouble        value,
                                    GParamFlags    flags)
{
  CHECK_ARGUMENT_START ();
  g_return_if_fail (std::isfinite (min) && std::isfinite (max));
  g_return_if_fail (min <= value && value <= max);

  append_argument (procedure, g_param_spec_double (name, nick, blurb, min, max, value, flags));
}

void
vesk_procedure_add_boolean_argument (VeskProcedure *procedure,
                                     const gchar   *name,
                                     const gchar   *nick,
                                     const gchar   *blurb,
                                     gboolean       value,
                                     GParamFlags    flags)
{
  CHECK_ARGUMENT_START ();

  append_argument (procedure, g_param_spec_boolean (name, nick, blurb, value, flags));
}

void
vesk_procedure_add_choice_argument (VeskProcedure      *procedure,
                                    const gchar        *name,
                                    const gchar        *nick,
                                    const gchar        *blurb,
                                    const gchar *const *choices,
                                    const gchar        *value,
                                    GParamFlags         flags)
{
  CHECK_ARGUMENT_START ();
  g_return_if_fail (valid_choice_list (choices));
  g_return_if_fail (value != NULL && g_strv_contains (choices, value));

  append_argument (procedure, choice_spec_new (name, nick, blurb, choices, value, flags));
}

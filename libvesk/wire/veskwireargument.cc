/*
 * Translates the declaration of a procedure argument to and from its GVariant description, and
 * judges values against it. The KINDS table ties each kind to its name on the wire and to the type
 * of its values, and the other functions look both up there. argument_describe() writes what it is
 * given without checking it; argument_parse() does the checking, first of the keys a kind may
 * declare and then of how their values agree. argument_value_fits() and argument_allowed() work
 * from the finished Argument and supply the texts for a message about a value.
 */
#include "veskwireargument.h"
#include "veskwire.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace vesk_wire {

namespace {

// One row for each kind. A choice travels as a plain string, so its value_type alone does not tell
// it from STRING.
struct KindEntry
{
  ArgumentKind kind;
  const char  *name;
  const char  *value_type;
};

const KindEntry KINDS[] = {
  { ArgumentKind::STRING, "string", "s" },
  { ArgumentKind::STRING_ARRAY, "string-array", "as" },
  { ArgumentKind::INT, "int", "i" },
  { ArgumentKind::DOUBLE, "double", "d" },
  { ArgumentKind::BOOLEAN, "boolean", "b" },
  { ArgumentKind::CHOICE, "choice", "s" },
};

// A kind that has no row gets the first one, so the result is always a valid reference; a new kind
// needs its own row or it passes for a string.
const KindEntry &
entry_of (ArgumentKind kind)
{
  for (const KindEntry &entry : KINDS)
    if (entry.kind == kind)
      return entry;
  return KINDS[0];
}

/* The rule of argument names: a letter, then letters, digits, '-' and
 * '_'. */
bool
valid_name (const char *name)
{
  // An empty name fails here too, since its first character is the terminator. The ASCII tests do
  // not depend on the locale.
  if (!g_ascii_isalpha (name[0]))
    return false;
  for (const char *p = name + 1; *p != '\0'; p++)
    if (!g_ascii_isalnum (*p) && *p != '-' && *p != '_')
      return false;
  return true;
}

/* A text on one line: quotes, backslashes and control characters
 * escaped. */
std::string
quoted (const char *text)
{
  std::string out = "\"";
  for (const char *p = text; *p != '\0'; p++)
    {
      // Where char is signed, the bytes of UTF-8 text above 0x7f would be negative, and so below
      // 0x20, and would be escaped. As unsigned they pass unchanged, while a tab becomes \x09.
      auto c = static_cast<unsigned char> (*p);
      if (c == '"' || c == '\\')
        {
          out += '\\';
          out += *p;
        }
      else if (c < 0x20 || c == 0x7f)
        {
          char hex[8];
          std::snprintf (hex, sizeof hex, "\\x%02x", c);
          out += hex;
        }
      else
        out += *p;
    }
  return out + "\"";
}

// Returns false every time, so that a caller can set the error and leave in one statement. The
// name is escaped because it may come from the peer and may not have passed valid_name().
bool
malformed (GError **error, const char *name, const char *why)
{
  g_autofree gchar *shown = g_strescape (name, nullptr);
  g_set_error (error, VESK_WIRE_ERROR, ERROR_MALFORMED,
               "the description of the argument \"%s\" is not sound: %s", shown, why);
  return false;
}

} // namespace

// The type is passed explicitly because an absent text has no child to take it from. An empty text
// is still a present one. The result is floating.
GVariant *
maybe_string (const std::optional<std::string> &text)
{
  return g_variant_new_maybe (G_VARIANT_TYPE_STRING,
                              text ? g_variant_new_string (text->c_str ()) : nullptr);
}

// Takes ownership of text and frees it; NULL becomes an empty optional, while an empty string
// stays a value.
std::optional<std::string>
take (gchar *text)
{
  if (text == nullptr)
    return std::nullopt;
  std::string copy (text);
  g_free (text);
  return copy;
}

const char *
argument_kind_name (ArgumentKind kind)
{
  return entry_of (kind).name;
}

const char *
argument_value_type (ArgumentKind kind)
{
  return entry_of (kind).value_type;
}

// Returns a floating variant that the caller has to sink or hand on. Each kind writes the keys
// that argument_parse() requires of it, so a key added in one place has to be added in the other.
GVariant *
argument_describe (const Argument &argument)
{
  GVariantBuilder facts;
  g_variant_builder_init (&facts, G_VARIANT_TYPE_VARDICT);
  switch (argument.kind)
    {
    case ArgumentKind::STRING:
      // The default of a string is optional, and leaving the key out is how its absence is told
      // from an empty default.
      if (argument.default_text)
        g_variant_builder_add (&facts, "{sv}", "default",
                               g_variant_new_string (argument.default_text->c_str ()));
      break;
    case ArgumentKind::STRING_ARRAY:
      // This kind declares nothing, so its dictionary stays empty; argument_parse() refuses any
      // key in it.
      break;
    case ArgumentKind::INT:
      g_variant_builder_add (&facts, "{sv}", "minimum", g_variant_new_int32 (argument.int_minimum));
      g_variant_builder_add (&facts, "{sv}", "maximum", g_variant_new_int32 (argument.int_maximum));
      g_variant_builder_add (&facts, "{sv}", "default", g_variant_new_int32 (argument.int_default));
      break;
    case ArgumentKind::DOUBLE:
      g_variant_builder_add (&facts, "{sv}", "minimum", g_variant_new_double (argument.double_minimum));
      g_variant_builder_add (&facts, "{sv}", "maximum", g_variant_new_double (argument.double_maximum));
      g_variant_builder_add (&facts, "{sv}", "default", g_variant_new_double (argument.double_default));
      break;
    case ArgumentKind::BOOLEAN:
      g_variant_builder_add (&facts, "{sv}", "default",
                             g_variant_new_boolean (argument.boolean_default));
      break;
    case ArgumentKind::CHOICE:
      {
        GVariantBuilder choices;
        g_variant_builder_init (&choices, G_VARIANT_TYPE_STRING_ARRAY);
        for (const std::string &choice : argument.choices)
          g_variant_builder_add (&choices, "s", choice.c_str ());
        g_variant_builder_add (&facts, "{sv}", "choices", g_variant_builder_end (&choices));
        // Written even when no default is set, because the key is required for this kind.
        g_variant_builder_add (&facts, "{sv}", "default",
                               g_variant_new_string (argument.default_text
                                                       ? argument.default_text->c_str ()
                                                       : ""));
        break;
      }
    }
  // g_variant_new() copies the strings, takes over the floating maybes and ends the builder, so
  // nothing is left to release here.
  return g_variant_new ("(ss@ms@msa{sv})", argument.name.c_str (),
                        argument_kind_name (argument.kind), maybe_string (argument.nick),
                        maybe_string (argument.blurb), &facts);
}

// Reads the tuple, finds the kind, collects its declarations and only then compares them with one
// another, since the dictionary may list its keys in any order. On failure *argument has been
// reset and may be partly filled, so it is of use only after true.
bool
argument_parse (GVariant *description, Argument *argument, GError **error)
{
  // A wrong outer type is the caller's mistake, not the peer's: this returns false without setting
  // error. Reader checks the type of the payloads that carry descriptions, so those pass.
  g_return_val_if_fail (g_variant_is_of_type (description,
                                              G_VARIANT_TYPE (VESK_WIRE_PROC_ARGUMENT_TYPE)),
                        false);

  const gchar *name, *kind_name;
  gchar       *nick, *blurb;
  g_autoptr (GVariant) facts = nullptr;
  // name and kind_name point into description, while nick and blurb are new strings. take() frees
  // both before the first check that can return, so no early exit leaks them.
  g_variant_get (description, "(&s&smsms@a{sv})", &name, &kind_name, &nick, &blurb, &facts);
  *argument = Argument ();
  argument->name = name;
  argument->nick = take (nick);
  argument->blurb = take (blurb);
  if (!valid_name (name))
    return malformed (error, name, "its name is not a letter followed by letters, digits, - and _");

  const KindEntry *kind = nullptr;
  for (const KindEntry &entry : KINDS)
    if (std::strcmp (entry.name, kind_name) == 0)
      kind = &entry;
  if (kind == nullptr)
    return malformed (error, name, "its kind is unknown");
  argument->kind = kind->kind;

  /* The keys of the kind, each with its type; "default" has the type of
   * the kind's values. */
  struct Key
  {
    const char *key;
    const char *type;
    bool        required;
  };

  // The position of a key in this list is also its bit in found below.
  const std::vector<Key> keys = [kind] () -> std::vector<Key> {
    switch (kind->kind)
      {
      case ArgumentKind::STRING: return { { "default", "s", false } };
      case ArgumentKind::STRING_ARRAY: return {};
      case ArgumentKind::INT:
      case ArgumentKind::DOUBLE:
        return { { "minimum", kind->value_type, true },
                 { "maximum", kind->value_type, true },
                 { "default", kind->value_type, true } };
      case ArgumentKind::BOOLEAN: return { { "default", "b", true } };
      case ArgumentKind::CHOICE: return { { "choices", "as", true }, { "default", "s", true } };
      }
    return {};
  }();

  GVariantIter iter;
  g_variant_iter_init (&iter, facts);
  const gchar *key;
  GVariant    *value;
  // One bit for each key already seen, used both to refuse repeats and to notice what is left out.
  guint        found = 0;
  while (g_variant_iter_next (&iter, "{&sv}", &key, &value))
    {
      // The iterator hands out a new reference each round; held drops it on the early returns as
      // well.
      g_autoptr (GVariant) held = value;
      const Key *known = nullptr;
      for (const Key &k : keys)
        if (std::strcmp (k.key, key) == 0)
          known = &k;
      if (known == nullptr)
        return malformed (error, name, "it declares what its kind has not");
      // Has to come before the getters below, which require a value of exactly their type.
      if (!g_variant_is_of_type (value, G_VARIANT_TYPE (known->type)))
        return malformed (error, name, "a declaration has the wrong type");
      // For an integer, "minimum" is bit 1, "maximum" 2 and "default" 4, so a complete declaration
      // ends with found at 7.
      guint bit = 1u << static_cast<guint> (known - keys.data ());
      // A GVariant dictionary is an array of entries and can hold a key twice, even in normal
      // form; without this the later entry would silently win.
      if (found & bit)
        return malformed (error, name, "it declares the same thing twice");
      found |= bit;

      // The key is known to belong to the kind by now, so what is neither default nor minimum must
      // be the maximum, or the list of choices for CHOICE.
      bool is_default = std::strcmp (key, "default") == 0;
      bool is_minimum = std::strcmp (key, "minimum") == 0;
      switch (argument->kind)
        {
        case ArgumentKind::INT:
          (is_default   ? argument->int_default
           : is_minimum ? argument->int_minimum
                        : argument->int_maximum) = g_variant_get_int32 (value);
          break;
        case ArgumentKind::DOUBLE:
          (is_default   ? argument->double_default
           : is_minimum ? argument->double_minimum
                        : argument->double_maximum) = g_variant_get_double (value);
          break;
        case ArgumentKind::BOOLEAN:
          argument->boolean_default = g_variant_get_boolean (value);
          break;
        case ArgumentKind::STRING:
        case ArgumentKind::CHOICE:
          if (is_default)
            argument->default_text = g_variant_get_string (value, nullptr);
          else
            {
              GVariantIter choices;
              g_variant_iter_init (&choices, value);
              const gchar *choice;
              while (g_variant_iter_next (&choices, "&s", &choice))
                argument->choices.emplace_back (choice);
            }
          break;
        case ArgumentKind::STRING_ARRAY:
          break;
        }
    }
  // An integer with only a minimum and a default leaves found at 5; at i = 1 the test 5 & 2 gives
  // 0 and the description is refused.
  for (std::size_t i = 0; i < keys.size (); i++)
    if (keys[i].required && !(found & (1u << i)))
      return malformed (error, name, "it leaves out what its kind declares");

  switch (argument->kind)
    {
    case ArgumentKind::INT:
      // This also refuses a reversed range: with a minimum of 10 and a maximum of 5 no default can
      // satisfy both halves.
      if (!(argument->int_minimum <= argument->int_default &&
            argument->int_default <= argument->int_maximum))
        return malformed (error, name, "its default is outside its range");
      break;
    case ArgumentKind::DOUBLE:
      if (!std::isfinite (argument->double_minimum) || !std::isfinite (argument->double_maximum))
        return malformed (error, name, "its range is not finite");
      // Written as a negated "inside", because a NaN default compares false and is refused this
      // way; a test for "outside" would let it through.
      if (!(argument->double_minimum <= argument->double_default &&
            argument->double_default <= argument->double_maximum))
        return malformed (error, name, "its default is outside its range");
      break;
    case ArgumentKind::CHOICE:
      {
        if (argument->choices.empty ())
          return malformed (error, name, "it has no choices");
        bool has_default = false;
        for (std::size_t i = 0; i < argument->choices.size (); i++)
          {
            const std::string &choice = argument->choices[i];
            if (!valid_name (choice.c_str ()))
              return malformed (error, name, "a choice is not a letter followed by letters, digits, - and _");
            // Compares with the earlier choices only, which is enough to meet each pair once.
            for (std::size_t j = 0; j < i; j++)
              if (argument->choices[j] == choice)
                return malformed (error, name, "a choice is there twice");
            // default_text has a value here, because "default" is required for this kind and the
            // loop over keys has already refused a description without it.
            has_default = has_default || choice == *argument->default_text;
          }
        if (!has_default)
          return malformed (error, name, "its default is not one of its choices");
        break;
      }
    case ArgumentKind::STRING:
    case ArgumentKind::STRING_ARRAY:
    case ArgumentKind::BOOLEAN:
      break;
    }
  return true;
}

// Gives a phrase meant to stand inside a sentence, such as "an integer from 0 to 255". Choices are
// put in unquoted, as argument_parse() admits only plain names.
std::string
argument_allowed (const Argument &argument)
{
  switch (argument.kind)
    {
    case ArgumentKind::STRING: return "a string";
    case ArgumentKind::STRING_ARRAY: return "strings";
    case ArgumentKind::INT:
      return "an integer from " + std::to_string (argument.int_minimum) + " to " +
             std::to_string (argument.int_maximum);
    case ArgumentKind::DOUBLE:
      return "a number from " + format_double (argument.double_minimum) + " to " +
             format_double (argument.double_maximum);
    case ArgumentKind::BOOLEAN: return "true or false";
    case ArgumentKind::CHOICE:
      {
        std::string text;
        std::size_t n = argument.choices.size ();
        for (std::size_t i = 0; i < n; i++)
          {
            // Three choices read "a, b or c", two read "a or b", and a single one stands alone.
            if (i > 0)
              text += i + 1 == n ? " or " : ", ";
            text += argument.choices[i];
          }
        return text;
      }
    }
  return "";
}

// Returns whether value has the kind's type and lies within what the argument declares. *shown is
// set for numbers and choices, fitting or not, and left untouched for the other kinds and for a
// value of the wrong type, so the caller should start with a string it can recognise as unset.
bool
argument_value_fits (const Argument &argument, GVariant *value, std::string *shown)
{
  if (!g_variant_is_of_type (value, G_VARIANT_TYPE (argument_value_type (argument.kind))))
    return false;
  switch (argument.kind)
    {
    case ArgumentKind::INT:
      {
        gint number = g_variant_get_int32 (value);
        *shown = std::to_string (number);
        return argument.int_minimum <= number && number <= argument.int_maximum;
      }
    case ArgumentKind::DOUBLE:
      {
        gdouble number = g_variant_get_double (value);
        *shown = format_double (number);
        /* NaN compares false both ways and fits no range. */
        return argument.double_minimum <= number && number <= argument.double_maximum;
      }
    case ArgumentKind::CHOICE:
      {
        // The value can be any text, unlike the declared choices, so it is quoted to keep it on
        // one line. The comparison is exact, including case.
        const gchar *choice = g_variant_get_string (value, nullptr);
        *shown = quoted (choice);
        for (const std::string &c : argument.choices)
          if (c == choice)
            return true;
        return false;
      }
    // The type check above is the whole test for these kinds.
    case ArgumentKind::STRING:
    case ArgumentKind::STRING_ARRAY:
    case ArgumentKind::BOOLEAN:
      return true;
    }
  return false;
}

// Tries increasing precision and stops at the first text that reads back as the same double, or at
// 17 digits. So 0.5 fails as "0" and ends as "0.5", 100 is done at once as "100", and 1e20 becomes
// "1e+20".
std::string
format_double (gdouble value)
{
  // NaN is not equal to itself, so the comparison that ends the loop could never succeed for it.
  if (std::isnan (value))
    return "nan";
  if (std::isinf (value))
    return value > 0 ? "inf" : "-inf";
  /* Plain decimals where they stay short ("100", not "1e+02"), the
   * exponent form for the very large and the very small. */
  gchar  text[G_ASCII_DTOSTR_BUF_SIZE];
  double size = std::fabs (value);
  // The upper bound also limits the length: a sign, at most 16 digits, the point and 17 decimals
  // fit the buffer. Zero is named separately because it lies below 1e-4 but should read "0".
  bool   fixed = value == 0 || (size >= 1e-4 && size < 1e15);
  for (int digits = fixed ? 0 : 1; digits <= 17; digits++)
    {
      gchar format[8];
      std::snprintf (format, sizeof format, fixed ? "%%.%df" : "%%.%dg", digits);
      // Formatting and reading back both use GLib's ASCII functions, so the decimal separator is a
      // point in every locale; plain snprintf could write a comma.
      g_ascii_formatd (text, sizeof text, format, value);
      if (g_ascii_strtod (text, nullptr) == value)
        break;
    }
  return text;
}

} // namespace vesk_wire

/*
 * Turns the NAME=VALUE texts given for a procedure into one a{sv} variant, holding each text to
 * the kind and limits its argument declares. Numbers pass a strict grammar check before GLib
 * parses them, so the blanks, hexadecimal and "inf" that GLib's own double parser takes do not get
 * through. Work goes on after a refusal, so one call gathers a sentence for each problem it meets,
 * and the dictionary is built only when the whole list went through.
 */
#include "arguments.h"

#include "events.h"

#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {

/* Decimal digits with an optional sign: no blanks, no base prefix. */
bool
integer_text (const std::string &text)
{
  // An empty text leaves i at 0 and a lone sign leaves it at 1; both equal the size, so the next
  // test refuses them.
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size ())
    return false;
  for (; i < text.size (); i++)
    if (!g_ascii_isdigit (text[i]))
      return false;
  return true;
}

/* A decimal number: optional sign, digits with an optional fraction (or
 * a fraction alone), an optional exponent.  No blanks, hexadecimal, "inf"
 * or "nan". */
bool
number_text (const std::string &text)
{
  // For "-.5e3" the sign moves i to 1, the fraction gives one digit, the exponent another, and i
  // ends at n = 5. "5." passes as well, while "." and "1e" fail for want of digits.
  std::size_t i = 0, n = text.size ();
  if (i < n && (text[i] == '-' || text[i] == '+'))
    i++;
  std::size_t digits = 0;
  for (; i < n && g_ascii_isdigit (text[i]); i++)
    digits++;
  if (i < n && text[i] == '.')
    for (i++; i < n && g_ascii_isdigit (text[i]); i++)
      digits++;
  if (digits == 0)
    return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E'))
    {
      i++;
      if (i < n && (text[i] == '-' || text[i] == '+'))
        i++;
      std::size_t exponent = 0;
      for (; i < n && g_ascii_isdigit (text[i]); i++)
        exponent++;
      if (exponent == 0)
        return false;
    }
  return i == n;
}

std::string
quoted (const std::string &text)
{
  return "\"" + escape_value (text) + "\"";
}

} // namespace

// A kind that refuses the text leaves value null, so the one message at the end serves them all;
// *why is untouched on success.
GVariant *
argument_value_from_text (const ArgumentInfo &argument, const std::string &procedure,
                          const std::string &text, std::string *why)
{
  using vesk_wire::ArgumentKind;
  GVariant *value = nullptr;
  switch (argument.kind)
    {
    case ArgumentKind::STRING:
    case ArgumentKind::STRING_ARRAY:
      value = g_variant_new_string (text.c_str ());
      break;
    case ArgumentKind::INT:
      if (integer_text (text))
        {
          /* A number too large for 64 bits is out of every range. */
          gint64 number = 0;
          if (g_ascii_string_to_signed (text.c_str (), 10, argument.int_minimum,
                                        argument.int_maximum, &number, nullptr))
            value = g_variant_new_int32 (static_cast<gint32> (number));
        }
      break;
    case ArgumentKind::DOUBLE:
      if (number_text (text))
        {
          gdouble number = g_ascii_strtod (text.c_str (), nullptr);
          // "1e999" fits the grammar but parses to infinity; the finite test refuses it even where
          // the declared maximum is infinite.
          if (std::isfinite (number) && argument.double_minimum <= number &&
              number <= argument.double_maximum)
            value = g_variant_new_double (number);
        }
      break;
    case ArgumentKind::BOOLEAN:
      if (text == "true" || text == "false")
        value = g_variant_new_boolean (text == "true");
      break;
    case ArgumentKind::CHOICE:
      for (const std::string &choice : argument.choices)
        if (choice == text)
          value = g_variant_new_string (text.c_str ());
      break;
    }
  if (value == nullptr)
    *why = "argument \"" + argument.name + "\" of " + escape_value (procedure) + " wants " +
           vesk_wire::argument_allowed (argument) + ", not " + quoted (text);
  return value;
}

// An empty list gives an empty dictionary, so nullptr means that at least one sentence was added
// to *problems.
GVariant *
arguments_from_text (const ProcInfo &procedure, const std::vector<GivenArgument> &given,
                     ArgumentSource source, const std::string &listing,
                     std::vector<std::string> *problems)
{
  const std::string                               name = escape_value (procedure.name);
  const bool                                      command_line = source == ArgumentSource::COMMAND_LINE;
  std::map<std::string, std::vector<std::string>> items;
  std::vector<std::string>                        item_order;
  std::vector<std::pair<std::string, GVariant *>> values;
  std::set<std::string>                           seen;
  // The caller's list may already hold sentences; only those added after this point stop the
  // build.
  std::size_t                                     problems_before = problems->size ();

  for (const GivenArgument &argument : given)
    {
      const ArgumentInfo *info = procedure.find_argument (argument.name);
      const std::string   shown = escape_value (argument.name);
      if (info == nullptr)
        {
          std::string problem = "procedure " + name + " has no argument \"" + shown + "\"";
          if (!listing.empty ())
            problem += "; run \"" + listing + "\" to list its arguments";
          problems->push_back (problem);
          continue;
        }
      bool is_array = info->kind == vesk_wire::ArgumentKind::STRING_ARRAY;
      // On the command line the option must match the kind; in a request line the item flag is not
      // looked at.
      if (command_line && is_array != argument.item)
        {
          problems->push_back (
            is_array ? "argument \"" + shown + "\" of " + name +
                         " is a string array: give its items with --arg-array=" + shown +
                         "=VALUE"
                     : "argument \"" + shown + "\" of " + name +
                         " is not a string array: give it with --arg=" + shown + "=VALUE");
          continue;
        }
      if (is_array)
        {
          // The map sorts by name, so item_order keeps the order of first appearance: b=1, a=2,
          // b=3 gives b, a here and the items 1, 3 under b.
          if (items.count (argument.name) == 0)
            item_order.push_back (argument.name);
          items[argument.name].push_back (argument.text);
          continue;
        }
      // The name is recorded before its text is converted, so a refused value followed by a second
      // one reports both the bad text and the repetition.
      if (!seen.insert (argument.name).second)
        {
          problems->push_back ("the argument \"" + shown + "\" is given twice");
          continue;
        }
      std::string why;
      GVariant   *value = argument_value_from_text (*info, procedure.name, argument.text, &why);
      if (value == nullptr)
        problems->push_back (why);
      else
        values.emplace_back (argument.name, g_variant_ref_sink (value));
    }

  GVariant *result = nullptr;
  if (problems->size () == problems_before)
    {
      GVariantBuilder builder;
      g_variant_builder_init (&builder, G_VARIANT_TYPE_VARDICT);
      for (auto &[key, value] : values)
        g_variant_builder_add (&builder, "{sv}", key.c_str (), value);
      for (const std::string &key : item_order)
        {
          // These pointers borrow from the strings in items, which must stay unchanged until
          // g_variant_new_strv has copied them.
          std::vector<const char *> texts;
          for (const std::string &text : items[key])
            texts.push_back (text.c_str ());
          g_variant_builder_add (&builder, "{sv}", key.c_str (),
                                 g_variant_new_strv (texts.data (),
                                                     static_cast<gssize> (texts.size ())));
        }
      result = g_variant_builder_end (&builder);
    }
  // The builder holds references of its own, so this drops just the ones sunk above, also when a
  // problem kept the dictionary from being built.
  for (auto &[key, value] : values)
    g_variant_unref (value);
  return result;
}

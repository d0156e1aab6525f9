/*
 * Turns a procedure's wire description into a ProcInfo, turns a ProcInfo back into one, and prints
 * a ProcInfo as indented text. The two conversions spell out the same tuple, so a change to the
 * order or type of a member has to be made in both. Reading fills a local ProcInfo, parsing each
 * argument and comparing its name with those before it, and hands the result over only when every
 * argument is sound. Printing leaves the ProcInfo as it is and escapes free text on its way out.
 */
#include "procinfo.h"

#include "events.h"
#include "veskwire.h"

#include <cstdio>

namespace {

using vesk_wire::maybe_string;
using vesk_wire::take;

// An unset value prints nothing, while one set to the empty string still prints its label, so the
// two stay distinct in the listing.
void
field (FILE *out, const char *label, const std::optional<std::string> &value)
{
  if (value)
    fprintf (out, "  %s: %s\n", label, escape_value (*value).c_str ());
}

} // namespace

// Scans in order and compares the whole name, case included. The pointer leads into the arguments
// vector, so it holds only until that vector changes or its ProcInfo goes.
const ArgumentInfo *
ProcInfo::find_argument (const std::string &argument) const
{
  for (const ArgumentInfo &info : arguments)
    if (info.name == argument)
      return &info;
  return nullptr;
}

bool
proc_info_from_variant (GVariant *description, ProcInfo *out, GError **error)
{
  ProcInfo      info;
  const gchar  *name;
  GVariantIter *paths, *arguments;
  gchar        *menu_label, *image_types, *icon, *authors, *copyright, *date, *blurb,
    *help, *help_id;

  // "&s" lends a pointer into the description, "ms" gives a new string or NULL for nothing, and
  // each array gives an iterator to free. The pointers must follow the order of the format
  // exactly.
  g_variant_get (description, "(&sims"
                              "as"
                              "ms"
                              "i"
                              "msmsmsmsmsmsms"
                              "a" VESK_WIRE_PROC_ARGUMENT_TYPE ")",
                 &name, &info.kind, &menu_label, &paths, &image_types,
                 &info.sensitivity, &icon, &authors, &copyright, &date, &blurb,
                 &help, &help_id, &arguments);
  info.name = name;
  info.menu_label = take (menu_label);
  info.image_types = take (image_types);
  info.icon_name = take (icon);
  info.authors = take (authors);
  info.copyright = take (copyright);
  info.date = take (date);
  info.blurb = take (blurb);
  info.help = take (help);
  info.help_id = take (help_id);

  const gchar *path;
  // Each path is lent from the description's data and copied by emplace_back, so a round leaves
  // nothing to free.
  while (g_variant_iter_next (paths, "&s", &path))
    info.menu_paths.emplace_back (path);
  g_variant_iter_free (paths);

  bool sound = true;
  // The flag is tested before the next child is fetched; the other way round, a child fetched
  // after a failure would never be unreferenced. Leaving by the flag and not by a return also lets
  // the iterator be freed below.
  for (GVariant *child; sound && (child = g_variant_iter_next_value (arguments)) != nullptr;)
    {
      ArgumentInfo argument;
      sound = vesk_wire::argument_parse (child, &argument, error);
      g_variant_unref (child);
      // The new argument is not in the list yet, so it is compared with earlier ones only: of a,
      // b, a the third matches the first. A lookup by name returns the first match, so a second
      // one could never be found.
      if (sound && info.find_argument (argument.name) != nullptr)
        {
          g_set_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_MALFORMED,
                       "procedure %s has two arguments \"%s\"",
                       escape_value (info.name).c_str (), argument.name.c_str ());
          sound = false;
        }
      if (sound)
        info.arguments.push_back (std::move (argument));
    }
  g_variant_iter_free (arguments);
  // A description refused part way never reaches *out, which keeps what it held before.
  if (sound)
    *out = std::move (info);
  return sound;
}

// The result is a floating reference, for the caller to sink or to pass to something that does.
GVariant *
proc_info_to_variant (const ProcInfo &info)
{
  GVariantBuilder paths;
  // A full type given at the start lets an empty list end as an empty array, with no child to
  // infer the type from; the arguments below need the same.
  g_variant_builder_init (&paths, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string &path : info.menu_paths)
    g_variant_builder_add (&paths, "s", path.c_str ());
  GVariantBuilder arguments;
  g_variant_builder_init (&arguments, G_VARIANT_TYPE ("a" VESK_WIRE_PROC_ARGUMENT_TYPE));
  for (const ArgumentInfo &argument : info.arguments)
    g_variant_builder_add_value (&arguments, vesk_wire::argument_describe (argument));
  return g_variant_new ("(si@msas@msi@ms@ms@ms@ms@ms@ms@msa" VESK_WIRE_PROC_ARGUMENT_TYPE ")",
                        info.name.c_str (), info.kind, maybe_string (info.menu_label),
                        &paths, maybe_string (info.image_types), info.sensitivity,
                        maybe_string (info.icon_name), maybe_string (info.authors),
                        maybe_string (info.copyright), maybe_string (info.date),
                        maybe_string (info.blurb), maybe_string (info.help),
                        maybe_string (info.help_id), &arguments);
}

// The number comes off the wire without a range check, so any value needs a name: 7 reads as
// "unknown". The result is a literal and must not be freed.
const char *
proc_kind_name (int kind)
{
  switch (kind)
    {
    case 0: return "internal";
    case 1: return "plug-in";
    case 2: return "persistent";
    case 3: return "temporary";
    default: return "unknown";
    }
}

/* What an argument takes and reads as when it is left out; names and
 * choices follow the rule of names and need no escapes. */
static void
describe_values (const ArgumentInfo &argument, FILE *out)
{
  using vesk_wire::ArgumentKind;
  switch (argument.kind)
    {
    case ArgumentKind::STRING:
      if (argument.default_text)
        fprintf (out, "    default: %s\n", escape_value (*argument.default_text).c_str ());
      break;
    case ArgumentKind::STRING_ARRAY:
      break;
    case ArgumentKind::INT:
      fprintf (out, "    range: %d to %d\n    default: %d\n", argument.int_minimum,
               argument.int_maximum, argument.int_default);
      break;
    case ArgumentKind::DOUBLE:
      fprintf (out, "    range: %s to %s\n    default: %s\n",
               vesk_wire::format_double (argument.double_minimum).c_str (),
               vesk_wire::format_double (argument.double_maximum).c_str (),
               vesk_wire::format_double (argument.double_default).c_str ());
      break;
    case ArgumentKind::BOOLEAN:
      fprintf (out, "    default: %s\n", argument.boolean_default ? "true" : "false");
      break;
    case ArgumentKind::CHOICE:
      {
        std::string choices;
        // The separator goes before each choice but the first: red and green give "red, green".
        for (const std::string &choice : argument.choices)
          choices += (choices.empty () ? "" : ", ") + choice;
        fprintf (out, "    choices: %s\n    default: %s\n", choices.c_str (),
                 argument.default_text->c_str ());
        break;
      }
    }
}

/* One block per procedure; values are printed as the plug-in gave them,
 * escaped as in event lines, and fields it left unset are left out. */
void
describe_procedure (const ProcInfo &info, FILE *out)
{
  fprintf (out, "procedure %s\n", escape_value (info.name).c_str ());
  fprintf (out, "  kind: %s\n", proc_kind_name (info.kind));
  field (out, "menu-label", info.menu_label);
  for (const std::string &path : info.menu_paths)
    fprintf (out, "  menu-path: %s\n", escape_value (path).c_str ());
  field (out, "image-types", info.image_types);
  fprintf (out, "  sensitivity: %d\n", info.sensitivity);
  field (out, "icon", info.icon_name);
  field (out, "authors", info.authors);
  field (out, "copyright", info.copyright);
  field (out, "date", info.date);
  field (out, "blurb", info.blurb);
  field (out, "help", info.help);
  field (out, "help-id", info.help_id);
  // Lines about an argument are indented two spaces deeper than its own line, which ties them to
  // it.
  for (const ArgumentInfo &argument : info.arguments)
    {
      fprintf (out, "  argument: %s %s\n", argument.name.c_str (),
               vesk_wire::argument_kind_name (argument.kind));
      if (argument.nick)
        fprintf (out, "    nick: %s\n", escape_value (*argument.nick).c_str ());
      if (argument.blurb)
        fprintf (out, "    blurb: %s\n", escape_value (*argument.blurb).c_str ());
      describe_values (argument, out);
    }
}

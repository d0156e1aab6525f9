#include "veskhelplocale.h"

#include <string.h>

#include <gio/gio.h>

#include "help-intl.h"
#include "veskhelpitemtable.h"
#include "veskhelpprogress-private.h"
#include "veskhelpreader.h"

/* An index is read up to this many bytes; the largest manual's index is
 * a few megabytes. */
#define LOCALE_MAX_BYTES ((guint64) 256 * 1024 * 1024)

/* Attribute values longer than this are no page names, titles or IDs:
 * an element carrying one is ignored, so that no index can make the
 * plug-in hand the host a message it must refuse. */
#define LOCALE_MAX_VALUE 4096

/* Elements nested deeper than this end the read with a parse error: a
 * manual's index is three levels deep, and the markup parser keeps every
 * open element, so an index of nothing but opening tags would otherwise
 * hold many times its size. */
#define LOCALE_MAX_DEPTH 256

// The position in the document. Known elements move it one level in or out; whatever else is
// opened leads to LOCALE_IN_UNKNOWN until that element closes again.
typedef enum
{
  LOCALE_OUTSIDE,
  LOCALE_IN_INDEX,
  LOCALE_IN_HELP_ITEM,
  LOCALE_IN_HELP_MISSING,
  LOCALE_IN_UNKNOWN
} LocaleParserState;

typedef struct
{
  GFile            *file;
  LocaleParserState state;
  LocaleParserState saved_state;
  gint              unknown_depth;
  guint             depth; /* of elements open, all states */
  VeskHelpLocale   *locale;
  // Compared with g_strcmp0(), so NULL is allowed and simply matches no namespace.
  const gchar      *domain_name;
  gchar            *id_attr;
  gboolean          plain_id; /* id_attr is "id" */
} LocaleParser;

/* Whether name is the short literal: compared byte by byte in line, NUL
 * included, which for the few names of an item costs less than calls of
 * strcmp.  A shorter name differs at its NUL, so no byte past it is read. */
template <gsize N>
static inline gboolean
locale_name_is (const gchar *name,
                const gchar (&literal)[N])
{
#pragma GCC unroll 16
  // N counts the literal's NUL: for "id" it is 3, so "idx" fails at index 2, where 'x' meets the
  // NUL, and a mere prefix never matches.
  for (gsize i = 0; i < N; i++)
    if (name[i] != literal[i])
      return FALSE;

  return TRUE;
}

static void locale_parser_open_tag (GMarkupParseContext *context,
                                    const gchar         *element_name,
                                    const gchar        **attribute_names,
                                    const gchar        **attribute_values,
                                    gpointer             user_data,
                                    GError             **error);
static void locale_parser_close_tag (GMarkupParseContext *context,
                                     const gchar         *element_name,
                                     gpointer             user_data,
                                     GError             **error);
static void locale_parser_report_error (GMarkupParseContext *context,
                                        GError              *error,
                                        gpointer             user_data);
static void locale_parser_enter_unknown (LocaleParser *parser);
static void locale_parser_end_unknown (LocaleParser *parser);
static void locale_parser_read_item (LocaleParser *parser,
                                     const gchar **names,
                                     const gchar **values);
static void locale_parser_read_missing (LocaleParser *parser,
                                        const gchar **names,
                                        const gchar **values);
static void locale_parser_too_long (LocaleParser *parser,
                                    guint64       max_bytes,
                                    GError      **error);
static void locale_parser_value_too_long (LocaleParser *parser,
                                          const gchar  *element_name,
                                          const gchar  *attribute_name);
static void locale_parser_too_deep (GMarkupParseContext *context,
                                    GError             **error);
static void locale_error_prefix (GError     **error,
                                 const gchar *format,
                                 GFile       *file);

// The entries are positional. With no text callback, character data between the tags is ignored;
// all content comes from attributes.
static const GMarkupParser markup_parser = {
  locale_parser_open_tag,
  locale_parser_close_tag,
  NULL, /* text */
  NULL, /* passthrough */
  locale_parser_report_error
};

// The record starts zeroed, so items and missing_ref are NULL, which the lookup and the parser
// take as nothing recorded yet.
VeskHelpLocale *
vesk_help_locale_new (const gchar *locale_id)
{
  g_return_val_if_fail (locale_id != NULL, NULL);

  VeskHelpLocale *locale = g_slice_new0 (VeskHelpLocale);

  locale->id = g_strdup (locale_id);

  return locale;
}

void
vesk_help_locale_free (VeskHelpLocale *locale)
{
  g_return_if_fail (locale != NULL);

  // The table exists only once an item has been recorded; g_clear_pointer() passes over a NULL
  // one.
  g_clear_pointer (&locale->items, vesk_help_item_table_free);
  g_free (locale->id);
  g_free (locale->missing_ref);

  g_slice_free (VeskHelpLocale, locale);
}

// NULL stands for both an index without items and an ID it lacks. missing_ref is not consulted
// here, so falling back to it is left to the caller.
const gchar *
vesk_help_locale_map (VeskHelpLocale *locale,
                      const gchar    *help_id)
{
  g_return_val_if_fail (locale != NULL, NULL);
  g_return_val_if_fail (help_id != NULL, NULL);

  if (!locale->items)
    return NULL;

  const VeskHelpItem *item = vesk_help_item_table_lookup (locale->items,
                                                          help_id);

  // locale_parser_read_item() records no item without a ref, so a found item does not yield NULL.
  return item ? item->ref : NULL;
}

/* The bytes read of one index at most, or for tests the value of
 * HELP_TEST_MAX_INDEX_BYTES when that is set. */
static guint64
locale_max_bytes (void)
{
  const gchar *text = g_getenv ("HELP_TEST_MAX_INDEX_BYTES");

  if (text)
    {
      guint64 value = 0;

      // Takes plain decimal numbers from 1 up. Zero, a sign or trailing characters make the
      // conversion fail, and the built-in limit applies.
      if (g_ascii_string_to_unsigned (text, 10, 1, G_MAXUINT64, &value, NULL))
        return value;
    }

  return LOCALE_MAX_BYTES;
}

gboolean
vesk_help_locale_parse (VeskHelpLocale   *locale,
                        const gchar      *uri,
                        const gchar      *domain_name,
                        VeskHelpProgress *progress,
                        GError          **error)
{
  g_return_val_if_fail (locale != NULL, FALSE);
  g_return_val_if_fail (uri != NULL, FALSE);
  g_return_val_if_fail (error == NULL || *error == NULL, FALSE);

  // The old contents go before the file is opened, so a failed open leaves a locale with its id
  // and nothing else. Clearing missing_ref also matters because the first one recorded is kept.
  g_clear_pointer (&locale->items, vesk_help_item_table_free);
  g_clear_pointer (&locale->missing_ref, g_free);

  g_autoptr (GFile) file = g_file_new_for_uri (uri);
  g_autoptr (GCancellable) cancellable = NULL;
  g_autoptr (VeskHelpReader) reader = NULL;
  guint64 size = 0;

  if (progress)
    {
      g_autofree gchar *name = g_file_get_parse_name (file);

      // The progress takes its own reference, which lets vesk_help_progress_cancel() stop this
      // read; the one held here is dropped at return.
      cancellable = g_cancellable_new ();
      _vesk_help_progress_start (progress, cancellable,
                                 _ ("Loading index from '%s'"), name);
    }

  /* Only a read with progress needs the size, to report its share. */
  reader = _vesk_help_reader_open (file, cancellable,
                                   progress ? &size : NULL, error);
  if (!reader)
    {
      locale_error_prefix (error, _ ("Could not open '%s' for reading: %s"),
                           file);
      // on_start has already been called, so this early exit needs its on_end as well.
      if (progress)
        _vesk_help_progress_finish (progress);
      return FALSE;
    }

  LocaleParser parser = {};
  parser.file = file;
  parser.state = LOCALE_OUTSIDE;
  parser.saved_state = LOCALE_OUTSIDE;
  parser.locale = locale;
  parser.domain_name = domain_name;
  // The ID attribute is plain "id" unless the root element binds a prefix to the domain. It is a
  // heap copy because the start tag callback may free and replace it.
  parser.id_attr = g_strdup ("id");
  parser.plain_id = TRUE;

  // No destroy function is given for the user data, since the parser lives on this stack and its
  // id_attr is freed below.
  GMarkupParseContext *context =
    g_markup_parse_context_new (&markup_parser, (GMarkupParseFlags) 0,
                                &parser, NULL);

  guint64  max_bytes = locale_max_bytes ();
  guint64  total = 0;
  gboolean success = FALSE;

  while (TRUE)
    {
      const gchar *data = NULL;
      gssize       count = _vesk_help_reader_read (reader, &data, error);

      if (count < 0)
        break;

      // End of file is the one way to success, and only if the markup is complete: end_parse fails
      // when, say, an element is still open.
      if (count == 0)
        {
          success = g_markup_parse_context_end_parse (context, error);
          break;
        }

      /* A file that never ends (a pipe, a device, a server that streams
       * forever) must not grow the plug-in without bound; what was
       * recorded before the bound stays. */
      if ((guint64) count > max_bytes - total)
        {
          locale_parser_too_long (&parser, max_bytes, error);
          break;
        }

      // total never exceeds max_bytes, so the subtraction in the check above cannot wrap. With a
      // limit of 10000 and two chunks of 4096 read, 1808 bytes are left, and a third full chunk is
      // refused before any of it is parsed.
      total += count;

      if (progress)
        {
          // A size of 0 means none is known, and dividing by it would be meaningless. Otherwise
          // 4096 bytes of 16384 are reported as 0.25.
          if (size > 0)
            _vesk_help_progress_update (progress,
                                        (gdouble) total / (gdouble) size);
          else
            _vesk_help_progress_pulse (progress);
        }

      if (!g_markup_parse_context_parse (context, data, count, error))
        break;
    }

  // Frees the reader before on_end runs and leaves the pointer NULL, so the automatic cleanup at
  // return does not free it again.
  g_clear_pointer (&reader, _vesk_help_reader_free);

  if (progress)
    _vesk_help_progress_finish (progress);

  g_markup_parse_context_free (context);
  // Taken from the parser and not from the string set at the start, which the root's namespace may
  // have replaced.
  g_free (parser.id_attr);

  // Read errors, the size limit and markup errors all come through here and get the same prefix.
  if (!success)
    locale_error_prefix (error, _ ("Parse error in '%s':\n%s"), file);

  return success;
}

static void
locale_parser_open_tag (GMarkupParseContext *context,
                        const gchar         *element_name,
                        const gchar        **attribute_names,
                        const gchar        **attribute_values,
                        gpointer             user_data,
                        GError             **error)
{
  auto parser = static_cast<LocaleParser *> (user_data);

  if (G_UNLIKELY (++parser->depth > LOCALE_MAX_DEPTH))
    {
      locale_parser_too_deep (context, error);
      return;
    }

  switch (parser->state)
    {
    case LOCALE_OUTSIDE:
      if (strcmp (element_name, "vesk-help") == 0)
        {
          parser->state = LOCALE_IN_INDEX;

          for (gsize i = 0; attribute_names[i] && attribute_values[i]; i++)
            {
              if (g_str_has_prefix (attribute_names[i], "xmlns:") &&
                  g_strcmp0 (attribute_values[i], parser->domain_name) == 0)
                {
                  g_free (parser->id_attr);
                  parser->id_attr = g_strdup_printf ("%s:id",
                                                     attribute_names[i] +
                                                       strlen ("xmlns:"));
                  parser->plain_id = FALSE;
                }
            }
        }
      else
        {
          locale_parser_enter_unknown (parser);
        }
      break;

    case LOCALE_IN_INDEX:
      if (locale_name_is (element_name, "help-item"))
        {
          parser->state = LOCALE_IN_HELP_ITEM;
          locale_parser_read_item (parser, attribute_names, attribute_values);
        }
      else if (strcmp (element_name, "help-missing") == 0)
        {
          parser->state = LOCALE_IN_HELP_MISSING;
          locale_parser_read_missing (parser, attribute_names, attribute_values);
        }
      else
        {
          locale_parser_enter_unknown (parser);
        }
      break;

    case LOCALE_IN_HELP_ITEM:
    case LOCALE_IN_HELP_MISSING:
    case LOCALE_IN_UNKNOWN:
      locale_parser_enter_unknown (parser);
      break;
    }
}

static void
locale_parser_close_tag (GMarkupParseContext *context,
                         const gchar         *element_name,
                         gpointer             user_data,
                         GError             **error)
{
  auto parser = static_cast<LocaleParser *> (user_data);

  parser->depth--;

  switch (parser->state)
    {
    case LOCALE_OUTSIDE:
      g_warning ("locale_parser: This shouldn't happen.");
      break;

    case LOCALE_IN_INDEX:
      parser->state = LOCALE_OUTSIDE;
      break;

    case LOCALE_IN_HELP_ITEM:
    case LOCALE_IN_HELP_MISSING:
      parser->state = LOCALE_IN_INDEX;
      break;

    case LOCALE_IN_UNKNOWN:
      locale_parser_end_unknown (parser);
      break;
    }
}

// GMarkup calls this for its own errors and also hands the error to the caller of the parse, so it
// is printed here but not freed. The line shows the message before locale_error_prefix() extends
// it.
static void
locale_parser_report_error (GMarkupParseContext *context,
                            GError              *error,
                            gpointer             user_data)
{
  auto              parser = static_cast<LocaleParser *> (user_data);
  g_autofree gchar *name = g_file_get_parse_name (parser->file);

  g_printerr ("help (parsing %s): %s\n", name, error->message);
}

static void
locale_parser_enter_unknown (LocaleParser *parser)
{
  // Only the outermost unknown element saves the state. For <a><b/></a> inside a help-item, a
  // saves LOCALE_IN_HELP_ITEM at depth 0; if b saved too, it would store LOCALE_IN_UNKNOWN and the
  // parser would never get out.
  if (parser->unknown_depth == 0)
    parser->saved_state = parser->state;

  parser->state = LOCALE_IN_UNKNOWN;
  parser->unknown_depth++;
}

static void
locale_parser_end_unknown (LocaleParser *parser)
{
  /* Only locale_parser_enter_unknown() enters this state, and it always
   * raises the depth; anything else is a bug in this file. */
  if (!(parser->unknown_depth > 0 && parser->state == LOCALE_IN_UNKNOWN))
    g_assertion_message_expr (G_LOG_DOMAIN, __FILE__, __LINE__, G_STRFUNC,
                              "parser->unknown_depth > 0 && "
                              "parser->state == LOCALE_IN_UNKNOWN");

  // Closing an inner element, say from depth 2 to 1, keeps the state unknown; the step from 1 to 0
  // restores the saved one.
  parser->unknown_depth--;

  if (parser->unknown_depth == 0)
    parser->state = parser->saved_state;
}

// Collects pointers to the attribute values, checks them all and only then touches the table. The
// values belong to GMarkup and last just for the callback, so the table has to copy them.
static void
locale_parser_read_item (LocaleParser *parser,
                         const gchar **names,
                         const gchar **values)
{
  /* Help ID, ref, title, sort, parent: the table's order. */
  const gchar *values_found[VESK_HELP_ITEM_N_STRINGS] = { NULL, NULL, NULL,
                                                          NULL, NULL };

  /* A later occurrence of an attribute wins.  A name matches at most one
   * of the five, since the ID attribute is "id" or ends in ":id". */
  for (gsize i = 0; names[i] && values[i]; i++)
    {
      const gchar *name = names[i];

      if (parser->plain_id ? locale_name_is (name, "id")
                           : strcmp (name, parser->id_attr) == 0)
        values_found[0] = values[i];
      else if (locale_name_is (name, "ref"))
        values_found[1] = values[i];
      else if (locale_name_is (name, "title"))
        values_found[2] = values[i];
      else if (locale_name_is (name, "sort"))
        values_found[3] = values[i];
      else if (locale_name_is (name, "parent"))
        values_found[4] = values[i];
    }

  // An item needs both a help ID and a ref, else it is dropped silently; title, sort and parent
  // may be missing.
  if (!values_found[0] || !values_found[1])
    return;

  /* The lengths serve the limit and the copy alike. */
  gsize lengths[VESK_HELP_ITEM_N_STRINGS];

  for (gsize i = 0; i < VESK_HELP_ITEM_N_STRINGS; i++)
    {
      // Counts bytes, not characters, without the NUL: 4096 pass, 4097 do not. A missing value
      // counts as 0.
      lengths[i] = values_found[i] ? strlen (values_found[i]) : 0;

      if (G_UNLIKELY (lengths[i] > LOCALE_MAX_VALUE))
        {
          // In the same order as values_found, so i names the attribute at fault. Returning before
          // the table is touched leaves an earlier item with the same ID in place.
          const gchar *item_names[] = { parser->id_attr, "ref", "title",
                                        "sort", "parent" };

          locale_parser_value_too_long (parser, "help-item", item_names[i]);
          return;
        }
    }

  VeskHelpLocale *locale = parser->locale;

  // Created with the first accepted item, so an index without any leaves items NULL.
  if (!locale->items)
    locale->items = vesk_help_item_table_new ();

  vesk_help_item_table_replace_sized (locale->items, values_found, lengths);
}

// Unlike items, where a later one replaces an earlier, the first help-missing accepted in a read
// is kept.
static void
locale_parser_read_missing (LocaleParser *parser,
                            const gchar **names,
                            const gchar **values)
{
  const gchar *ref = NULL;

  for (gsize i = 0; names[i] && values[i]; i++)
    {
      if (strcmp (names[i], "ref") == 0)
        ref = values[i];
    }

  if (!ref || parser->locale->missing_ref)
    return;

  // An overlong ref leaves missing_ref unset, so a later help-missing element can still supply it.
  if (strlen (ref) > LOCALE_MAX_VALUE)
    locale_parser_value_too_long (parser, "help-missing", "ref");
  else
    parser->locale->missing_ref = g_strdup (ref);
}

/* Says, in the form of the reader's other lines, that an element is
 * ignored for a value over LOCALE_MAX_VALUE bytes. */
static void
locale_parser_value_too_long (LocaleParser *parser,
                              const gchar  *element_name,
                              const gchar  *attribute_name)
{
  g_autofree gchar *file = g_file_get_parse_name (parser->file);
  g_autofree gchar *text =
    g_strdup_printf (_ ("the value of '%s' in <%s> is longer than %d "
                        "bytes; the element is ignored"),
                     attribute_name, element_name, LOCALE_MAX_VALUE);

  g_printerr ("help (parsing %s): %s\n", file, text);
}

/* The read stops at max_bytes, failing as a markup error would, with the
 * same line on standard error. */
static void
locale_parser_too_long (LocaleParser *parser,
                        guint64       max_bytes,
                        GError      **error)
{
  // The number is formatted apart because G_GUINT64_FORMAT differs between platforms and would
  // split the translatable string; the message itself only needs %s.
  g_autofree gchar *limit = g_strdup_printf ("%" G_GUINT64_FORMAT, max_bytes);
  g_autofree gchar *file = g_file_get_parse_name (parser->file);
  g_autoptr (GError) local = g_error_new (G_MARKUP_ERROR, G_MARKUP_ERROR_PARSE,
                                          _ ("The index is longer than %s bytes; "
                                             "the rest of it was not read"),
                                          limit);

  g_printerr ("help (parsing %s): %s\n", file, local->message);
  // Ownership passes to the caller's error, or the error is freed if the caller gave NULL;
  // stealing the pointer keeps the automatic cleanup from freeing it twice.
  g_propagate_error (error, g_steal_pointer (&local));
}

/* Fails the parse at an element nested too deep, with a message in the
 * markup parser's own form; the parser then calls
 * locale_parser_report_error () with it, as for its own errors. */
static void
locale_parser_too_deep (GMarkupParseContext *context,
                        GError             **error)
{
  gint line = 0, offset = 0;

  g_markup_parse_context_get_position (context, &line, &offset);

  g_autofree gchar *why = g_strdup_printf (_ ("Elements are nested more than "
                                              "%d levels deep"),
                                           LOCALE_MAX_DEPTH);

  g_set_error (error, G_MARKUP_ERROR, G_MARKUP_ERROR_PARSE,
               _ ("Error on line %d char %d: %s"), line, offset, why);
}

/* Rewrites the message of *error as format filled with the file's parse
 * name and the old message; domain and code stay, since callers choose
 * their reaction by the code. */
static void
locale_error_prefix (GError     **error,
                     const gchar *format,
                     GFile       *file)
{
  // Callers may pass NULL when they do not want the error, and then there is no message to
  // rewrite.
  if (!error || !*error)
    return;

  g_autofree gchar *name = g_file_get_parse_name (file);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // format must take two strings, first the file name and then the old message. The old message is
  // an argument here, so it can be freed only afterwards.
  gchar *message = g_strdup_printf (format, name, (*error)->message);
#pragma GCC diagnostic pop

  g_free ((*error)->message);
  (*error)->message = message;
}

/* The locale list of a help request. */
#include "help-locales.h"
#include "help-test-util.h"

// Checks how a colon-separated locale string becomes a list ending in the fallback "en". Each row
// of the table supplies an input and the expected elements; test_parse runs the parser, joins the
// resulting list with bars and compares the strings, while NULL input goes through a separate
// precondition table.
typedef struct
{
  const gchar *name;
  const gchar *input;
  const gchar *expected; /* the elements joined by "|" */
} LocalesCase;

// "en" is appended unless an element already equals it exactly, so "EN" still gains one. Empty
// elements survive except after a final colon: ":de" gives "|de|en", but "de:" gives "de|en".
static const LocalesCase locales_cases[] = {
  { "empty", "", "en" },
  { "en", "en", "en" },
  { "one", "de", "de|en" },
  { "two", "de:fr", "de|fr|en" },
  { "en-in-middle", "fr:en:de", "fr|en|de" },
  { "trailing-colon", "de:", "de|en" },
  { "leading-colon", ":de", "|de|en" },
  { "double-colon", "de::fr", "de||fr|en" },
  { "repeated", "de:de", "de|de|en" },
  { "region", "pt_BR:pt", "pt_BR|pt|en" },
  { "case-sensitive", "EN", "EN|en" },
  { "no-trimming", " de", " de|en" },
  { "only-colon", ":", "|en" },
  { "en-first", "en:de", "en|de" },
};

static void
test_parse (gconstpointer data)
{
  const LocalesCase *test = (const LocalesCase *) data;

  GList   *locales = vesk_help_parse_locales (test->input);
  GString *joined = g_string_new (NULL);

  for (GList *list = locales; list; list = list->next)
    {
      // Comparing nodes, not text, keeps the bar of an empty first element.
      if (list != locales)
        g_string_append_c (joined, '|');
      g_string_append (joined, (const gchar *) list->data);
    }

  g_assert_cmpstr (joined->str, ==, test->expected);

  g_string_free (joined, TRUE);
  g_list_free_full (locales, g_free);
}

static void
call_parse_null (void)
{
  g_assert_null (vesk_help_parse_locales (NULL));
}

static const PreconditionCase precondition_cases[] = {
  { "null", call_parse_null, "vesk_help_parse_locales: assertion 'help_locales != NULL' failed" },
};

int
main (int    argc,
      char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  help_test_add_cases ("/help/locales/parse", locales_cases, test_parse);
  help_test_add_cases ("/help/locales/parse", precondition_cases,
                       help_test_precondition);

  return g_test_run ();
}

/* The locale list of a help request. */
#include <glib.h>

#include "help-locales.h"

typedef struct
{
  const gchar *name;
  const gchar *input;
  const gchar *expected; /* the elements joined by "|" */
} LocalesCase;

static const LocalesCase locales_cases[] =
{
  { "empty",            "",        "en" },
  { "en",               "en",      "en" },
  { "one",              "de",      "de|en" },
  { "two",              "de:fr",   "de|fr|en" },
  { "en-in-middle",     "fr:en:de", "fr|en|de" },
  { "trailing-colon",   "de:",     "de|en" },
  { "leading-colon",    ":de",     "|de|en" },
  { "double-colon",     "de::fr",  "de||fr|en" },
  { "repeated",         "de:de",   "de|de|en" },
  { "region",           "pt_BR:pt", "pt_BR|pt|en" },
  { "case-sensitive",   "EN",      "EN|en" },
  { "no-trimming",      " de",     " de|en" },
  { "only-colon",       ":",       "|en" },
  { "en-first",         "en:de",   "en|de" },
};

static void
test_parse (gconstpointer data)
{
  const LocalesCase *test = (const LocalesCase *) data;

  GList   *locales = vesk_help_parse_locales (test->input);
  GString *joined  = g_string_new (NULL);

  for (GList *list = locales; list; list = list->next)
    {
      if (list != locales)
        g_string_append_c (joined, '|');
      g_string_append (joined, (const gchar *) list->data);
    }

  g_assert_cmpstr (joined->str, ==, test->expected);

  g_string_free (joined, TRUE);
  g_list_free_full (locales, g_free);
}

static void
test_null (void)
{
  g_test_expect_message (NULL, G_LOG_LEVEL_CRITICAL,
                         "*vesk_help_parse_locales*'help_locales != NULL'*");
  g_assert_null (vesk_help_parse_locales (NULL));
  g_test_assert_expected_messages ();
}

int
main (int    argc,
      char **argv)
{
  g_test_init (&argc, &argv, NULL);

  for (gsize i = 0; i < G_N_ELEMENTS (locales_cases); i++)
    {
      gchar *path = g_strdup_printf ("/help/locales/parse/%s",
                                     locales_cases[i].name);
      g_test_add_data_func (path, &locales_cases[i], test_parse);
      g_free (path);
    }
  g_test_add_func ("/help/locales/parse/null", test_null);

  return g_test_run ();
}

/* Help domains: the registry and the map from help IDs to pages. */
#include <libintl.h>
#include <locale.h>

#include "config.h"
#include "help-config.h"
#include "help-locales.h"
#include "help-test-util.h"
#include "veskhelpdomain.h"

/* The manual every map case works on:
 *   en: main, en-only; no missing page
 *   de: main, de-only; no missing page
 *   fr: main; missing page
 *   es: no index at all
 *   it: a malformed index */
static gchar *manual_dir = NULL;
// The manual's directory as a file URI with no slash at its end; test_map puts "/" and a page's
// path after it to form the URI it expects. Filled by make_manual() and freed at the end of
// main().
static gchar *manual_uri = NULL;

// Has to run before g_test_run(), since the tests register manual_uri. Only the indexes are
// written, not the pages they name: the tests compare URIs and never open a page.
static void
make_manual (void)
{
  manual_dir = help_test_make_dir ();

  const gchar *files[][2] = {
    { "en/vesk-help.xml",
      "<vesk-help><help-item id='main' ref='index.html'/>"
      "<help-item id='en-only' ref='en-only.html'/></vesk-help>" },
    { "de/vesk-help.xml",
      "<vesk-help><help-item id='main' ref='main.html'/>"
      "<help-item id='de-only' ref='de-only.html'/></vesk-help>" },
    { "fr/vesk-help.xml",
      "<vesk-help><help-item id='main' ref='principal.html'/>"
      "<help-missing ref='manquant.html'/></vesk-help>" },
    { "it/vesk-help.xml",
      "<vesk-help><help-item id='main' ref='principale.html'" },
  };

  // The length of -1 writes each text up to its NUL. help_test_write() hands back a URI that is
  // not needed here, but must be freed.
  for (gsize i = 0; i < G_N_ELEMENTS (files); i++)
    g_free (help_test_write (manual_dir, files[i][0], files[i][1], -1));

  manual_uri = g_filename_to_uri (manual_dir, NULL, NULL);
}

/* A domain registered under a name of its own for one test. */
static VeskHelpDomain *
register_manual (const gchar *name,
                 const gchar *uri)
{
  // Registering a name again replaces the domain and drops its cached locales, so a test with a
  // name of its own starts with nothing read. The tests do not free the domain they get back; it
  // stays with the registry.
  vesk_help_register_domain (name, uri);

  VeskHelpDomain *domain = vesk_help_lookup_domain (name);
  g_assert_nonnull (domain);
  g_assert_cmpstr (domain->name, ==, name);
  return domain;
}

static void
test_lookup_before_registration (void)
{
  /* Runs first: nothing is registered yet. */
  g_assert_null (vesk_help_lookup_domain ("anything"));
  // An empty name is a valid argument that is simply not found; NULL fails the precondition
  // instead, as call_lookup() shows.
  g_assert_null (vesk_help_lookup_domain (""));
}

typedef struct
{
  // help_test_add_cases() takes the test's path from the member called name, so every table of
  // cases needs one.
  const gchar *name;
  const gchar *uri;
  const gchar *base;
} BaseCase;

static const BaseCase base_cases[] = {
  { "plain", "file:///manual", "file:///manual" },
  { "trailing-slash", "file:///manual/", "file:///manual" },
  { "double-slash", "file:///manual//", "file:///manual/" },
  { "empty", "", "" },
  { "only-slash", "/", "" },
};

// Works on a domain that is never registered, so the test owns it and frees it itself.
static void
test_base_uri (gconstpointer data)
{
  const BaseCase *test = (const BaseCase *) data;

  VeskHelpDomain *domain = vesk_help_domain_new ("name", test->uri);
  g_assert_cmpstr (domain->name, ==, "name");
  g_assert_cmpstr (domain->base_uri, ==, test->base);
  // The table of locales does not exist until a map needs it.
  g_assert_null (domain->locales);
  vesk_help_domain_free (domain);
}

typedef struct
{
  const gchar *name;
  const gchar *locales;
  const gchar *help_id;
  const gchar *page;    /* below the manual, or NULL */
  // Set for a failed map too: the unknown-id row still expects "en", the last locale tried.
  const gchar *locale;  /* id of the locale handed out */
  const gchar *message; /* pattern of the one message, or NULL */
} MapCase;

static const MapCase map_cases[] = {
  { "first-locale", "de", "main", "de/main.html", "de", NULL },
  { "second-locale", "es:de", "de-only", "de/de-only.html", "de", NULL },
  { "fallback-locale", "de", "en-only", "en/en-only.html", "en", NULL },
  { "first-wins", "fr:de", "main", "fr/principal.html", "fr", NULL },
  { "missing-page", "de:fr", "nothing", "fr/manquant.html", "fr", NULL },
  { "broken-index-skipped", "it:de", "main", "de/main.html", "de", NULL },
  { "empty-locale", ":de", "de-only", "de/de-only.html", "de", NULL },
  { "unknown-id", "de:es", "nothing", NULL, "en", "Help ID 'nothing' unknown" },
};

static void
test_map (gconstpointer data)
{
  const MapCase *test = (const MapCase *) data;

  // A name per case, such as "map-first-locale", keeps the locales cached by one row from hiding
  // reads in the next.
  gchar          *name = g_strdup_printf ("map-%s", test->name);
  VeskHelpDomain *domain = register_manual (name, manual_uri);
  GList          *list = vesk_help_parse_locales (test->locales);

  VeskHelpLocale *locale = NULL;
  // Starts as TRUE so that the check for FALSE below proves the map wrote it.
  gboolean        fatal = TRUE;

  // An expected message has to be queued before the call that logs it.
  if (test->message)
    g_test_expect_message (NULL, G_LOG_LEVEL_MESSAGE, test->message);
  help_test_capture_stderr ();
  gchar *uri = vesk_help_domain_map (domain, list, test->help_id, NULL,
                                     &locale, &fatal);
  g_set_printerr_handler (NULL);
  g_test_assert_expected_messages ();

  if (test->page)
    {
      gchar *expected = g_strconcat (manual_uri, "/", test->page, nullptr);
      g_assert_cmpstr (uri, ==, expected);
      g_free (expected);
    }
  else
    {
      g_assert_null (uri);
    }
  // Even the unknown ID is not fatal: en's index could be read, so the manual itself is usable.
  g_assert_false (fatal);
  g_assert_nonnull (locale);
  g_assert_cmpstr (locale->id, ==, test->locale);

  /* Only the broken index writes to standard error. */
  g_assert_cmpint (strstr (help_test_stderr->str, "help (parsing ") != NULL,
                   ==, strstr (test->locales, "it") != NULL);

  /* Without out-parameters the result is the same. */
  if (test->message)
    g_test_expect_message (NULL, G_LOG_LEVEL_MESSAGE, test->message);
  // The broken index is cached by now and not parsed again, so this call needs no capture of
  // standard error. The message for an unknown ID does come again, which is why it is expected a
  // second time.
  gchar *again = vesk_help_domain_map (domain, list, test->help_id, NULL,
                                       NULL, NULL);
  g_test_assert_expected_messages ();
  g_assert_cmpstr (again, ==, uri);

  // The URIs belong to the caller. The locale is not freed, because it stays in the domain's
  // cache.
  g_free (again);
  g_free (uri);
  g_list_free_full (list, g_free);
  g_free (name);
}

typedef struct
{
  const gchar *name;
  const gchar *en_index;    /* contents of en/vesk-help.xml; NULL: no file */
  gboolean     parse_error; /* the message names the index, else the domain */
  const gchar *tail;        /* what follows in the message's pattern */
} FatalCase;

// An index that is absent, empty or blank counts as pages that are not available; only one with
// real content gives a parse error. In the last row \xc3 opens a two-byte UTF-8 sequence, which
// \x28 cannot continue.
static const FatalCase fatal_cases[] = {
  { "en-absent", NULL, FALSE, "" },
  { "en-empty", "", FALSE, "" },
  { "en-blank", "\n ", FALSE, "" },
  { "en-malformed", "<vesk-help><help-item", TRUE, "*" },
  { "en-bad-utf8", "<vesk-help>\xc3\x28</vesk-help>", TRUE, "*UTF-8*" },
};

// A map is fatal when the ID is found nowhere and the fallback, en, cannot be read either. Each
// case has a manual of its own, because only en's index differs.
static void
test_fatal (gconstpointer data)
{
  const FatalCase *test = (const FatalCase *) data;

  gchar *dir = help_test_make_dir ();
  g_free (help_test_write (dir, "de/vesk-help.xml",
                           "<vesk-help><help-item id='main' ref='main.html'/></vesk-help>",
                           -1));
  // NULL leaves the file out, while "" creates an empty one; the two are separate cases.
  if (test->en_index)
    g_free (help_test_write (dir, "en/vesk-help.xml", test->en_index, -1));

  gchar          *uri = g_filename_to_uri (dir, NULL, NULL);
  gchar          *name = g_strdup_printf ("fatal-%s", test->name);
  VeskHelpDomain *domain = register_manual (name, uri);
  GList          *list = vesk_help_parse_locales ("de");

  /* Pages that exist are still found. */
  gchar *page = vesk_help_domain_map (domain, list, "main", NULL, NULL, NULL);
  g_assert_true (g_str_has_suffix (page, "/de/main.html"));
  g_free (page);

  /* The file as its parse name gives it: with the platform's separators. */
  g_autofree gchar *index = g_build_filename (dir, "en", "vesk-help.xml", nullptr);
  // The text is matched as a glob, so the tail "*" stands for whatever the parser reports. For
  // en-absent the pattern is "The help pages for 'fatal-en-absent' are not available."
  gchar            *pattern = test->parse_error
                              ? g_strdup_printf ("Parse error in '%s':\n%s", index, test->tail)
                              : g_strdup_printf ("The help pages for '%s' are not available.", name);

  gboolean fatal = FALSE;
  g_test_expect_message (NULL, G_LOG_LEVEL_MESSAGE, pattern);
  help_test_capture_stderr ();
  // de does not know "nothing", which forces the map on to en.
  g_assert_null (vesk_help_domain_map (domain, list, "nothing", NULL, NULL, &fatal));
  g_set_printerr_handler (NULL);
  g_test_assert_expected_messages ();
  g_assert_true (fatal);

  g_free (pattern);
  g_list_free_full (list, g_free);
  help_test_remove_tree (dir);
  g_free (name);
  g_free (uri);
  g_free (dir);
}

// The default domain gets a message of its own, unlike the other names in test_fatal. The
// directory is empty, so neither de nor en has an index.
static void
test_main_manual_missing (void)
{
  gchar *dir = help_test_make_dir ();
  gchar *uri = g_filename_to_uri (dir, NULL, NULL);

  VeskHelpDomain *domain = register_manual (HELP_DEFAULT_DOMAIN_NAME, uri);
  GList          *list = vesk_help_parse_locales ("de");
  gboolean        fatal = FALSE;

  g_test_expect_message (NULL, G_LOG_LEVEL_MESSAGE,
                         "The VESK user manual is not available.\n\n"
                         "Please install the additional help package or use "
                         "the online user manual at: " HELP_ONLINE_MANUAL);
  g_assert_null (vesk_help_domain_map (domain, list, "vesk-main", NULL, NULL, &fatal));
  g_test_assert_expected_messages ();
  g_assert_true (fatal);

  g_list_free_full (list, g_free);
  help_test_remove_tree (dir);
  g_free (uri);
  g_free (dir);
}

static void
test_not_supported (void)
{
  /* The tests run with GIO's local backend only, so remote schemes are
   * unsupported. */
  VeskHelpDomain *domain = register_manual ("remote", "https://manual.invalid/help/");
  GList          *list = vesk_help_parse_locales ("de");
  gboolean        fatal = FALSE;

  // The slash at the end of the registered URI is gone, so only one stands before "en". In the
  // pattern "*" covers the system's error text, and the last "?" matches any one character, the
  // question mark included.
  g_test_expect_message (NULL, G_LOG_LEVEL_MESSAGE,
                         "Could not open 'https://manual.invalid/help/en/vesk-help.xml' "
                         "for reading: *\n\n"
                         "Perhaps you are missing GIO backends and need to install GVFS?");
  g_assert_null (vesk_help_domain_map (domain, list, "vesk-main", NULL, NULL, &fatal));
  g_test_assert_expected_messages ();
  g_assert_true (fatal);

  g_list_free_full (list, g_free);
}

// The steps build on each other's cache and must keep their order. Each index that is read gives
// one start, so recorder.starts counts the reads.
static void
test_lazy_and_cached (void)
{
  VeskHelpDomain  *domain = register_manual ("cached", manual_uri);
  HelpTestRecorder recorder;
  help_test_recorder_init (&recorder);

  /* Found in de: the locales after it are never read. */
  GList *list = vesk_help_parse_locales ("de:de:fr");
  gchar *first = vesk_help_domain_map (domain, list, "main", recorder.progress,
                                       NULL, NULL);
  g_assert_true (g_str_has_suffix (first, "/de/main.html"));
  g_assert_cmpint (recorder.starts, ==, 1);
  g_assert_cmpint (recorder.ends, ==, 1);
  // Not even an empty entry for fr: the search ended at de before fr was tried.
  g_assert_false (g_hash_table_contains (domain->locales, "fr"));

  /* A locale listed twice is read once; en is read on the way. */
  gchar *second = vesk_help_domain_map (domain, list, "en-only", recorder.progress,
                                        NULL, NULL);
  g_assert_true (g_str_has_suffix (second, "/en/en-only.html"));
  g_assert_cmpint (recorder.starts, ==, 3); /* de, fr, en */

  /* Everything cached: no read, no progress. */
  gchar *third = vesk_help_domain_map (domain, list, "en-only", recorder.progress,
                                       NULL, NULL);
  g_assert_cmpstr (third, ==, second);
  g_assert_cmpint (recorder.starts, ==, 3);

  /* A broken index is read once and stays empty. */
  GList *broken = vesk_help_parse_locales ("it:de");
  help_test_capture_stderr ();
  // The first pass reads and reports the broken index, the second has to find it cached.
  for (gint i = 0; i < 2; i++)
    {
      gchar *page = vesk_help_domain_map (domain, broken, "main", NULL, NULL, NULL);
      g_assert_true (g_str_has_suffix (page, "/de/main.html"));
      g_free (page);
    }
  g_set_printerr_handler (NULL);
  const gchar *line = strstr (help_test_stderr->str, "help (parsing ");
  g_assert_nonnull (line);
  // Searching from one character past the first match finds a second report, if there is one.
  g_assert_null (strstr (line + 1, "help (parsing "));

  g_list_free_full (broken, g_free);
  g_free (first);
  g_free (second);
  g_free (third);
  g_list_free_full (list, g_free);
  help_test_recorder_clear (&recorder);
}

static void
test_fallback_reread (void)
{
  /* en is absent when first needed, then appears: the failed map re-reads
   * it and refills the cached locale. */
  gchar *dir = help_test_make_dir ();
  // A valid index with no items, so every ID falls through to en.
  g_free (help_test_write (dir, "de/vesk-help.xml", "<vesk-help/>", -1));
  gchar *uri = g_filename_to_uri (dir, NULL, NULL);

  VeskHelpDomain *domain = register_manual ("reread", uri);
  GList          *list = vesk_help_parse_locales ("de");

  // Puts en into the cache with no items while its file does not exist yet.
  VeskHelpLocale *en = vesk_help_domain_get_locale (domain, "en", NULL);
  g_assert_null (en->items);

  g_free (help_test_write (dir, "en/vesk-help.xml",
                           "<vesk-help><help-item id='late' ref='late.html'/></vesk-help>",
                           -1));

  gboolean fatal = TRUE;
  // "Unknown" and not "not available": reading en again succeeded within this same map, so the
  // failure is not fatal.
  g_test_expect_message (NULL, G_LOG_LEVEL_MESSAGE, "Help ID 'nothing' unknown");
  g_assert_null (vesk_help_domain_map (domain, list, "nothing", NULL, NULL, &fatal));
  g_test_assert_expected_messages ();
  g_assert_false (fatal);

  // The locale is refilled in place, so a pointer to it taken before the second read still serves.
  g_assert_true (vesk_help_domain_get_locale (domain, "en", NULL) == en);
  g_assert_cmpstr (vesk_help_locale_map (en, "late"), ==, "late.html");

  gchar *page = vesk_help_domain_map (domain, list, "late", NULL, NULL, NULL);
  g_assert_true (g_str_has_suffix (page, "/en/late.html"));

  g_free (page);
  g_list_free_full (list, g_free);
  help_test_remove_tree (dir);
  g_free (uri);
  g_free (dir);
}

static void
test_register_replaces (void)
{
  gchar *other = help_test_make_dir ();
  g_free (help_test_write (other, "de/vesk-help.xml",
                           "<vesk-help><help-item id='main' ref='other.html'/></vesk-help>",
                           -1));
  gchar *other_base = g_filename_to_uri (other, NULL, NULL);
  // The added slash checks that registering also cuts it, as the assertion on base_uri shows.
  gchar *other_uri = g_strconcat (other_base, "/", nullptr);
  g_free (other_base);

  VeskHelpDomain *first = register_manual ("twice", manual_uri);
  GList          *list = vesk_help_parse_locales ("de");

  // Fills the first domain's cache with de, so that a cache carried over to its successor would
  // show as main.html.
  gchar *page = vesk_help_domain_map (first, list, "main", NULL, NULL, NULL);
  g_assert_true (g_str_has_suffix (page, "/de/main.html"));
  g_free (page);

  VeskHelpDomain *second = register_manual ("twice", other_uri);
  g_assert_null (second->locales);
  g_assert_true (g_str_has_prefix (second->base_uri, "file:///"));
  g_assert_false (g_str_has_suffix (second->base_uri, "/"));

  // Looks the name up anew instead of using first, which has been replaced.
  page = vesk_help_domain_map (vesk_help_lookup_domain ("twice"), list, "main",
                               NULL, NULL, NULL);
  gchar *expected = g_strconcat (second->base_uri, "/de/other.html", nullptr);
  g_assert_cmpstr (page, ==, expected);

  /* Exact names only. */
  g_assert_null (vesk_help_lookup_domain ("Twice"));
  g_assert_null (vesk_help_lookup_domain ("twice "));

  g_free (expected);
  g_free (page);
  g_list_free_full (list, g_free);
  help_test_remove_tree (other);
  g_free (other_uri);
  g_free (other);
}

// Runs its body in a subprocess, because the locale and LANGUAGE hold for the whole process and
// would translate the messages other tests expect in English.
static void
test_translated (void)
{
  if (g_test_subprocess ())
    {
      /* The German catalogue compiled in the build tree. */
      gchar *catalogues = g_build_filename (g_getenv ("MESON_BUILD_ROOT"),
                                            "po-plug-ins", nullptr);
      // GNU gettext ignores LANGUAGE while the locale is "C", so setlocale() has to take one from
      // the environment. The codeset is fixed to UTF-8 because the expected text holds the UTF-8
      // bytes of the quotation marks.
      g_setenv ("LANGUAGE", "de", TRUE);
      setlocale (LC_ALL, "");
      bindtextdomain (GETTEXT_PACKAGE_STD_PLUG_INS, catalogues);
      bind_textdomain_codeset (GETTEXT_PACKAGE_STD_PLUG_INS, "UTF-8");
      g_free (catalogues);

      VeskHelpDomain *domain = register_manual ("translated", manual_uri);
      GList          *list = vesk_help_parse_locales ("de");

      g_test_expect_message (NULL, G_LOG_LEVEL_MESSAGE,
                             "Hilfe-ID \xc2\xbbnothing\xc2\xab unbekannt");
      g_assert_null (vesk_help_domain_map (domain, list, "nothing", NULL, NULL, NULL));
      g_test_assert_expected_messages ();

      g_list_free_full (list, g_free);
      return;
    }

  if (!g_getenv ("MESON_BUILD_ROOT"))
    {
      g_test_skip ("MESON_BUILD_ROOT is not set");
      return;
    }
  // A NULL path runs this same test again in the child, where g_test_subprocess() is true; 0 sets
  // no time limit. The child goes through main() and so makes and removes its own manual.
  g_test_trap_subprocess (NULL, 0, G_TEST_SUBPROCESS_DEFAULT);
  g_test_trap_assert_passed ();
}

static void
call_register_name (void)
{
  vesk_help_register_domain (NULL, "file:///x");
}

static void
call_register_uri (void)
{
  vesk_help_register_domain ("x", NULL);
}

static void
call_lookup (void)
{
  g_assert_null (vesk_help_lookup_domain (NULL));
}

static void
call_free (void)
{
  vesk_help_domain_free (NULL);
}

/* A failed precondition leaves the out-parameters alone. */
static void
call_map (VeskHelpDomain *domain,
          GList          *list,
          const gchar    *help_id)
{
  // Its own address is neither NULL nor a locale, so any write by the map would show. The 42 does
  // the same for fatal, being neither TRUE nor FALSE.
  VeskHelpLocale *sentinel = (VeskHelpLocale *) &sentinel;
  VeskHelpLocale *locale = sentinel;
  gboolean        fatal = 42;

  g_assert_null (vesk_help_domain_map (domain, list, help_id, NULL, &locale, &fatal));
  g_assert_true (locale == sentinel);
  g_assert_cmpint (fatal, ==, 42);
}

static void
call_map_domain (void)
{
  GList *list = vesk_help_parse_locales ("de");
  call_map (NULL, list, "x");
  g_list_free_full (list, g_free);
}

// NULL is also GLib's empty list, so a map needs at least one locale.
static void
call_map_locales (void)
{
  VeskHelpDomain *domain = vesk_help_domain_new ("x", "file:///x");
  call_map (domain, NULL, "x");
  vesk_help_domain_free (domain);
}

// As in the other map cases, the remaining arguments are valid, so only the one under test can
// give the warning.
static void
call_map_help_id (void)
{
  VeskHelpDomain *domain = vesk_help_domain_new ("x", "file:///x");
  GList          *list = vesk_help_parse_locales ("de");
  call_map (domain, list, NULL);
  g_list_free_full (list, g_free);
  vesk_help_domain_free (domain);
}

// Each pattern holds the function's name and the checked expression as written, so renaming a
// parameter or rewording its check means changing the row.
static const PreconditionCase precondition_cases[] = {
  { "register-name", call_register_name, "vesk_help_register_domain: assertion 'domain_name != NULL' failed" },
  { "register-uri", call_register_uri, "vesk_help_register_domain: assertion 'domain_uri != NULL' failed" },
  { "lookup", call_lookup, "vesk_help_lookup_domain: assertion 'domain_name' failed" },
  { "free", call_free, "vesk_help_domain_free: assertion 'domain != NULL' failed" },
  { "map-domain", call_map_domain, "vesk_help_domain_map: assertion 'domain != NULL' failed" },
  { "map-locales", call_map_locales, "vesk_help_domain_map: assertion 'help_locales != NULL' failed" },
  { "map-help-id", call_map_help_id, "vesk_help_domain_map: assertion 'help_id != NULL' failed" },
};

int
main (int    argc,
      char **argv)
{
  // GIO picks its default VFS once, on first use, so this has to come before any other call.
  g_setenv ("GIO_USE_VFS", "local", TRUE);
  g_test_init (&argc, &argv, nullptr);

  make_manual ();

  g_test_add_func ("/help/domain/lookup/before-registration",
                   test_lookup_before_registration);
  // The tests get pointers to the rows when they run, so the tables must outlive g_test_run();
  // being static, they do.
  help_test_add_cases ("/help/domain/base-uri", base_cases, test_base_uri);
  help_test_add_cases ("/help/domain/map", map_cases, test_map);
  help_test_add_cases ("/help/domain/map/fatal", fatal_cases, test_fatal);
  g_test_add_func ("/help/domain/map/fatal/main-manual", test_main_manual_missing);
  g_test_add_func ("/help/domain/map/fatal/not-supported", test_not_supported);
  g_test_add_func ("/help/domain/map/lazy-and-cached", test_lazy_and_cached);
  g_test_add_func ("/help/domain/map/fallback-reread", test_fallback_reread);
  g_test_add_func ("/help/domain/register/replaces", test_register_replaces);
  g_test_add_func ("/help/domain/map/translated", test_translated);
  help_test_add_cases ("/help/domain/precondition", precondition_cases,
                       help_test_precondition);

  // The status is kept so that the shared manual can be removed after the last test that uses it.
  gint status = g_test_run ();

  help_test_remove_tree (manual_dir);
  g_free (manual_dir);
  g_free (manual_uri);
  return status;
}

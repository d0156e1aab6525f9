/* Fuzz target of the help index reader: every input is written to a file
 * and read through vesk_help_locale_parse(), the path the plug-in takes,
 * once with progress and an error out-parameter and once without. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include <glib.h>
#include <glib/gstdio.h>
#include <gio/gio.h>

#include "veskhelpitem.h"
#include "veskhelplocale.h"
#include "veskhelpprogress.h"

static gchar *fuzz_dir = NULL;
static gchar *fuzz_path = NULL;
static gchar *fuzz_uri = NULL;

static gint fuzz_starts = 0;
static gint fuzz_ends = 0;

static void
fuzz_on_start (const gchar *message, gboolean cancelable, gpointer user_data)
{
  fuzz_starts++;
}

static void
fuzz_on_end (gpointer user_data)
{
  fuzz_ends++;
}

static void
fuzz_on_set_value (gdouble fraction, gpointer user_data)
{
  if (!(fraction == -1.0 || (fraction > 0.0 && fraction <= 1.0)))
    abort ();
}

static const VeskHelpProgressVTable fuzz_vtable = {
  fuzz_on_start, fuzz_on_end, fuzz_on_set_value, NULL, NULL, NULL, NULL
};

/* The reader's line for markup errors is expected output, not noise. */
static void
fuzz_printerr (const gchar *text)
{
}

static void
fuzz_remove_dir (void)
{
  g_remove (fuzz_path);
  g_rmdir (fuzz_dir);
}

static void
fuzz_setup (void)
{
  GError *error = NULL;

  /* A warning or a critical from the reader means a state it believes
   * impossible: make it a crash the fuzzer reports. */
  g_log_set_always_fatal ((GLogLevelFlags) (G_LOG_LEVEL_CRITICAL |
                                            G_LOG_LEVEL_WARNING));
  g_set_printerr_handler (fuzz_printerr);

  fuzz_dir = g_dir_make_tmp ("help-fuzz-XXXXXX", &error);
  if (!fuzz_dir)
    g_error ("no temporary directory: %s", error->message);

  fuzz_path = g_build_filename (fuzz_dir, "vesk-help.xml", nullptr);
  fuzz_uri = g_filename_to_uri (fuzz_path, NULL, NULL);
  atexit (fuzz_remove_dir);
}

/* No value longer than the reader's limit is ever recorded. */
static void
fuzz_check_length (const gchar *value)
{
  if (value && strlen (value) > 4096)
    abort ();
}

static void
fuzz_check_item (const gchar        *help_id,
                 const VeskHelpItem *item,
                 gpointer            user_data)
{
  auto locale = static_cast<VeskHelpLocale *> (user_data);

  if (!item->ref || vesk_help_locale_map (locale, help_id) != item->ref)
    abort ();

  for (const gchar *value : { help_id, (const gchar *) item->ref,
                              (const gchar *) item->title,
                              (const gchar *) item->sort,
                              (const gchar *) item->parent })
    fuzz_check_length (value);
}

static void
fuzz_check (VeskHelpLocale *locale)
{
  if (locale->items)
    vesk_help_item_table_foreach (locale->items, fuzz_check_item, locale);
  fuzz_check_length (locale->missing_ref);
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data,
                        size_t         size)
{
  if (!fuzz_dir)
    fuzz_setup ();

  if (!g_file_set_contents (fuzz_path, (const gchar *) data, size, NULL))
    abort ();

  VeskHelpLocale   *locale = vesk_help_locale_new ("de");
  VeskHelpProgress *progress = vesk_help_progress_new (&fuzz_vtable, NULL);
  GError           *error = NULL;

  fuzz_starts = fuzz_ends = 0;

  gboolean ok = vesk_help_locale_parse (locale, fuzz_uri, "fuzz", progress, &error);

  /* Every outcome has its error, and every start its finish. */
  if (ok == (error != NULL) || fuzz_starts != 1 || fuzz_ends != 1)
    abort ();
  if (error && !g_str_has_prefix (error->message, "Parse error in '"))
    abort ();
  fuzz_check (locale);
  g_clear_error (&error);

  /* A second read into the same record, without progress or error. */
  if (vesk_help_locale_parse (locale, fuzz_uri, NULL, NULL, NULL) && size == 0)
    abort ();
  fuzz_check (locale);

  vesk_help_progress_free (progress);
  vesk_help_locale_free (locale);

  return 0;
}

/* Measurements of the help index reader, for bench/help/run.
 *
 *   help-bench items N FILE          write an index of N items
 *   help-bench padded BYTES N FILE   write an index of about BYTES bytes
 *                                    that holds N items among skipped
 *                                    elements
 *   help-bench ratio FILE ROUNDS     CPU time of loading FILE into a locale
 *                                    and answering the first lookup, against
 *                                    a bare markup parse of it: the median
 *                                    of the rounds' ratios, the ratio of the
 *                                    best times, and the median ratio of
 *                                    the load alone
 *   help-bench peak FILE             load FILE once and report the peak
 *                                    resident memory of the process
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <glib.h>
#include <gio/gio.h>

#include "veskhelplocale.h"

static void
die (const gchar *what, GError *error)
{
  fprintf (stderr, "help-bench: %s: %s\n", what, error ? error->message : "failed");
  exit (1);
}

static FILE *
open_output (const gchar *path)
{
  FILE *out = fopen (path, "w");
  if (!out)
    die (path, NULL);
  return out;
}

static void
write_items (guint64 n, const gchar *path)
{
  FILE *out = open_output (path);

  fputs ("<?xml version='1.0' encoding='UTF-8'?>\n<vesk-help>\n", out);
  for (guint64 i = 0; i < n; i++)
    fprintf (out, "  <help-item id=\"vesk-item-%" G_GUINT64_FORMAT "\" "
                  "ref=\"items/item-%" G_GUINT64_FORMAT ".html\" "
                  "title=\"Item %" G_GUINT64_FORMAT "\"/>\n",
             i, i, i);
  fputs ("  <help-missing ref=\"missing.html\"/>\n</vesk-help>\n", out);
  fclose (out);
}

static void
write_padded (guint64 bytes, guint64 n, const gchar *path)
{
  FILE        *out = open_output (path);
  guint64      written = 0;
  guint64      items = 0;
  const gchar *pad =
    "  <section name=\"padding\"><para>Text that the reader skips, "
    "with <b>markup</b> inside.</para></section>\n";
  guint64 pad_length = strlen (pad);
  guint64 pads = bytes / pad_length;
  guint64 every = n ? pads / n + 1 : pads + 1;

  written += fprintf (out, "<vesk-help>\n");
  for (guint64 i = 0; i < pads; i++)
    {
      if (items < n && i % every == 0)
        written += fprintf (out, "  <help-item id=\"id-%" G_GUINT64_FORMAT "\" ref=\"page-%" G_GUINT64_FORMAT ".html\"/>\n",
                            items, items),
          items++;
      fputs (pad, out);
      written += pad_length;
    }
  for (; items < n; items++)
    fprintf (out, "  <help-item id=\"id-%" G_GUINT64_FORMAT "\" ref=\"page-%" G_GUINT64_FORMAT ".html\"/>\n", items, items);
  fputs ("</vesk-help>\n", out);
  fclose (out);
}

static void
empty_start (GMarkupParseContext *context, const gchar *element_name,
             const gchar **names, const gchar **values, gpointer user_data,
             GError **error)
{
}

static void
empty_end (GMarkupParseContext *context, const gchar *element_name,
           gpointer user_data, GError **error)
{
}

/* The peer: the same file through the same 4 KiB GIO reads into GLib's
 * markup parser with no flags, with callbacks that do nothing. */
static void
bare_parse (const gchar *uri)
{
  static const GMarkupParser parser = { empty_start, empty_end, NULL, NULL, NULL };
  GError                    *error = NULL;
  GFile                     *file = g_file_new_for_uri (uri);
  GFileInputStream          *stream = g_file_read (file, NULL, &error);
  if (!stream)
    die ("open", error);

  GMarkupParseContext *context =
    g_markup_parse_context_new (&parser, (GMarkupParseFlags) 0, NULL, NULL);
  gchar  buffer[4096];
  gssize count;

  while ((count = g_input_stream_read (G_INPUT_STREAM (stream), buffer,
                                       sizeof (buffer), NULL, &error)) > 0)
    if (!g_markup_parse_context_parse (context, buffer, count, &error))
      die ("parse", error);
  if (count < 0 || !g_markup_parse_context_end_parse (context, &error))
    die ("parse", error);

  g_markup_parse_context_free (context);
  g_object_unref (stream);
  g_object_unref (file);
}

static VeskHelpLocale *
load (const gchar *uri)
{
  GError         *error = NULL;
  VeskHelpLocale *locale = vesk_help_locale_new ("en");

  if (!vesk_help_locale_parse (locale, uri, "bench", NULL, &error))
    die ("load", error);
  return locale;
}

static gchar *
uri_of (const gchar *path)
{
  GFile *file = g_file_new_for_commandline_arg (path);
  gchar *uri = g_file_get_uri (file);
  g_object_unref (file);
  return uri;
}

/* CPU time of this thread in microseconds: on a shared machine the time
 * that other processes take from the clock is not the reader's. */
static gint64
cpu_time (void)
{
  struct timespec now;
  clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
  return (gint64) now.tv_sec * G_USEC_PER_SEC + now.tv_nsec / 1000;
}

static int
compare_doubles (const void *a, const void *b)
{
  gdouble x = *static_cast<const gdouble *> (a);
  gdouble y = *static_cast<const gdouble *> (b);

  return (x > y) - (x < y);
}

static gdouble
median_of (gdouble *values, gint n)
{
  qsort (values, n, sizeof (gdouble), compare_doubles);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static glong
peak_kib (void)
{
  struct rusage usage;
  getrusage (RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int
main (int argc, char **argv)
{
  if (argc == 4 && strcmp (argv[1], "items") == 0)
    {
      write_items (g_ascii_strtoull (argv[2], NULL, 10), argv[3]);
      return 0;
    }
  if (argc == 5 && strcmp (argv[1], "padded") == 0)
    {
      write_padded (g_ascii_strtoull (argv[2], NULL, 10),
                    g_ascii_strtoull (argv[3], NULL, 10), argv[4]);
      return 0;
    }
  if (argc == 4 && strcmp (argv[1], "ratio") == 0)
    {
      gchar *uri = uri_of (argv[2]);
      gint   rounds = MAX (atoi (argv[3]), 1);
      gint64 best_load = G_MAXINT64, best_bare = G_MAXINT64;
      guint  items = 0;

      /* Each round parses the file bare and loads it, one right after
       * the other, the two taking turns going first, so that both see
       * the same cache, clock and neighbours.  On a shared machine the
       * CPU time of one parse still swings with what the other cores
       * do; the median of the rounds' ratios is what stays put.
       *
       * A load is judged up to the answer of its first lookup: every
       * help request that reads a locale asks for an ID right after, so
       * work the table defers to that lookup is part of the load.  The
       * ratio of the load alone is shown for information. */
      gdouble *ratios = g_new (gdouble, rounds);
      gdouble *load_ratios = g_new (gdouble, rounds);

      for (gint i = 0; i < rounds; i++)
        {
          gint64 bare = 0, loaded = 0, answered = 0;

          for (gint side = 0; side < 2; side++)
            {
              gint64 start = cpu_time ();

              if ((side + i) % 2 == 0)
                {
                  bare_parse (uri);
                  bare = cpu_time () - start;
                  continue;
                }

              VeskHelpLocale *locale = load (uri);
              loaded = cpu_time () - start;

              if (g_strcmp0 (vesk_help_locale_map (locale, "vesk-item-0"),
                             "items/item-0.html") != 0)
                die ("lookup", NULL);
              answered = cpu_time () - start;

              items = locale->items ? vesk_help_item_table_size (locale->items) : 0;
              vesk_help_locale_free (locale);
            }

          best_bare = MIN (best_bare, bare);
          best_load = MIN (best_load, answered);
          ratios[i] = (gdouble) answered / (gdouble) bare;
          load_ratios[i] = (gdouble) loaded / (gdouble) bare;
        }

      gdouble median = median_of (ratios, rounds);
      gdouble load_median = median_of (load_ratios, rounds);
      g_free (ratios);
      g_free (load_ratios);

      printf ("items %u load %.3f s bare-parse %.3f s ratio %.3f best-ratio %.3f "
              "load-only %.3f\n",
              items, best_load / 1e6, best_bare / 1e6, median,
              (double) best_load / best_bare, load_median);
      g_free (uri);
      return 0;
    }
  if (argc == 3 && strcmp (argv[1], "peak") == 0)
    {
      gchar          *uri = uri_of (argv[2]);
      glong           before = peak_kib ();
      VeskHelpLocale *locale = load (uri);
      glong           after = peak_kib ();

      printf ("items %u peak-before %ld KiB peak-after %ld KiB\n",
              locale->items ? vesk_help_item_table_size (locale->items) : 0,
              before, after);
      vesk_help_locale_free (locale);
      g_free (uri);
      return 0;
    }

  fprintf (stderr, "usage: help-bench items N FILE | padded BYTES N FILE | "
                   "ratio FILE ROUNDS | peak FILE\n");
  return 2;
}

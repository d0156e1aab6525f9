/* The reader of a locale's help index. */
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "help-test-util.h"
#include "veskhelpitem.h"
#include "veskhelpitemtable-private.h"
#include "veskhelplocale.h"

// One index and what reading it must give. The found and absent lists are cut at each ";" and a
// pair at its first "=", so no ID in a row may hold a ";" and no ID in found may hold an "=".
typedef struct
{
  // This also steers test_index: the rows called "empty" and "blank" are recognised by name and
  // must fail with G_MARKUP_ERROR_EMPTY, so renaming them silently drops that check.
  const gchar *name;
  const gchar *xml;
  // Handed to the parse as it is, NULL included. When an xmlns:PREFIX on the root has this value,
  // only IDs written with that prefix count: with xmlns:plug='dom' and domain "dom",
  // plug:id='prefixed' maps and a bare id='plain' does not.
  const gchar *domain;
  // The expected return value. FALSE does not imply an empty found list, since items read before a
  // markup error must stay in the locale.
  gboolean     ok;
  const gchar *found;   /* "ID=REF;..." that must map */
  const gchar *absent;  /* "ID;..." that must not map */
  const gchar *missing; /* the missing page, or NULL */
} IndexCase;

// Later values win for repeated IDs and repeated attributes, but the first usable help-missing
// wins among several. In "malformed-after-items" the start tag of b is complete when the wrong
// closing tag stops the parse, so a and b map, c does not, and the missing page m.html is kept.
static const IndexCase index_cases[] = {
  { "items",
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<!-- a comment -->\n"
    "<vesk-help>\n"
    "  text is ignored\n"
    "  <help-item id='vesk-main' ref='index.html' title='Main' sort='1' parent='top'/>\n"
    "  <help-item id='vesk-layers' ref='layers.html'></help-item>\n"
    "</vesk-help>\n",
    "dom", TRUE, "vesk-main=index.html;vesk-layers=layers.html", "Vesk-main;", NULL },
  { "duplicate-id",
    "<vesk-help><help-item id='a' ref='first.html'/><help-item id='a' ref='second.html'/></vesk-help>",
    "dom", TRUE, "a=second.html", "", NULL },
  { "repeated-attribute",
    "<vesk-help><help-item id='a' ref='one.html' ref='two.html' id='b'/></vesk-help>",
    "dom", TRUE, "b=two.html", "a", NULL },
  { "incomplete-items",
    "<vesk-help><help-item id='noref'/><help-item ref='noid.html'/><help-item id='ok' ref='ok.html'/></vesk-help>",
    "dom", TRUE, "ok=ok.html", "noref;", NULL },
  { "missing-first-ref-wins",
    "<vesk-help><help-missing/><help-missing ref='m1.html'/><help-missing ref='m2.html'/></vesk-help>",
    "dom", TRUE, "", "", "m1.html" },
  { "missing-last-ref-attribute",
    "<vesk-help><help-missing ref='a.html' ref='b.html'/></vesk-help>",
    "dom", TRUE, "", "", "b.html" },
  { "nested-item",
    "<vesk-help><help-item id='outer' ref='outer.html'><help-item id='inner' ref='inner.html'/></help-item>"
    "<help-item id='after' ref='after.html'/></vesk-help>",
    "dom", TRUE, "outer=outer.html;after=after.html", "inner", NULL },
  { "inside-missing",
    "<vesk-help><help-missing ref='m.html'><help-item id='x' ref='x.html'/><help-missing ref='n.html'/></help-missing></vesk-help>",
    "dom", TRUE, "", "x", "m.html" },
  { "unknown-elements",
    "<vesk-help><section><deeper><help-item id='hidden' ref='h.html'/><deeper/></deeper>"
    "<help-missing ref='hidden-missing.html'/></section>"
    "<help-item id='shown' ref='s.html'/></vesk-help>",
    "dom", TRUE, "shown=s.html", "hidden", NULL },
  { "other-root",
    "<manual><help-item id='a' ref='a.html'/><vesk-help><help-item id='b' ref='b.html'/></vesk-help></manual>",
    "dom", TRUE, "", "a;b", NULL },
  { "nested-root",
    "<vesk-help><vesk-help><help-item id='a' ref='a.html'/></vesk-help><help-item id='b' ref='b.html'/></vesk-help>",
    "dom", TRUE, "b=b.html", "a", NULL },
  { "xmlns-matching-domain",
    "<vesk-help xmlns:plug='dom'><help-item id='plain' ref='plain.html'/>"
    "<help-item plug:id='prefixed' ref='prefixed.html'/></vesk-help>",
    "dom", TRUE, "prefixed=prefixed.html", "plain", NULL },
  { "xmlns-other-domain",
    "<vesk-help xmlns:plug='other'><help-item id='plain' ref='plain.html'/>"
    "<help-item plug:id='prefixed' ref='prefixed.html'/></vesk-help>",
    "dom", TRUE, "plain=plain.html", "prefixed", NULL },
  { "xmlns-last-match-wins",
    "<vesk-help xmlns:a='dom' xmlns:b='dom' xmlns:c='else'><help-item a:id='one' ref='1.html'/>"
    "<help-item b:id='two' ref='2.html'/><help-item c:id='three' ref='3.html'/></vesk-help>",
    "dom", TRUE, "two=2.html", "one;three", NULL },
  { "xmlns-plain-namespace",
    "<vesk-help xmlns='dom'><help-item id='a' ref='a.html'/></vesk-help>",
    "dom", TRUE, "a=a.html", "", NULL },
  { "xmlns-empty-prefix",
    "<vesk-help xmlns:='dom'><help-item id='a' ref='a.html'/><help-item :id='b' ref='b.html'/></vesk-help>",
    "dom", TRUE, "b=b.html", "a", NULL },
  { "xmlns-without-domain",
    "<vesk-help xmlns:p=''><help-item id='a' ref='a.html'/></vesk-help>",
    NULL, TRUE, "a=a.html", "", NULL },
  { "entities",
    "<vesk-help><help-item id='a&amp;b' ref='x.html#&lt;y&gt;'/></vesk-help>",
    "dom", TRUE, "a&b=x.html#<y>", "a&amp;b", NULL },
  { "malformed-after-items",
    "<vesk-help><help-item id='a' ref='a.html'/><help-missing ref='m.html'/><help-item id='b' ref='b.html'></vesk-help>"
    "<help-item id='c' ref='c.html'/>",
    "dom", FALSE, "a=a.html;b=b.html", "c", "m.html" },
  { "unclosed",
    "<vesk-help><help-item id='a' ref='a.html'/>",
    "dom", FALSE, "a=a.html", "", NULL },
  { "empty", "", "dom", FALSE, "", "", NULL },
  { "blank", "  \n\t\n", "dom", FALSE, "", "", NULL },
  { "bad-utf8",
    "<vesk-help><help-item id='a' ref='a.html'/><help-item id='\xff\xfe' ref='b.html'/></vesk-help>",
    "dom", FALSE, "a=a.html", "", NULL },
};

// Checks the outcome of a read, successful or not, against its row. Only the listed IDs are looked
// up, so an unexpected extra item goes unnoticed unless the row names it in absent.
static void
check_index (const IndexCase *test,
             VeskHelpLocale  *locale)
{
  gchar **found = g_strsplit (test->found, ";", -1);
  for (gchar **pair = found; *pair; pair++)
    {
      // A separator at the end of a list leaves an empty last piece, which would otherwise be
      // looked up as an ID.
      if (!**pair)
        continue;
      // At most two parts, so that a further "=" stays in the reference. "a&b=x.html#<y>" gives
      // the ID "a&b" and the reference "x.html#<y>".
      gchar **parts = g_strsplit (*pair, "=", 2);
      // g_assert_cmpstr accepts NULL, so an ID that does not map fails the assertion with both
      // values shown. The mapped string is not freed here.
      g_assert_cmpstr (vesk_help_locale_map (locale, parts[0]), ==, parts[1]);
      g_strfreev (parts);
    }
  g_strfreev (found);

  gchar **absent = g_strsplit (test->absent, ";", -1);
  for (gchar **id = absent; *id; id++)
    {
      // "Vesk-main;" splits into "Vesk-main" and "", and only the first is looked up.
      if (**id)
        g_assert_null (vesk_help_locale_map (locale, *id));
    }
  g_strfreev (absent);

  // Two NULLs compare equal here, so a row with a NULL missing page asserts that the locale has
  // none.
  g_assert_cmpstr (locale->missing_ref, ==, test->missing);
}

// Reads the same file into two fresh locales, first with an error out-parameter and then without,
// and holds both to the same row.
static void
test_index (gconstpointer data)
{
  const IndexCase *test = (const IndexCase *) data;

  gchar  *dir = help_test_make_dir ();
  gchar  *uri = help_test_write (dir, "vesk-help.xml", test->xml, -1);
  // The messages name the file by its local path and not by its URI, so the path is needed to
  // build the expected texts.
  gchar  *path = g_filename_from_uri (uri, NULL, NULL);
  GError *error = NULL;

  VeskHelpLocale *locale = vesk_help_locale_new ("de");

  help_test_capture_stderr ();
  gboolean ok = vesk_help_locale_parse (locale, uri, test->domain, NULL, &error);
  // NULL puts GLib's default handler back, so that whatever is printed from here on reaches
  // standard error again. The captured text stays readable in help_test_stderr.
  g_set_printerr_handler (NULL);

  g_assert_cmpint (ok, ==, test->ok);
  g_assert_cmpstr (locale->id, ==, "de");
  // Run before the outcome is looked at, because a failed parse must also have kept what came
  // before the error.
  check_index (test, locale);

  if (ok)
    {
      g_assert_no_error (error);
      g_assert_cmpstr (help_test_stderr->str, ==, "");
    }
  else
    {
      /* Markup errors keep their domain and code and name the file, both
       * in the error and in the line on standard error. */
      g_assert_nonnull (error);
      // The code differs with the kind of bad markup, so only the domain is checked for all
      // failing rows. The code is pinned just for input without any content, be it zero bytes or
      // white space alone.
      g_assert_true (error->domain == G_MARKUP_ERROR);
      if (strcmp (test->name, "empty") == 0 || strcmp (test->name, "blank") == 0)
        g_assert_error (error, G_MARKUP_ERROR, G_MARKUP_ERROR_EMPTY);
      gchar *prefix = g_strdup_printf ("Parse error in '%s':\n", path);
      g_assert_true (g_str_has_prefix (error->message, prefix));
      // The parser's own explanation must follow the prefix; a message that ends after the file
      // name is not enough.
      g_assert_cmpstr (error->message + strlen (prefix), !=, "");

      // Built from the tail of the error message, so the text on standard error must match the one
      // in the GError exactly, with only the part in front differing.
      gchar *line = g_strdup_printf ("help (parsing %s): %s\n", path,
                                     error->message + strlen (prefix));
      g_assert_cmpstr (help_test_stderr->str, ==, line);
      g_free (line);
      g_free (prefix);
    }

  /* Without an error out-parameter the outcome is the same. */
  VeskHelpLocale *again = vesk_help_locale_new ("de");
  // Captured again, since the line on standard error must appear even when the caller does not ask
  // for the error.
  help_test_capture_stderr ();
  g_assert_cmpint (vesk_help_locale_parse (again, uri, test->domain, NULL, NULL),
                   ==, test->ok);
  g_set_printerr_handler (NULL);
  check_index (test, again);
  if (!test->ok)
    g_assert_true (g_str_has_prefix (help_test_stderr->str, "help (parsing "));

  vesk_help_locale_free (again);
  vesk_help_locale_free (locale);
  // Does nothing when the error is still NULL, so rows that succeed and rows that fail share this
  // cleanup.
  g_clear_error (&error);
  help_test_remove_tree (dir);
  g_free (path);
  g_free (uri);
  g_free (dir);
}

// Goes to the item table directly, because vesk_help_locale_map gives only the reference.
// Attributes that are left out must come back as NULL, not as empty strings.
static void
test_item_fields (void)
{
  gchar *dir = help_test_make_dir ();
  gchar *uri = help_test_write (dir, "vesk-help.xml",
                                "<vesk-help><help-item id='a' ref='a.html' "
                                "title='A' sort='2' parent='p'/>"
                                "<help-item id='b' ref='b.html'/></vesk-help>",
                                -1);

  // An empty locale ID is accepted and kept as "", which is checked below.
  VeskHelpLocale *locale = vesk_help_locale_new ("");
  g_assert_true (vesk_help_locale_parse (locale, uri, "dom", NULL, NULL));

  const VeskHelpItem *a = vesk_help_item_table_lookup (locale->items, "a");
  const VeskHelpItem *b = vesk_help_item_table_lookup (locale->items, "b");
  g_assert_nonnull (a);
  g_assert_nonnull (b);
  g_assert_cmpstr (a->title, ==, "A");
  g_assert_cmpstr (a->sort, ==, "2");
  g_assert_cmpstr (a->parent, ==, "p");
  g_assert_null (b->title);
  g_assert_null (b->sort);
  g_assert_null (b->parent);
  g_assert_cmpuint (vesk_help_item_table_size (locale->items), ==, 2);
  g_assert_cmpstr (locale->id, ==, "");

  vesk_help_locale_free (locale);
  help_test_remove_tree (dir);
  g_free (uri);
  g_free (dir);
}

static void
test_reread_empties (void)
{
  gchar *dir = help_test_make_dir ();
  gchar *first = help_test_write (dir, "one/vesk-help.xml",
                                  "<vesk-help><help-item id='a' ref='a.html'/>"
                                  "<help-missing ref='m.html'/></vesk-help>",
                                  -1);
  gchar *second = help_test_write (dir, "two/vesk-help.xml",
                                   "<vesk-help><help-item id='b' ref='b.html'/></vesk-help>", -1);

  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  g_assert_true (vesk_help_locale_parse (locale, first, "dom", NULL, NULL));
  g_assert_cmpstr (vesk_help_locale_map (locale, "a"), ==, "a.html");

  g_assert_true (vesk_help_locale_parse (locale, second, "dom", NULL, NULL));
  g_assert_null (vesk_help_locale_map (locale, "a"));
  g_assert_cmpstr (vesk_help_locale_map (locale, "b"), ==, "b.html");
  g_assert_null (locale->missing_ref);

  /* A failed open empties the locale too. */
  gchar *none = g_strconcat (first, ".none", nullptr);
  g_assert_false (vesk_help_locale_parse (locale, none, "dom", NULL, NULL));
  g_assert_null (locale->items);
  g_assert_cmpstr (locale->id, ==, "de");

  vesk_help_locale_free (locale);
  help_test_remove_tree (dir);
  g_free (none);
  g_free (first);
  g_free (second);
  g_free (dir);
}

static void
test_missing_file (void)
{
  gchar *dir = help_test_make_dir ();
  gchar *path = g_build_filename (dir, "no-such", "vesk-help.xml", nullptr);
  gchar *uri = g_filename_to_uri (path, NULL, NULL);

  for (gint with_progress = 0; with_progress < 2; with_progress++)
    {
      HelpTestRecorder recorder;
      help_test_recorder_init (&recorder);
      GError *error = NULL;

      VeskHelpLocale *locale = vesk_help_locale_new ("de");
      help_test_capture_stderr ();
      g_assert_false (vesk_help_locale_parse (locale, uri, "dom",
                                              with_progress ? recorder.progress : NULL,
                                              &error));
      g_set_printerr_handler (NULL);

      g_assert_error (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
      gchar *prefix = g_strdup_printf ("Could not open '%s' for reading: ", path);
      g_assert_true (g_str_has_prefix (error->message, prefix));
      g_assert_cmpstr (error->message + strlen (prefix), !=, "");
      g_assert_cmpstr (help_test_stderr->str, ==, "");

      gchar *log = with_progress
                   ? g_strdup_printf ("start(Loading index from '%s',1);end;", path)
                   : g_strdup ("");
      g_assert_cmpstr (recorder.log->str, ==, log);

      g_free (log);
      g_free (prefix);
      g_clear_error (&error);
      vesk_help_locale_free (locale);
      help_test_recorder_clear (&recorder);
    }

  help_test_remove_tree (dir);
  g_free (uri);
  g_free (path);
  g_free (dir);
}

/* The read of PATH failed with WHY, reported in the parse message's
 * form both in ERROR and on standard error. */
static void
assert_parse_failure (gboolean      ok,
                      const GError *error,
                      const gchar  *path,
                      const gchar  *why)
{
  g_autofree gchar *message = g_strdup_printf ("Parse error in '%s':\n%s", path, why);
  g_autofree gchar *line = g_strdup_printf ("help (parsing %s): %s\n", path, why);

  g_assert_false (ok);
  g_assert_error (error, G_MARKUP_ERROR, G_MARKUP_ERROR_PARSE);
  g_assert_cmpstr (error->message, ==, message);
  g_assert_cmpstr (help_test_stderr->str, ==, line);
}

/* A valid index of exactly `size` bytes. */
static gchar *
index_of_size (gsize size)
{
  // The padding goes into a comment, so the markup stays valid at whatever length and the index
  // holds just the item a.
  const gchar *head = "<vesk-help><help-item id='a' ref='a.html'/><!-- ";
  const gchar *tail = " --></vesk-help>\n";
  GString     *xml = g_string_new (head);

  // The subtraction is unsigned, and head and tail take 48 and 17 bytes, so size must be at least
  // 65. For 10000 the loop stops at 9983 bytes, which is 9935 times "x", and the tail fills the
  // rest.
  while (xml->len < size - strlen (tail))
    g_string_append_c (xml, 'x');
  g_string_append (xml, tail);
  g_assert_cmpuint (xml->len, ==, size);

  // The caller owns the returned text and releases it with g_free.
  return g_string_free (xml, FALSE);
}

// Pins the exact sequence of progress calls for a regular file, whose size is known, so each value
// is the share of the bytes read so far.
static void
test_progress_known_size (void)
{
  gchar *dir = help_test_make_dir ();
  gchar *xml = index_of_size (10000);
  gchar *uri = help_test_write (dir, "vesk-help.xml", xml, -1);
  gchar *path = g_filename_from_uri (uri, NULL, NULL);

  HelpTestRecorder recorder;
  help_test_recorder_init (&recorder);

  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  g_assert_true (vesk_help_locale_parse (locale, uri, "dom", recorder.progress, NULL));
  g_assert_cmpstr (vesk_help_locale_map (locale, "a"), ==, "a.html");

  // The index is read in chunks of 4096 bytes: 4096 / 10000 is 0.4096, 8192 / 10000 is 0.8192, and
  // the last 1808 bytes bring it to 1. Another chunk size changes this log.
  gchar *log = g_strdup_printf ("start(Loading index from '%s',1);"
                                "value(0.4096);value(0.8192);value(1);end;",
                                path);
  g_assert_cmpstr (recorder.log->str, ==, log);

  /* The same record serves the next read. */
  g_string_truncate (recorder.log, 0);
  g_assert_true (vesk_help_locale_parse (locale, uri, "dom", recorder.progress, NULL));
  g_assert_cmpstr (recorder.log->str, ==, log);

  g_free (log);
  vesk_help_locale_free (locale);
  help_test_recorder_clear (&recorder);
  help_test_remove_tree (dir);
  g_free (path);
  g_free (uri);
  g_free (xml);
  g_free (dir);
}

// What the writing thread needs. It lives on the stack of the test, which must therefore join the
// thread before it returns or frees either string.
typedef struct
{
  gchar       *path;
  const gchar *data;
} FifoWriter;

// Thread function that feeds the whole text into the pipe and then closes it.
static gpointer
write_fifo (gpointer user_data)
{
  FifoWriter *writer = (FifoWriter *) user_data;
  // Opening a pipe for writing blocks until somebody opens it for reading, which is why this
  // cannot run in the thread that parses.
  gint        fd = open (writer->path, O_WRONLY);
  gsize       length = strlen (writer->data);
  gsize       done = 0;

  g_assert_cmpint (fd, >=, 0);
  while (done < length)
    {
      // A write may take fewer bytes than offered, so the rest is offered again from where it
      // stopped.
      gssize n = write (fd, writer->data + done, length - done);
      // A signal that arrives before anything was written is no failure; the same bytes are tried
      // again.
      if (n < 0 && errno == EINTR)
        continue;
      g_assert_cmpint (n, >, 0);
      done += n;
    }
  // Closing the only writing end is what gives the reader its end of file; without it the parse
  // would go on waiting for more.
  close (fd);
  return NULL;
}

static void
test_progress_unknown_size (void)
{
  /* A pipe has no size, so every chunk is a pulse. */
  gchar     *dir = help_test_make_dir ();
  gchar     *xml = index_of_size (10000);
  FifoWriter writer = { g_build_filename (dir, "vesk-help.xml", nullptr), xml };
  g_assert_cmpint (mkfifo (writer.path, 0600), ==, 0);
  gchar *uri = g_filename_to_uri (writer.path, NULL, NULL);

  HelpTestRecorder recorder;
  help_test_recorder_init (&recorder);

  GThread        *thread = g_thread_new ("fifo-writer", write_fifo, &writer);
  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  g_assert_true (vesk_help_locale_parse (locale, uri, "dom", recorder.progress, NULL));
  g_thread_join (thread);
  g_assert_cmpstr (vesk_help_locale_map (locale, "a"), ==, "a.html");

  /* At most 4096 bytes per chunk: at least three pulses, nothing else. */
  gchar *start = g_strdup_printf ("start(Loading index from '%s',1);", writer.path);
  g_assert_true (g_str_has_prefix (recorder.log->str, start));
  gchar **calls = g_strsplit (recorder.log->str + strlen (start), ";", -1);
  guint   n = g_strv_length (calls);
  g_assert_cmpuint (n, >=, 5); /* three pulses, the end, the empty tail */
  for (guint i = 0; i + 2 < n; i++)
    g_assert_cmpstr (calls[i], ==, "value(-1)");
  g_assert_cmpstr (calls[n - 2], ==, "end");
  g_assert_cmpstr (calls[n - 1], ==, "");

  g_strfreev (calls);
  g_free (start);
  vesk_help_locale_free (locale);
  help_test_recorder_clear (&recorder);
  help_test_remove_tree (dir);
  g_free (uri);
  g_free (writer.path);
  g_free (xml);
  g_free (dir);
}

static void
test_progress_failed_parse (void)
{
  gchar *dir = help_test_make_dir ();
  // Ends inside a tag, so the input is incomplete. Its 16 bytes fit in one chunk, hence a single
  // value of 1.
  gchar *uri = help_test_write (dir, "vesk-help.xml", "<vesk-help><oops", -1);

  HelpTestRecorder recorder;
  help_test_recorder_init (&recorder);

  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  help_test_capture_stderr ();
  g_assert_false (vesk_help_locale_parse (locale, uri, "dom", recorder.progress, NULL));
  g_set_printerr_handler (NULL);

  /* One chunk of the whole size, then the finish although the parse
   * failed. */
  g_assert_true (g_str_has_suffix (recorder.log->str, ",1);value(1);end;"));
  g_assert_cmpint (recorder.ends, ==, 1);

  vesk_help_locale_free (locale);
  help_test_recorder_clear (&recorder);
  help_test_remove_tree (dir);
  g_free (uri);
  g_free (dir);
}

// A cancel during the progress start must stop the read at the open: the error is
// G_IO_ERROR_CANCELLED with the "Could not open" prefix, and no item gets in.
static void
test_cancelled (void)
{
  gchar *dir = help_test_make_dir ();
  gchar *uri = help_test_write (dir, "vesk-help.xml",
                                "<vesk-help><help-item id='a' ref='a.html'/></vesk-help>", -1);

  HelpTestRecorder recorder;
  help_test_recorder_init (&recorder);
  // Must be set before the parse, which calls the recorder's start first.
  recorder.cancel_on_start = TRUE;
  GError *error = NULL;

  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  g_assert_false (vesk_help_locale_parse (locale, uri, "dom", recorder.progress, &error));
  g_assert_error (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_assert_true (g_str_has_prefix (error->message, "Could not open '"));
  // The lookup must also cope with a locale whose open failed and which therefore has no item
  // table.
  g_assert_null (vesk_help_locale_map (locale, "a"));
  // The end is reported exactly once, for a cancelled read as for a completed one.
  g_assert_cmpint (recorder.ends, ==, 1);

  g_clear_error (&error);
  vesk_help_locale_free (locale);
  help_test_recorder_clear (&recorder);
  help_test_remove_tree (dir);
  g_free (uri);
  g_free (dir);
}

// This and the call_ functions after it each break one precondition, with the other arguments
// valid so that no other check can trip first. Those that get a return value check it too.
static void
call_free (void)
{
  vesk_help_locale_free (NULL);
}

static void
call_map_locale (void)
{
  g_assert_null (vesk_help_locale_map (NULL, "x"));
}

static void
call_map_id (void)
{
  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  g_assert_null (vesk_help_locale_map (locale, NULL));
  vesk_help_locale_free (locale);
}

static void
call_parse_locale (void)
{
  g_assert_false (vesk_help_locale_parse (NULL, "file:///x", "d", NULL, NULL));
}

static void
call_parse_uri (void)
{
  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  g_assert_false (vesk_help_locale_parse (locale, NULL, "d", NULL, NULL));
  vesk_help_locale_free (locale);
}

// An error that is already set must be refused and left as it was: the message is still "set"
// afterwards, and the caller still owns and frees it.
static void
call_parse_error (void)
{
  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  GError         *error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_FAILED, "set");
  g_assert_false (vesk_help_locale_parse (locale, "file:///x", "d", NULL, &error));
  g_assert_cmpstr (error->message, ==, "set");
  g_error_free (error);
  vesk_help_locale_free (locale);
}

// The third string is the message that g_return_if_fail and its kin log, with the function's name
// and the condition as written in the source. Renaming a parameter or rewording a check there
// means changing the row here.
static const PreconditionCase precondition_cases[] = {
  { "free", call_free, "vesk_help_locale_free: assertion 'locale != NULL' failed" },
  { "map-locale", call_map_locale, "vesk_help_locale_map: assertion 'locale != NULL' failed" },
  { "map-help-id", call_map_id, "vesk_help_locale_map: assertion 'help_id != NULL' failed" },
  { "parse-locale", call_parse_locale, "vesk_help_locale_parse: assertion 'locale != NULL' failed" },
  { "parse-uri", call_parse_uri, "vesk_help_locale_parse: assertion 'uri != NULL' failed" },
  { "parse-error", call_parse_error, "vesk_help_locale_parse: assertion 'error == NULL || *error == NULL' failed" },
};

/* Values of the attributes that count may be 4096 bytes long; an element
 * with a longer one is ignored with a line on standard error. */
typedef struct
{
  const gchar *name;
  // Placed inside the root element by test_long_value, so rows hold only the elements themselves.
  const gchar *xml; /* LONG stands for a value of `length` bytes */
  gsize        length;
  // A reference of LONG is replaced as a whole by the long value; other references are compared
  // literally.
  const gchar *found;   /* "ID=REF" that must map, or "" */
  const gchar *absent;  /* an ID that must not map, or NULL */
  const gchar *missing; /* the missing page */
  // Without the ending "; the element is ignored", which the test adds. NULL means that nothing
  // may be printed.
  const gchar *line;    /* the line on standard error, after the prefix */
} LongValueCase;

// The limit is inclusive: 4096 bytes pass and 4097 do not. One overlong value costs the whole
// element, so in "title-over-limit" the ID a does not map although its id and ref are short.
static const LongValueCase long_value_cases[] = {
  { "ref-at-limit", "<help-item id='a' ref='LONG'/>", 4096, "a=LONG", NULL, NULL, NULL },
  { "ref-over-limit", "<help-item id='a' ref='LONG'/><help-item id='b' ref='b.html'/>", 4097,
    "b=b.html", "a", NULL, "the value of 'ref' in <help-item> is longer than 4096 bytes" },
  { "id-over-limit", "<help-item id='LONG' ref='a.html'/>", 4097, "", "LONG", NULL,
    "the value of 'id' in <help-item> is longer than 4096 bytes" },
  { "title-over-limit", "<help-item id='a' ref='a.html' title='LONG'/>", 100000, "", "a", NULL,
    "the value of 'title' in <help-item> is longer than 4096 bytes" },
  { "parent-over-limit", "<help-item id='a' ref='a.html' parent='LONG'/>", 4097, "", "a", NULL,
    "the value of 'parent' in <help-item> is longer than 4096 bytes" },
  /* An attribute that does not count may be as long as it likes. */
  { "other-attribute", "<help-item id='a' ref='a.html' note='LONG'/>", 100000, "a=a.html", NULL,
    NULL, NULL },
  /* The ignored element leaves the missing page to the next one. */
  { "missing-over-limit", "<help-missing ref='LONG'/><help-missing ref='m.html'/>", 4097, "",
    NULL, "m.html", "the value of 'ref' in <help-missing> is longer than 4096 bytes" },
};

static void
test_long_value (gconstpointer data)
{
  const LongValueCase *test = (const LongValueCase *) data;

  gchar   *value = g_strnfill (test->length, 'v');
  GString *body = g_string_new (test->xml);
  // A limit of 0 replaces each occurrence of LONG.
  g_string_replace (body, "LONG", value, 0);
  gchar  *xml = g_strdup_printf ("<vesk-help>%s</vesk-help>", body->str);
  gchar  *dir = help_test_make_dir ();
  gchar  *uri = help_test_write (dir, "vesk-help.xml", xml, -1);
  gchar  *path = g_filename_from_uri (uri, NULL, NULL);
  GError *error = NULL;

  help_test_capture_stderr ();
  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  // An overlong value is no parse failure: the call succeeds without an error, and the line on
  // standard error is the only sign of it.
  g_assert_true (vesk_help_locale_parse (locale, uri, "dom", NULL, &error));
  g_assert_no_error (error);
  g_set_printerr_handler (NULL);

  if (*test->found)
    {
      gchar      **pair = g_strsplit (test->found, "=", 2);
      const gchar *ref = strcmp (pair[1], "LONG") == 0 ? value : pair[1];
      g_assert_cmpstr (vesk_help_locale_map (locale, pair[0]), ==, ref);
      g_strfreev (pair);
    }
  if (test->absent)
    g_assert_null (vesk_help_locale_map (locale,
                                         strcmp (test->absent, "LONG") == 0
                                           ? value
                                           : test->absent));
  g_assert_cmpstr (locale->missing_ref, ==, test->missing);

  if (test->line)
    {
      gchar *line = g_strdup_printf ("help (parsing %s): %s; the element is ignored\n",
                                     path, test->line);
      g_assert_cmpstr (help_test_stderr->str, ==, line);
      g_free (line);
    }
  else
    {
      g_assert_cmpstr (help_test_stderr->str, ==, "");
    }

  vesk_help_locale_free (locale);
  help_test_remove_tree (dir);
  g_free (path);
  g_free (uri);
  g_free (dir);
  g_free (xml);
  g_string_free (body, TRUE);
  g_free (value);
}

/* The read stops at the byte bound (cut here for the test), failing like
 * a markup error and keeping what came before. */
static void
test_size_bound (void)
{
  gchar *dir = help_test_make_dir ();
  g_setenv ("HELP_TEST_MAX_INDEX_BYTES", "10000", TRUE);

  for (gsize size = 9999; size <= 10001; size++)
    {
      gchar  *xml = index_of_size (size);
      gchar  *uri = help_test_write (dir, "vesk-help.xml", xml, -1);
      gchar  *path = g_filename_from_uri (uri, NULL, NULL);
      GError *error = NULL;

      help_test_capture_stderr ();
      VeskHelpLocale *locale = vesk_help_locale_new ("de");
      gboolean        ok = vesk_help_locale_parse (locale, uri, "dom", NULL, &error);
      g_set_printerr_handler (NULL);
      g_assert_cmpstr (vesk_help_locale_map (locale, "a"), ==, "a.html");

      if (size <= 10000)
        {
          g_assert_true (ok);
          g_assert_no_error (error);
          g_assert_cmpstr (help_test_stderr->str, ==, "");
        }
      else
        {
          assert_parse_failure (ok, error, path,
                                "The index is longer than 10000 bytes; the rest of it was not read");
        }

      g_clear_error (&error);
      vesk_help_locale_free (locale);
      g_free (path);
      g_free (uri);
      g_free (xml);
    }

  g_unsetenv ("HELP_TEST_MAX_INDEX_BYTES");
  help_test_remove_tree (dir);
  g_free (dir);
}

// Shared with the writing thread, so it must outlive the join, as must the path.
typedef struct
{
  gchar *path;
} EndlessWriter;

/* Valid markup without end, until the reader closes the pipe. */
static gpointer
write_endless (gpointer user_data)
{
  EndlessWriter *writer = (EndlessWriter *) user_data;
  gint           fd = open (writer->path, O_WRONLY);
  const gchar   *head = "<vesk-help><help-item id='a' ref='a.html'/>";
  // Complete elements that the reader skips as unknown, so however many are written, the byte
  // bound is what ends the read and not a markup error.
  const gchar   *pad = "<section><para>more</para></section>\n";

  g_assert_cmpint (fd, >=, 0);
  // Once the reader has closed the pipe, write fails with EPIPE and returns -1, which ends the
  // loop. This relies on SIGPIPE being ignored.
  if (write (fd, head, strlen (head)) > 0)
    while (write (fd, pad, strlen (pad)) > 0)
      ;
  close (fd);
  return NULL;
}

static void
test_endless_pipe (void)
{
  signal (SIGPIPE, SIG_IGN);

  gchar        *dir = help_test_make_dir ();
  EndlessWriter writer = { g_build_filename (dir, "vesk-help.xml", nullptr) };
  g_assert_cmpint (mkfifo (writer.path, 0600), ==, 0);
  gchar  *uri = g_filename_to_uri (writer.path, NULL, NULL);
  GError *error = NULL;

  g_setenv ("HELP_TEST_MAX_INDEX_BYTES", "1000000", TRUE);
  help_test_capture_stderr ();
  GThread        *thread = g_thread_new ("endless-writer", write_endless, &writer);
  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  g_assert_false (vesk_help_locale_parse (locale, uri, "dom", NULL, &error));
  g_thread_join (thread);
  g_set_printerr_handler (NULL);
  g_unsetenv ("HELP_TEST_MAX_INDEX_BYTES");

  g_assert_error (error, G_MARKUP_ERROR, G_MARKUP_ERROR_PARSE);
  g_assert_true (g_str_has_suffix (error->message, "The index is longer than 1000000 bytes; "
                                                   "the rest of it was not read"));
  g_assert_cmpstr (vesk_help_locale_map (locale, "a"), ==, "a.html");

  g_clear_error (&error);
  vesk_help_locale_free (locale);
  help_test_remove_tree (dir);
  g_free (uri);
  g_free (writer.path);
  g_free (dir);
}

/* The inverse of an odd number modulo 2^64. */
static guint64
inverse64 (guint64 a)
{
  guint64 x = a;

  for (int i = 0; i < 6; i++)
    x *= 2 - a * x;
  return x;
}

/* n distinct eight-byte IDs that the table's fast hash files under one
 * hash, as a hostile server would make them: its steps undone from the
 * hash back to the ID, over the low half that the hash drops, keeping
 * the IDs whose bytes are printable and need no escape. */
static GPtrArray *
colliding_ids (guint n)
{
  const guint64 k = G_GUINT64_CONSTANT (0x9e3779b97f4a7c15);
  const guint64 mix = G_GUINT64_CONSTANT (0xbf58476d1ce4e5b9);
  const guint64 k_inverse = inverse64 (k), mix_inverse = inverse64 (mix);
  const guint64 target = G_GUINT64_CONSTANT (0x5eed) << 32;
  GPtrArray    *ids = g_ptr_array_new_with_free_func (g_free);

  for (guint64 low = 0; ids->len < n; low++)
    {
      guint64 h = target | low;

      h ^= (h >> 31) ^ (h >> 62);
      h *= mix_inverse;
      h ^= h >> 32;
      h *= k_inverse;

      guint64 word = h ^ (9 * k);
      gchar   id[9];
      gsize   i;

      memcpy (id, &word, 8);
      for (i = 0; i < 8; i++)
        if (id[i] < '!' || id[i] > '~' || strchr ("\"&'<>", id[i]))
          break;
      if (i < 8)
        continue;

      id[8] = '\0';
      g_assert_cmpuint (_vesk_help_item_table_hash (id), ==, target >> 32);
      g_ptr_array_add (ids, g_strdup (id));
    }

  return ids;
}

/* 40,000 IDs of one fast hash (1 MB of index) cost about what ordinary
 * IDs do: the table switches to its keyed hash once and compares each ID
 * with another only when it is looked up; every ID finds its own page. */
static void
test_hostile_same_hash (void)
{
  const guint n = 40000;
  g_autoptr (GPtrArray) ids = colliding_ids (n);
  g_autoptr (GString) xml = g_string_new ("<vesk-help>\n");

  for (guint i = 0; i < n; i++)
    g_string_append_printf (xml, "<help-item id=\"%s\" ref=\"p/%u.html\"/>\n",
                            static_cast<const gchar *> (ids->pdata[i]), i);
  g_string_append (xml, "</vesk-help>\n");

  gchar  *dir = help_test_make_dir ();
  gchar  *uri = help_test_write (dir, "vesk-help.xml", xml->str, xml->len);
  GError *error = NULL;
  GTimer *timer = g_timer_new ();

  VeskHelpLocale *locale = vesk_help_locale_new ("en");
  g_assert_true (vesk_help_locale_parse (locale, uri, "dom", NULL, &error));
  g_assert_no_error (error);

  for (guint i = 0; i < n; i++)
    {
      g_autofree gchar *want = g_strdup_printf ("p/%u.html", i);

      g_assert_cmpstr (vesk_help_locale_map (locale, static_cast<const gchar *> (ids->pdata[i])),
                       ==, want);
    }
  g_test_message ("%u colliding IDs: loaded and looked up in %.3f s", n,
                  g_timer_elapsed (timer, NULL));

  g_assert_true (_vesk_help_item_table_is_keyed (locale->items));
  /* One comparison per lookup, and a few before the switch. */
  g_assert_cmpuint (_vesk_help_item_table_n_compares (locale->items), <=, n + 64);
  g_assert_null (vesk_help_locale_map (locale, "absent"));

  g_timer_destroy (timer);
  vesk_help_locale_free (locale);
  help_test_remove_tree (dir);
  g_free (uri);
  g_free (dir);
}

typedef struct
{
  const gchar *path;
  guint        depth; /* of unknown elements inside the root */
  gboolean     ok;
} NestingCase;

/* The root and 255 elements in it are the deepest an index may go. */
static const NestingCase nesting_cases[] = {
  { "deepest-allowed", 255, TRUE },
  { "one-too-deep", 256, FALSE },
};

static gchar *
nested_index (guint depth)
{
  GString *xml = g_string_new ("<vesk-help><help-item id='before' ref='before.html'/>\n");

  for (guint i = 0; i < depth; i++)
    g_string_append (xml, "<a>");
  for (guint i = 0; i < depth; i++)
    g_string_append (xml, "</a>");
  g_string_append (xml, "<help-item id='after' ref='after.html'/></vesk-help>");
  return g_string_free (xml, FALSE);
}

/* Past the depth bound the read fails with a parse error in the markup
 * parser's form, naming the line and character of the element, and
 * keeps what came before. */
static void
test_nesting (gconstpointer data)
{
  auto    row = static_cast<const NestingCase *> (data);
  gchar  *dir = help_test_make_dir ();
  gchar  *xml = nested_index (row->depth);
  gchar  *uri = help_test_write (dir, "vesk-help.xml", xml, -1);
  gchar  *path = g_filename_from_uri (uri, NULL, NULL);
  GError *error = NULL;

  help_test_capture_stderr ();
  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  gboolean        ok = vesk_help_locale_parse (locale, uri, "dom", NULL, &error);
  g_set_printerr_handler (NULL);

  g_assert_cmpstr (vesk_help_locale_map (locale, "before"), ==, "before.html");
  if (row->ok)
    {
      g_assert_true (ok);
      g_assert_no_error (error);
      g_assert_cmpstr (vesk_help_locale_map (locale, "after"), ==, "after.html");
      g_assert_cmpstr (help_test_stderr->str, ==, "");
    }
  else
    {
      /* Line 2 holds the <a>s; the parser places the 256th just past its
       * end, at character 3 * 256 + 2. */
      assert_parse_failure (ok, error, path,
                            "Error on line 2 char 770: Elements are nested more than 256 levels deep");
      g_assert_null (vesk_help_locale_map (locale, "after"));
    }

  vesk_help_locale_free (locale);
  help_test_remove_tree (dir);
  g_free (path);
  g_free (uri);
  g_free (xml);
  g_free (dir);
}

static glong
peak_kib (void)
{
  struct rusage usage;

  g_assert_cmpint (getrusage (RUSAGE_SELF, &usage), ==, 0);
  return usage.ru_maxrss;
}

/* An index of 3 million nested elements (20 MB) fails at the bound
 * within its first chunks, holding next to nothing: in a process of its
 * own, so that the peak is this read's. */
static void
test_nesting_flood (void)
{
  if (!g_test_subprocess ())
    {
      g_test_trap_subprocess (NULL, 0, G_TEST_SUBPROCESS_INHERIT_STDERR);
      g_test_trap_assert_passed ();
      return;
    }

  gchar *dir = help_test_make_dir ();
  gchar *path = g_build_filename (dir, "vesk-help.xml", nullptr);
  FILE  *out = fopen (path, "w");

  g_assert_nonnull (out);
  fputs ("<vesk-help>", out);
  for (guint i = 0; i < 3000000; i++)
    fputs ("<x>\n", out);
  g_assert_cmpint (fclose (out), ==, 0);

  gchar  *uri = g_filename_to_uri (path, NULL, NULL);
  GError *error = NULL;
  glong   before = peak_kib ();

  help_test_capture_stderr ();
  VeskHelpLocale *locale = vesk_help_locale_new ("de");
  g_assert_false (vesk_help_locale_parse (locale, uri, "dom", NULL, &error));
  g_set_printerr_handler (NULL);
  g_assert_error (error, G_MARKUP_ERROR, G_MARKUP_ERROR_PARSE);
  g_assert_true (g_str_has_suffix (error->message,
                                   "Elements are nested more than 256 levels deep"));

  glong grown = peak_kib () - before;

  g_test_message ("peak grew by %ld KiB", grown);
  g_assert_cmpint (grown, <, 8 * 1024);

  g_clear_error (&error);
  vesk_help_locale_free (locale);
  help_test_remove_tree (dir);
  g_free (uri);
  g_free (path);
  g_free (dir);
}

int
main (int    argc,
      char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  help_test_add_cases ("/help/locale/parse", index_cases, test_index);
  g_test_add_func ("/help/locale/parse/item-fields", test_item_fields);
  g_test_add_func ("/help/locale/parse/reread-empties", test_reread_empties);
  g_test_add_func ("/help/locale/parse/missing-file", test_missing_file);
  g_test_add_func ("/help/locale/parse/cancelled", test_cancelled);
  help_test_add_cases ("/help/locale/parse/long-value", long_value_cases,
                       test_long_value);
  g_test_add_func ("/help/locale/parse/size-bound", test_size_bound);
  g_test_add_func ("/help/locale/parse/endless-pipe", test_endless_pipe);
  g_test_add_func ("/help/locale/hostile/same-hash", test_hostile_same_hash);
  vesk_test_add_cases ("/help/locale/hostile/nesting", nesting_cases, test_nesting);
  g_test_add_func ("/help/locale/hostile/nesting-flood", test_nesting_flood);
  g_test_add_func ("/help/locale/progress/known-size", test_progress_known_size);
  g_test_add_func ("/help/locale/progress/unknown-size", test_progress_unknown_size);
  g_test_add_func ("/help/locale/progress/failed-parse", test_progress_failed_parse);

  help_test_add_cases ("/help/locale/precondition", precondition_cases,
                       help_test_precondition);

  return g_test_run ();
}

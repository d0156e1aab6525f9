/* Tests of the stack-trace reader: the cut at each bound, and files that
 * are empty, missing, huge, endless or fed by a writer that stalls. */
#include "config.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include "vesktrace.h"

#include "vesk-test-cases.h"

#define FFFD "\357\277\275"
/* GLib puts a no-break space between a size and its unit. */
#define NBSP "\302\240"

/* ---- the cut, on bytes in memory ---- */

typedef struct
{
  const gchar       *path;
  const gchar       *data;
  gssize             length; /* -1: up to the zero byte */
  gboolean           more;
  gsize              max_bytes;
  guint              max_lines;
  gsize              max_line_length;
  const gchar       *expected;
  gsize              consumed;
  VeskTraceCutReason reason;
  gboolean           at_line_start;
} CutCase;

#define NONE   VESK_TRACE_CUT_NONE
#define BYTES  VESK_TRACE_CUT_BYTES
#define LINES  VESK_TRACE_CUT_LINES
#define LENGTH VESK_TRACE_CUT_LINE_LENGTH

static const CutCase cut_cases[] = {
  { "fits", "ab\ncd\n", -1, FALSE, 64, 10, 10, "ab\ncd\n", 6, NONE, TRUE },
  { "fits-no-final-break", "ab\ncd", -1, FALSE, 64, 10, 10, "ab\ncd", 5, NONE, FALSE },
  { "empty", "", 0, FALSE, 64, 10, 10, "", 0, NONE, TRUE },

  /* Bytes: the cut falls after the last line that fits. */
  { "bytes/exact", "abc\ndef\n", -1, FALSE, 8, 10, 10, "abc\ndef\n", 8, NONE, TRUE },
  { "bytes/after-last-line", "abc\ndef\nghi\n", -1, FALSE, 8, 10, 10,
    "abc\ndef\n", 8, BYTES, TRUE },
  { "bytes/mid-line", "abc\ndefgh\n", -1, FALSE, 8, 10, 10, "abc\n", 4, BYTES, TRUE },
  { "bytes/more-at-break", "abc\ndef\n", -1, TRUE, 8, 10, 10, "abc\ndef\n", 8, BYTES, TRUE },
  { "bytes/more-mid-line", "abc\ndefg", -1, TRUE, 8, 10, 10, "abc\n", 4, BYTES, TRUE },
  { "bytes/one-line", "abcdefghij", -1, FALSE, 8, 10, 100, "abcdefgh", 8, BYTES, FALSE },
  { "bytes/one-line-more", "abcdefgh", -1, TRUE, 8, 10, 100, "abcdefgh", 8, BYTES, FALSE },
  /* Never inside a character: the two bytes of é do not fit. */
  { "bytes/utf8-boundary", "abcdefg\303\251x", -1, FALSE, 8, 10, 100, "abcdefg", 7,
    BYTES, FALSE },
  /* A replaced byte takes the three bytes of U+FFFD. */
  { "bytes/replacement", "\377\377\377", -1, FALSE, 6, 10, 100, FFFD FFFD, 2, BYTES, FALSE },

  /* Lines, counted as the text view counts them. */
  { "lines/exact", "a\nb\nc\n", -1, FALSE, 64, 3, 10, "a\nb\nc\n", 6, NONE, TRUE },
  { "lines/exact-no-final-break", "a\nb\nc", -1, FALSE, 64, 3, 10, "a\nb\nc", 5, NONE,
    FALSE },
  { "lines/one-more", "a\nb\nc\nd", -1, FALSE, 64, 3, 10, "a\nb\nc\n", 6, LINES, TRUE },
  { "lines/more-follows", "a\nb\nc\n", -1, TRUE, 64, 3, 10, "a\nb\nc\n", 6, LINES, TRUE },
  { "lines/carriage-returns", "a\rb\rc\rd\r", -1, FALSE, 64, 3, 10, "a\rb\rc\r", 6, LINES,
    TRUE },
  { "lines/crlf-is-one", "a\r\nb\r\nc\r\nd", -1, FALSE, 64, 3, 10, "a\r\nb\r\nc\r\n", 9,
    LINES, TRUE },
  { "lines/vt-ff", "a\vb\fc\nd", -1, FALSE, 64, 3, 10, "a\vb\fc\n", 6, LINES, TRUE },
  { "lines/unicode-separators", "a\342\200\250b\342\200\251c\302\205d", -1, FALSE, 64, 3, 10,
    "a\342\200\250b\342\200\251c\302\205", 11, LINES, TRUE },
  { "lines/only-breaks", "\n\n\n\n\n", -1, FALSE, 64, 3, 10, "\n\n\n", 3, LINES, TRUE },

  /* One line's length, in the bytes of the text; the break is not part. */
  { "line-length/exact", "abcd\nefgh", -1, FALSE, 64, 10, 4, "abcd\nefgh", 9, NONE, FALSE },
  { "line-length/cut", "abcdefg\nxy", -1, FALSE, 64, 10, 4, "abcd", 4, LENGTH, FALSE },
  { "line-length/second-line", "ab\ncdefgh\n", -1, FALSE, 64, 10, 4, "ab\ncdef", 7, LENGTH,
    FALSE },
  { "line-length/utf8-boundary", "ab\342\202\254d", -1, FALSE, 64, 10, 4, "ab", 2, LENGTH,
    FALSE },
  /* A tab is as wide as eight characters. */
  { "line-length/tabs-count-eight", "a\t\tb", -1, FALSE, 64, 10, 16, "a\t", 2, LENGTH, FALSE },
  { "line-length/tabs-fit", "\t\tb\n\t\t", -1, FALSE, 64, 10, 17, "\t\tb\n\t\t", 6, NONE,
    FALSE },
  { "line-length/replacement", "a\377\377", -1, FALSE, 64, 10, 4, "a" FFFD, 2, LENGTH, FALSE },

  /* Invalid and zero bytes, one U+FFFD each, as g_utf8_make_valid() does. */
  { "invalid/bytes", "a\377b\303(\n", -1, FALSE, 64, 10, 10, "a" FFFD "b" FFFD "(\n", 6, NONE,
    TRUE },
  { "invalid/zero-bytes", "a\0b\0", 4, FALSE, 64, 10, 10, "a" FFFD "b" FFFD, 4, NONE, FALSE },
  { "invalid/truncated-at-end", "ab\342\202", -1, FALSE, 64, 10, 10, "ab" FFFD FFFD, 4, NONE,
    FALSE },
  { "invalid/surrogate", "\355\240\200", -1, FALSE, 64, 10, 10, FFFD FFFD FFFD, 3, NONE,
    FALSE },
  { "invalid/overlong", "\300\257", -1, FALSE, 64, 10, 10, FFFD FFFD, 2, NONE, FALSE },
  { "valid/kept", "caf\303\251 \344\270\255\t\360\237\220\220\n", -1, FALSE, 64, 10, 30,
    "caf\303\251 \344\270\255\t\360\237\220\220\n", 15, NONE, TRUE },

  /* Direction controls stand as their code point, counted as shown:
   * eight bytes for the three of U+202E. */
  { "bidi/shown", "a\u202Eb\u2069\u061C\n", -1, FALSE, 64, 10, 64,
    "a<U+202E>b<U+2069><U+061C>\n", 11, NONE, TRUE },
  { "bidi/line-length", "a\u202E\u202Eb", -1, FALSE, 64, 10, 16, "a<U+202E>", 4, LENGTH,
    FALSE },
  { "bidi/bytes", "ab\u202E", -1, FALSE, 9, 10, 64, "ab", 2, BYTES, FALSE },
};

static void
test_cut (gconstpointer data)
{
  const CutCase     *c = (const CutCase *) data;
  VeskTraceLimits    limits = { c->max_bytes, c->max_lines, c->max_line_length, 1000, 1000 };
  gsize              length = c->length < 0 ? strlen (c->data) : (gsize) c->length;
  gsize              consumed = 12345;
  VeskTraceCutReason reason;
  gboolean           at_line_start;
  g_autofree gchar  *text = _vesk_trace_cut (c->data, length, c->more, &limits,
                                             &consumed, &reason, &at_line_start);

  g_assert_cmpstr (text, ==, c->expected);
  g_assert_true (g_utf8_validate (text, -1, NULL));
  g_assert_cmpuint (consumed, ==, c->consumed);
  g_assert_cmpint (reason, ==, c->reason);
  g_assert_cmpint (at_line_start, ==, c->at_line_start);
  g_assert_cmpuint (strlen (text), <=, c->max_bytes);
}

/* ---- files ---- */

static gchar *tmp_dir;

static gchar *
tmp_path (const gchar *name)
{
  return g_build_filename (tmp_dir, name, nullptr);
}

static gchar *
write_file (const gchar *name,
            const gchar *contents,
            gssize       length)
{
  gchar *path = tmp_path (name);

  g_assert_true (g_file_set_contents (path, contents, length, NULL));
  return path;
}

static const VeskTraceLimits small_limits = { 64, 4, 16, 200, 60000 };

typedef struct
{
  const gchar *path;
  const gchar *contents;
  gssize       length; /* -1: up to the zero byte */
  const gchar *expected;
} FileCase;

static const FileCase file_cases[] = {
  { "whole", "#0 main ()\n#1 start ()\n", -1, "#0 main ()\n#1 start ()\n" },
  { "lines", "#0 a\n#1 b\n#2 c\n#3 d\n#4 e\n#5 f\n", -1,
    "#0 a\n#1 b\n#2 c\n#3 d\n"
    "[Stack trace cut here: it has more than 4 lines; 10 bytes of the file left out.]" },
  { "line-length", "#0 a very long frame\n#1 b\n", -1,
    "#0 a very long f\n"
    "[Stack trace cut here: a line is longer than 16 bytes; 10 bytes of the file left out.]" },
  { "bytes", "0123456789abcdef\n0123456789abcdef\n0123456789abcdef\n0123456789abcdef\n", -1,
    "0123456789abcdef\n0123456789abcdef\n0123456789abcdef\n"
    "[Stack trace cut here: it is larger than 64 bytes; 17 bytes of the file left out.]" },
  { "invalid-bytes", "#0 caf\303\251 \377\n", -1, "#0 caf\303\251 " FFFD "\n" },
  { "zero-inside", "#0 a\0b\n", 7, "#0 a" FFFD "b\n" },
};

static void
test_file (gconstpointer data)
{
  const FileCase   *c = (const FileCase *) data;
  g_autofree gchar *name = g_strconcat ("file-", c->path, nullptr);
  g_autofree gchar *path = write_file (name, c->contents, c->length);
  g_autoptr (GError) error = NULL;
  g_autofree gchar *text = vesk_trace_read (path, &small_limits, &error);

  g_assert_no_error (error);
  g_assert_cmpstr (text, ==, c->expected);
  g_remove (path);
}

typedef struct
{
  const gchar *path;
  const gchar *name; /* a file made from CONTENTS; NULL: PATH below */
  const gchar *contents;
  gssize       length;
  const gchar *given; /* used as it stands when NAME is NULL */
  GQuark (*domain) (void);
  gint code;
} FailureCase;

static const FailureCase failure_cases[] = {
  { "empty", "empty", "", 0, NULL, vesk_trace_error_quark, VESK_TRACE_ERROR_EMPTY },
  { "zero-first-byte", "zero-first", "\0#0 main ()\n", 12, NULL, vesk_trace_error_quark,
    VESK_TRACE_ERROR_EMPTY },
  { "missing", NULL, NULL, 0, "nothing-here", g_file_error_quark, G_FILE_ERROR_NOENT },
  { "directory", NULL, NULL, 0, ".", g_file_error_quark, G_FILE_ERROR_ISDIR },
  /* Endless, and its first byte is zero: empty, after a bounded read. */
  { "dev-zero", NULL, NULL, 0, "/dev/zero", vesk_trace_error_quark, VESK_TRACE_ERROR_EMPTY },
};

static void
test_failure (gconstpointer data)
{
  const FailureCase *c = (const FailureCase *) data;
  g_autofree gchar  *path = NULL;

  if (c->name != NULL)
    path = write_file (c->name, c->contents, c->length);
  else if (g_path_is_absolute (c->given))
    path = g_strdup (c->given);
  else
    path = tmp_path (c->given);

  g_autoptr (GError) error = NULL;
  /* The default bounds: /dev/zero is read up to 64 MiB and no further. */
  g_autofree gchar *text = vesk_trace_read (path, NULL, &error);

  g_assert_null (text);
  g_assert_error (error, c->domain (), c->code);
  if (c->name != NULL)
    g_remove (path);
}

/* The note speaks the user's language; the sizes are GLib's. */
static void
test_note_german (void)
{
  if (g_test_subprocess ())
    {
      g_autofree gchar *localedir = g_build_filename (g_getenv ("MESON_BUILD_ROOT"), "po", nullptr);

      g_setenv ("LANGUAGE", "de", TRUE);
      setlocale (LC_ALL, "");
      bindtextdomain (GETTEXT_PACKAGE, localedir);
      bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");

      g_autofree gchar *path = write_file ("german", "#0 a\n#1 b\n#2 c\n#3 d\n#4 e\n#5 f\n", -1);
      g_autofree gchar *text = vesk_trace_read (path, &small_limits, NULL);
      g_autofree gchar *size = g_format_size_full (10, G_FORMAT_SIZE_LONG_FORMAT);

      g_remove (path);
      g_assert_nonnull (text);

      g_autofree gchar *expected = g_strdup_printf ("#0 a\n#1 b\n#2 c\n#3 d\n"
                                                    "[Stacktrace hier abgeschnitten: er hat mehr "
                                                    "als 4 Zeilen; %s der Datei ausgelassen.]",
                                                    size);
      g_assert_cmpstr (text, ==, expected);
      return;
    }

  g_test_trap_subprocess (NULL, 0, G_TEST_SUBPROCESS_INHERIT_STDERR);
  g_test_trap_assert_passed ();
}

/* ---- named pipes and their writers ---- */

typedef enum
{
  WRITER_NONE,       /* nobody opens the pipe for writing */
  WRITER_FOREVER,    /* numbered lines, as fast as they are taken */
  WRITER_ONE_LINE,   /* one line, then silence with the pipe open */
  WRITER_TRICKLE,    /* a byte now and then, never ending */
  WRITER_SOME_LINES, /* a few lines, then the end of the file */
} WriterKind;

typedef struct
{
  WriterKind    kind;
  gchar        *path;
  volatile gint stop;
} Writer;

/* Opens the pipe without waiting, so that the writer can always be
 * stopped, then writes blocking. */
static int
writer_open (Writer *writer)
{
  while (!g_atomic_int_get (&writer->stop))
    {
      int fd = open (writer->path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);

      if (fd >= 0)
        {
          fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) & ~O_NONBLOCK);
          return fd;
        }
      g_usleep (2000);
    }
  return -1;
}

static gboolean
write_all (int          fd,
           const gchar *data,
           gsize        length)
{
  while (length > 0)
    {
      ssize_t n = write (fd, data, length);

      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return FALSE;
      data += n;
      length -= (gsize) n;
    }
  return TRUE;
}

static gpointer
writer_run (gpointer data)
{
  Writer *writer = (Writer *) data;
  int     fd = writer_open (writer);

  if (fd < 0)
    return NULL;

  switch (writer->kind)
    {
    case WRITER_FOREVER:
      /* Until the reader has gone (EPIPE; SIGPIPE is ignored). */
      for (guint64 i = 0;; i++)
        {
          g_autofree gchar *line = g_strdup_printf ("#%" G_GUINT64_FORMAT " frame\n", i);

          if (!write_all (fd, line, strlen (line)))
            break;
        }
      break;

    case WRITER_ONE_LINE:
      write_all (fd, "#0 main ()\n", 11);
      while (!g_atomic_int_get (&writer->stop))
        g_usleep (2000);
      break;

    case WRITER_TRICKLE:
      while (!g_atomic_int_get (&writer->stop) && write_all (fd, "x", 1))
        g_usleep (10000);
      break;

    case WRITER_SOME_LINES:
      write_all (fd, "#0 a\n#1 b\n#2 c\n#3 d\n#4 e\n#5 f\n", 30);
      break;

    case WRITER_NONE:
      break;
    }

  close (fd);
  return NULL;
}

typedef struct
{
  const gchar    *path;
  WriterKind      kind;
  VeskTraceLimits limits;
  const gchar    *expected; /* NULL: empty */
} PipeCase;

static const PipeCase pipe_cases[] = {
  { "fed-forever/lines", WRITER_FOREVER, { 4096, 3, 64, 10000, 60000 }, "#0 frame\n#1 frame\n#2 frame\n"
                                                                        "[Stack trace cut here: it has more than 3 lines; the rest of the file was left out.]" },
  { "fed-forever/bytes", WRITER_FOREVER, { 24, 100, 64, 10000, 60000 }, "#0 frame\n#1 frame\n"
                                                                        "[Stack trace cut here: it is larger than 24 bytes; the rest of the file was left out.]" },
  /* Once the writer has closed, what it wrote is known whole. */
  { "ended/lines", WRITER_SOME_LINES, { 4096, 4, 64, 10000, 60000 }, "#0 a\n#1 b\n#2 c\n#3 d\n"
                                                                     "[Stack trace cut here: it has more than 4 lines; 10 bytes of the file left out.]" },
  { "ended/whole", WRITER_SOME_LINES, { 4096, 100, 64, 10000, 60000 }, "#0 a\n#1 b\n#2 c\n#3 d\n#4 e\n#5 f\n" },
  /* Nobody writes: what came by then, nothing, is empty. */
  { "no-writer", WRITER_NONE, { 4096, 100, 64, 1000, 60000 }, NULL },
  { "one-line-then-silent", WRITER_ONE_LINE, { 4096, 100, 64, 1000, 60000 }, "#0 main ()\n"
                                                                             "[Stack trace cut here: nothing more came for 1 second; the rest of the file was left "
                                                                             "out.]" },
  { "trickle", WRITER_TRICKLE, { 4096, 100, 1 << 20, 60000, 1000 }, "" },
};

static void
test_pipe (gconstpointer data)
{
  const PipeCase   *c = (const PipeCase *) data;
  g_autofree gchar *name = g_strdelimit (g_strdup (c->path), "/", '-');
  Writer            writer = { c->kind, tmp_path (name), 0 };

  g_assert_cmpint (mkfifo (writer.path, 0600), ==, 0);

  GThread *thread = g_thread_new ("writer", writer_run, &writer);
  g_autoptr (GError) error = NULL;
  g_autofree gchar *text = vesk_trace_read (writer.path, &c->limits, &error);

  g_atomic_int_set (&writer.stop, 1);
  g_thread_join (thread);
  g_remove (writer.path);
  g_free (writer.path);

  if (c->expected == NULL)
    {
      g_assert_null (text);
      g_assert_error (error, VESK_TRACE_ERROR, VESK_TRACE_ERROR_EMPTY);
      return;
    }

  g_assert_no_error (error);
  if (c->kind != WRITER_TRICKLE)
    {
      g_assert_cmpstr (text, ==, c->expected);
      return;
    }

  /* However many bytes trickled in by the deadline, all are kept, and
   * the note says that the file did not end. */
  const gchar *note = "\n[Stack trace cut here: it did not end within 1 second; the rest of "
                      "the file was left out.]";

  g_assert_true (g_str_has_suffix (text, note));
  g_assert_cmpuint (strlen (text), >, strlen (note));
  for (const gchar *p = text; p < text + strlen (text) - strlen (note); p++)
    g_assert_cmpint (*p, ==, 'x');
}

/* ---- the tool's own bounds ---- */

/* Writes SIZE bytes of lines of LINE_LENGTH bytes (the break included)
 * into a file, and returns its path. */
static gchar *
write_lines (const gchar *name,
             gsize        size,
             gsize        line_length)
{
  g_autofree gchar *data = (gchar *) g_malloc (size);

  for (gsize i = 0; i < size; i++)
    data[i] = (i % line_length == line_length - 1) ? '\n' : (gchar) ('a' + i % 23);

  return write_file (name, data, (gssize) size);
}

typedef struct
{
  const gchar *path;
  gsize        size;
  gsize        line_length;
  gsize        kept; /* bytes of the file in the text */
  const gchar *note; /* NULL: the whole file */
} BoundCase;

static const BoundCase bound_cases[] = {
  /* 10 MiB in lines of 100 bytes: shown whole. */
  { "ten-mib", 10 * 1024 * 1024, 100, 10 * 1024 * 1024, NULL },
  /* 70 MiB in lines of 1000 bytes: 67108 whole lines fit in 64 MiB. */
  { "bytes", 70 * 1024 * 1024, 1000, 67108000,
    "[Stack trace cut here: it is larger than 64.0" NBSP "MiB; 6.0" NBSP "MiB (6292320 bytes) of the "
    "file left out.]" },
  /* 300000 lines of 40 bytes. */
  { "lines", 300000 * 40, 40, 200000 * 40,
    "[Stack trace cut here: it has more than 200000 lines; 3.8" NBSP "MiB (4000000 bytes) of the "
    "file left out.]" },
  /* One line of 20 MiB. */
  { "line-length", 20 * 1024 * 1024, 20 * 1024 * 1024 + 1, 256 * 1024,
    "\n[Stack trace cut here: a line is longer than 256.0" NBSP "KiB; 19.8" NBSP "MiB (20709376 bytes) of "
    "the file left out.]" },
};

static void
test_bound (gconstpointer data)
{
  const BoundCase *c = (const BoundCase *) data;

  g_autofree gchar *name = g_strconcat ("bound-", c->path, nullptr);
  g_autofree gchar *path = write_lines (name, c->size, c->line_length);
  g_autoptr (GError) error = NULL;
  g_autofree gchar *text = vesk_trace_read (path, NULL, &error);
  g_autofree gchar *contents = NULL;
  gsize             length = 0;

  g_assert_true (g_file_get_contents (path, &contents, &length, NULL));
  g_remove (path);
  g_assert_no_error (error);
  g_assert_nonnull (text);

  gsize text_length = strlen (text);
  gsize note_length = c->note != NULL ? strlen (c->note) : 0;

  /* Compared by length and bytes: a mismatch of megabytes in a message
   * helps nobody. */
  g_assert_cmpuint (text_length, ==, c->kept + note_length);
  g_assert_true (memcmp (text, contents, c->kept) == 0);
  if (c->note != NULL)
    g_assert_cmpstr (text + c->kept, ==, c->note);
}

int
main (int    argc,
      char **argv)
{
  /* The notes are checked in English, with sizes in the C locale's form. */
  g_setenv ("LANGUAGE", "C", TRUE);
  setlocale (LC_ALL, "C.UTF-8");
  signal (SIGPIPE, SIG_IGN);
  g_test_init (&argc, &argv, nullptr);

  tmp_dir = g_dir_make_tmp ("vesk-trace-XXXXXX", NULL);
  g_assert_nonnull (tmp_dir);

  vesk_test_add_cases ("/app-tools/trace/cut", cut_cases, test_cut);
  vesk_test_add_cases ("/app-tools/trace/file", file_cases, test_file);
  vesk_test_add_cases ("/app-tools/trace/unusable", failure_cases, test_failure);
  g_test_add_func ("/app-tools/trace/note/german", test_note_german);
  vesk_test_add_cases ("/app-tools/trace/pipe", pipe_cases, test_pipe);
  vesk_test_add_cases ("/app-tools/trace/default-bounds", bound_cases, test_bound);

  int status = g_test_run ();

  g_rmdir (tmp_dir);
  g_free (tmp_dir);
  return status;
}

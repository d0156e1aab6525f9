/* The offered file's bounded read and the paste's write loop, on real
 * files, pipes and devices.  The bounds are small here; the program's own
 * are pinned by the end-to-end tests. */
#include "clipboard-read.h"
#include "clipboard-write.h"

#include <glib/gstdio.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

/* Bigger than a pipe's buffer, so a pipe at the bound is read in many
   pieces. */
const gsize LIMIT = 200000;
/* The wait of the cases that run into it; the others wait as long as the
   program does, so that a busy machine does not make their writer look
   silent. */
const guint WAIT_MS = 100;

gchar *tmp_dir;

std::string
pattern (gsize size)
{
  std::string bytes (size, '\0');
  for (gsize i = 0; i < size; i++)
    bytes[i] = (char) ((i * 131 + i / 4096) % 256);
  return bytes;
}

std::string
tmp_path (const gchar *name)
{
  g_autofree gchar *path = g_build_filename (tmp_dir, name, nullptr);
  return path;
}

/* What a source for the reader is made of. */
enum class Source
{
  REGULAR,   /* a file holding the bytes */
  MISSING,   /* no file */
  DIRECTORY, /* a directory */
  SPARSE,    /* a regular file of 3 GiB, all holes */
  DEVICE,    /* /dev/zero, which never ends */
  PROC,      /* a regular file whose size says 0 */
  PIPE,      /* a named pipe whose writer sends the bytes and closes */
  NO_WRITER, /* a named pipe nobody opens for writing */
  SILENT,    /* a named pipe whose writer sends the bytes, then waits */
};

struct ReadCase
{
  const gchar *path;
  Source       source;
  gsize        size;    /* bytes the source holds */
  gboolean     read;    /* the read succeeds, with all of them */
  GFileError   code;    /* otherwise this error ... */
  const gchar *message; /* ... with this message; {} is the file name */
};

const ReadCase read_cases[] = {
  { "/clipboard/read/regular", Source::REGULAR, 70000, TRUE },
  { "/clipboard/read/regular-empty", Source::REGULAR, 0, TRUE },
  /* Not a stream: the bound of streams does not apply. */
  { "/clipboard/read/regular-over-stream-bound", Source::REGULAR, LIMIT + 1,
    TRUE },
  { "/clipboard/read/size-says-nothing", Source::PROC, 0, TRUE },
  { "/clipboard/read/missing", Source::MISSING, 0, FALSE, G_FILE_ERROR_NOENT,
    "Failed to open file “{}”: No such file or directory" },
  { "/clipboard/read/directory", Source::DIRECTORY, 0, FALSE,
    G_FILE_ERROR_ISDIR, "Error reading file “{}”: Is a directory" },
  { "/clipboard/read/too-large-for-selection", Source::SPARSE, 3ull << 30,
    FALSE, G_FILE_ERROR_FAILED,
    "File “{}” is too large to offer on a selection: 3221225472 bytes, the "
    "limit is 2147483647" },
  { "/clipboard/read/endless-device", Source::DEVICE, 0, FALSE,
    G_FILE_ERROR_FAILED,
    "File “{}” is not a regular file and gives more than 200000 bytes, the "
    "limit for such files" },
  { "/clipboard/read/pipe/empty", Source::PIPE, 0, TRUE },
  { "/clipboard/read/pipe/small", Source::PIPE, 5, TRUE },
  { "/clipboard/read/pipe/below-bound", Source::PIPE, LIMIT - 1, TRUE },
  { "/clipboard/read/pipe/at-bound", Source::PIPE, LIMIT, TRUE },
  { "/clipboard/read/pipe/over-bound", Source::PIPE, LIMIT + 1, FALSE,
    G_FILE_ERROR_FAILED,
    "File “{}” is not a regular file and gives more than 200000 bytes, the "
    "limit for such files" },
  { "/clipboard/read/pipe/no-writer", Source::NO_WRITER, 0, FALSE,
    G_FILE_ERROR_AGAIN,
    "File “{}” is not a regular file and gave no data for 100 ms, the limit "
    "for such files" },
  { "/clipboard/read/pipe/silent-writer", Source::SILENT, 0, FALSE,
    G_FILE_ERROR_AGAIN,
    "File “{}” is not a regular file and gave no data for 100 ms, the limit "
    "for such files" },
  /* What came before the silence is not offered as the whole. */
  { "/clipboard/read/pipe/silent-after-bytes", Source::SILENT, 3, FALSE,
    G_FILE_ERROR_AGAIN,
    "File “{}” is not a regular file and gave no data for 100 ms, the limit "
    "for such files" },
};

struct Writer
{
  std::string path;
  std::string bytes;
  gboolean    close_after; /* close once written, or wait for the test */
  int         fd = -1;
};

/* Opening for writing waits for the reader, as a writer in a shell
   does. */
gpointer
write_to_pipe (gpointer data)
{
  Writer *writer = static_cast<Writer *> (data);
  writer->fd = g_open (writer->path.c_str (), O_WRONLY, 0);
  g_assert_cmpint (writer->fd, >=, 0);
  int error_number = 0;
  /* A reader that refuses hangs up early: EPIPE is its answer. */
  if (!test_clipboard_write_all (
        writer->fd, reinterpret_cast<const guint8 *> (writer->bytes.data ()),
        writer->bytes.size (), &error_number))
    g_assert_cmpint (error_number, ==, EPIPE);
  if (writer->close_after)
    g_close (writer->fd, NULL);
  return NULL;
}

void
test_read (gconstpointer data)
{
  const ReadCase *test = static_cast<const ReadCase *> (data);
  std::string     path = tmp_path ("source");
  /* The sparse file's size is made of holes, not bytes. */
  std::string bytes = pattern (test->source == Source::SPARSE ? 0 : test->size);
  Writer      writer = { path, bytes, test->source == Source::PIPE };
  GThread    *thread = NULL;
  int         held = -1;

  switch (test->source)
    {
    case Source::REGULAR:
      g_assert_true (g_file_set_contents (path.c_str (), bytes.data (),
                                          (gssize) bytes.size (), NULL));
      break;
    case Source::MISSING:
      break;
    case Source::DIRECTORY:
      g_assert_cmpint (g_mkdir (path.c_str (), 0700), ==, 0);
      break;
    case Source::SPARSE:
      {
        int fd = g_open (path.c_str (), O_WRONLY | O_CREAT, 0600);
        g_assert_cmpint (fd, >=, 0);
        g_assert_cmpint (ftruncate (fd, (off_t) test->size), ==, 0);
        g_close (fd, NULL);
        break;
      }
    case Source::DEVICE:
      path = "/dev/zero";
      break;
    case Source::PROC:
      path = "/proc/self/status";
      break;
    case Source::PIPE:
    case Source::NO_WRITER:
    case Source::SILENT:
      g_assert_cmpint (mkfifo (path.c_str (), 0600), ==, 0);
      if (test->source == Source::PIPE || (test->source == Source::SILENT && test->size > 0))
        thread = g_thread_new ("writer", write_to_pipe, &writer);
      else if (test->source == Source::SILENT)
        /* A writer that never writes: opened for reading and writing, the
           pipe does not wait for a reader. */
        held = g_open (path.c_str (), O_RDWR, 0);
      break;
    }

  gchar *contents = (gchar *) "unset";
  gsize  length = 1;
  g_autoptr (GError) error = NULL;
  guint    wait_ms = test->code == G_FILE_ERROR_AGAIN
                     ? WAIT_MS
                     : TEST_CLIPBOARD_STREAM_WAIT_MS;
  gboolean read = test_clipboard_read_file (path.c_str (), LIMIT, wait_ms,
                                            &contents, &length, &error);
  if (thread)
    g_thread_join (thread);
  if (writer.fd >= 0 && !writer.close_after)
    g_close (writer.fd, NULL);
  if (held >= 0)
    g_close (held, NULL);

  if (test->read)
    {
      g_assert_no_error (error);
      g_assert_true (read);
      g_assert_nonnull (contents);
      g_assert_cmpint (contents[length], ==, '\0');
      if (test->source == Source::PROC)
        g_assert_nonnull (strstr (contents, "VmRSS:"));
      else
        {
          g_assert_cmpuint (length, ==, bytes.size ());
          g_assert_true (memcmp (contents, bytes.data (), length) == 0);
        }
      g_free (contents);
    }
  else
    {
      g_assert_false (read);
      g_assert_null (contents);
      g_assert_cmpuint (length, ==, 0);
      g_assert_error (error, G_FILE_ERROR, test->code);
      std::string message = test->message;
      message.replace (message.find ("{}"), 2, path);
      g_assert_cmpstr (error->message, ==, message.c_str ());
    }

  if (test->source != Source::DEVICE && test->source != Source::PROC)
    g_remove (path.c_str ());
}

void
test_read_preconditions (void)
{
  gchar *contents = NULL;
  gsize  length = 0;

  g_test_expect_message (NULL, G_LOG_LEVEL_CRITICAL, "*file_name != NULL*");
  g_assert_false (test_clipboard_read_file (NULL, LIMIT, WAIT_MS, &contents,
                                            &length, NULL));
  g_test_expect_message (NULL, G_LOG_LEVEL_CRITICAL,
                         "*stream_limit <= TEST_CLIPBOARD_OFFER_LIMIT*");
  g_assert_false (test_clipboard_read_file ("x", (gsize) G_MAXINT + 1,
                                            WAIT_MS, &contents, &length,
                                            NULL));
  g_test_assert_expected_messages ();
}

/* -- the write loop ------------------------------------------------------ */

void
test_write_regular_file (void)
{
  std::string path = tmp_path ("written");
  std::string bytes = pattern (3 << 20);
  int         fd = g_open (path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  g_assert_cmpint (fd, >=, 0);
  int error_number = -1;
  g_assert_true (test_clipboard_write_all (
    fd, reinterpret_cast<const guint8 *> (bytes.data ()), bytes.size (),
    &error_number));
  g_assert_cmpint (error_number, ==, 0);
  g_close (fd, NULL);

  g_autofree gchar *back = NULL;
  gsize             length = 0;
  g_assert_true (g_file_get_contents (path.c_str (), &back, &length, NULL));
  g_assert_cmpuint (length, ==, bytes.size ());
  g_assert_true (memcmp (back, bytes.data (), length) == 0);
  g_remove (path.c_str ());
}

struct Drain
{
  int         fd;
  std::string got;
};

/* Reads in small pieces with pauses, so the writer finds the pipe full
   again and again. */
gpointer
drain_slowly (gpointer data)
{
  Drain *drain = static_cast<Drain *> (data);
  char   piece[4096];
  gssize n;
  guint  pieces = 0;
  while ((n = read (drain->fd, piece, sizeof piece)) != 0)
    {
      if (n < 0)
        {
          g_assert_cmpint (errno, ==, EINTR);
          continue;
        }
      drain->got.append (piece, (gsize) n);
      if (++pieces % 16 == 0)
        g_usleep (1000);
    }
  return NULL;
}

void
test_write_non_blocking_pipe (void)
{
  int ends[2];
  g_assert_cmpint (pipe (ends), ==, 0);
  g_assert_cmpint (fcntl (ends[1], F_SETFL, O_NONBLOCK), ==, 0);
  Drain    drain = { ends[0] };
  GThread *thread = g_thread_new ("drain", drain_slowly, &drain);

  std::string bytes = pattern (1 << 20);
  int         error_number = -1;
  gboolean    written = test_clipboard_write_all (
       ends[1], reinterpret_cast<const guint8 *> (bytes.data ()),
       bytes.size (), &error_number);
  g_close (ends[1], NULL);
  g_thread_join (thread);
  g_close (ends[0], NULL);

  g_assert_true (written);
  g_assert_cmpint (error_number, ==, 0);
  g_assert_true (drain.got == bytes);
}

struct WriteFailure
{
  const gchar *path;
  int          error_number;
};

const WriteFailure write_failures[] = {
  { "/clipboard/write/reader-gone", EPIPE },
  { "/clipboard/write/device-full", ENOSPC },
  { "/clipboard/write/not-open-for-writing", EBADF },
};

void
test_write_failure (gconstpointer data)
{
  const WriteFailure *test = static_cast<const WriteFailure *> (data);
  int                 fd = -1;
  switch (test->error_number)
    {
    case EPIPE:
      {
        int ends[2];
        g_assert_cmpint (pipe (ends), ==, 0);
        g_close (ends[0], NULL);
        fd = ends[1];
        break;
      }
    case ENOSPC:
      fd = g_open ("/dev/full", O_WRONLY, 0);
      break;
    case EBADF:
      fd = g_open ("/dev/null", O_RDONLY, 0);
      break;
    }
  g_assert_cmpint (fd, >=, 0);

  const guint8 bytes[] = "some bytes";
  int          error_number = 0;
  g_assert_false (test_clipboard_write_all (fd, bytes, sizeof bytes,
                                            &error_number));
  g_assert_cmpint (error_number, ==, test->error_number);
  g_close (fd, NULL);
}

void
test_write_preconditions (void)
{
  int          error_number = 0;
  const guint8 bytes[] = "x";

  g_test_expect_message (NULL, G_LOG_LEVEL_CRITICAL, "*fd >= 0*");
  g_assert_false (test_clipboard_write_all (-1, bytes, 1, &error_number));
  g_test_expect_message (NULL, G_LOG_LEVEL_CRITICAL,
                         "*bytes != NULL || length == 0*");
  g_assert_false (test_clipboard_write_all (1, NULL, 1, &error_number));
  g_test_assert_expected_messages ();
  /* Nothing to write needs no bytes. */
  g_assert_true (test_clipboard_write_all (1, NULL, 0, &error_number));
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  /* A refusing reader hangs up on the writers: EPIPE, not a signal. */
  signal (SIGPIPE, SIG_IGN);

  g_autoptr (GError) error = NULL;
  tmp_dir = g_dir_make_tmp ("clipboard-files-XXXXXX", &error);
  g_assert_no_error (error);

  for (const ReadCase &test : read_cases)
    g_test_add_data_func (test.path, &test, test_read);
  g_test_add_func ("/clipboard/read/preconditions", test_read_preconditions);
  g_test_add_func ("/clipboard/write/regular-file", test_write_regular_file);
  g_test_add_func ("/clipboard/write/non-blocking-pipe",
                   test_write_non_blocking_pipe);
  for (const WriteFailure &test : write_failures)
    g_test_add_data_func (test.path, &test, test_write_failure);
  g_test_add_func ("/clipboard/write/preconditions", test_write_preconditions);

  int status = g_test_run ();
  g_rmdir (tmp_dir);
  g_free (tmp_dir);
  return status;
}

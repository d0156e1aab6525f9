/* Tests of the release information reader.  The cache lives for the
 * process, so every case runs in a child of its own. */
#include "config.h"

#include <sys/stat.h>

#include <glib/gstdio.h>

#include "veskreleaseinfo.h"

#include "vesk-test-cases.h"

typedef enum
{
  RELEASE_FILE, /* CONTENTS, then PADDING bytes of comment */
  RELEASE_FIFO, /* a named pipe that nobody writes */
  RELEASE_DIRECTORY,
} ReleaseKind;

typedef struct
{
  const gchar *path;
  const gchar *contents; /* NULL: no file */
  gint         revision;
  gboolean     check_update;
  ReleaseKind  kind;
  gsize        padding;
} ReleaseCase;

static const ReleaseCase release_cases[] = {
  { "no-file", NULL, 0, FALSE },
  { "group-only", "[package]\n", 0, TRUE },
  { "revision-and-no-update", "[package]\nrevision=7\ncheck-update=false\n", 7, FALSE },
  { "revision-word", "[package]\nrevision=seven\n", 0, TRUE },
  { "check-update-word", "[package]\ncheck-update=maybe\n", 0, FALSE },
  { "other-group", "[other]\nrevision=9\n\n[package]\nrevision=2\n", 2, TRUE },
  { "malformed", "this is not a key file\n", 0, FALSE },
  /* The file loads; the value is no integer. */
  { "invalid-utf8", "[package]\nrevision=\xff\n", 0, TRUE },
  /* Only a regular file of at most 64 KiB counts; anything else is read
   * as no file, without waiting on it. */
  { "fifo", "", 0, FALSE, RELEASE_FIFO },
  { "directory", "", 0, FALSE, RELEASE_DIRECTORY },
  { "largest", "[package]\nrevision=5\n", 5, TRUE, RELEASE_FILE, 65536 - 21 },
  { "too-large", "[package]\nrevision=5\n", 0, FALSE, RELEASE_FILE, 65536 - 21 + 1 },
};

static gchar *
release_path (void)
{
  return g_build_filename (g_getenv ("VESK_DATA_DIR"), "vesk-release", nullptr);
}

static void
test_release (gconstpointer data)
{
  const ReleaseCase *c = (const ReleaseCase *) data;

  if (g_test_subprocess ())
    {
      gint     revision = -5;
      gboolean check_update = 7;

      vesk_release_info_read (&revision, &check_update);
      g_assert_cmpint (revision, ==, c->revision);
      g_assert_cmpint (check_update, ==, c->check_update);

      /* Later calls answer from the cache, whatever the file says now. */
      g_autofree gchar *path = release_path ();
      g_remove (path);
      g_assert_true (g_file_set_contents (path, "[package]\nrevision=99\ncheck-update=true\n",
                                          -1, NULL));
      revision = -5;
      check_update = 7;
      vesk_release_info_read (&revision, NULL);
      vesk_release_info_read (NULL, &check_update);
      vesk_release_info_read (NULL, NULL);
      g_assert_cmpint (revision, ==, c->revision);
      g_assert_cmpint (check_update, ==, c->check_update);
      return;
    }

  g_autofree gchar *dir = g_dir_make_tmp ("vesk-release-XXXXXX", NULL);
  g_setenv ("VESK_DATA_DIR", dir, TRUE);
  g_autofree gchar *path = release_path ();
  g_autofree gchar *child = g_strconcat ("/app-tools/release-info/", c->path, nullptr);

  if (c->contents != NULL && c->kind == RELEASE_FILE)
    {
      g_autofree gchar *comment = g_strnfill (c->padding, '#');
      g_autofree gchar *contents = g_strconcat (c->contents, comment, nullptr);

      g_assert_true (g_file_set_contents (path, contents, -1, NULL));
    }
  else if (c->kind == RELEASE_FIFO)
    {
#ifdef G_OS_UNIX
      g_assert_cmpint (mkfifo (path, 0600), ==, 0);
#else
      g_test_skip ("no named pipes in the file system");
      return;
#endif
    }
  else if (c->kind == RELEASE_DIRECTORY)
    g_assert_cmpint (g_mkdir (path, 0700), ==, 0);

  g_test_trap_subprocess (child, 0, G_TEST_SUBPROCESS_INHERIT_STDERR);
  g_test_trap_assert_passed ();

  g_remove (path);
  g_rmdir (dir);
}

int
main (int    argc,
      char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  vesk_test_add_cases ("/app-tools/release-info", release_cases, test_release);

  return g_test_run ();
}

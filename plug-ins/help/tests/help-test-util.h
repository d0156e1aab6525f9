/* Small helpers shared by the help plug-in's unit tests. */
#ifndef __HELP_TEST_UTIL_H__
#define __HELP_TEST_UTIL_H__

#include <string.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gio/gio.h>

#include "veskhelpprogress.h"

#include "vesk-test-cases.h"

/* A fresh temporary directory; help_test_remove_tree() removes it. */
static inline gchar *
help_test_make_dir (void)
{
  GError *error = NULL;
  gchar  *dir = g_dir_make_tmp ("help-test-XXXXXX", &error);

  g_assert_no_error (error);
  return dir;
}

static inline void
help_test_remove_tree (const gchar *path)
{
  GDir *dir = g_dir_open (path, 0, NULL);

  if (dir)
    {
      const gchar *name;

      while ((name = g_dir_read_name (dir)))
        {
          gchar *child = g_build_filename (path, name, nullptr);
          help_test_remove_tree (child);
          g_free (child);
        }
      g_dir_close (dir);
    }
  g_remove (path);
}

/* Writes contents (length bytes, or up to the NUL when length is -1) to
 * dir/relative, making the directories on the way; returns the file's URI
 * (the caller frees it). */
static inline gchar *
help_test_write (const gchar *dir,
                 const gchar *relative,
                 const gchar *contents,
                 gssize       length)
{
  GError *error = NULL;
  gchar  *path = g_build_filename (dir, relative, nullptr);
  gchar  *parent = g_path_get_dirname (path);

  g_assert_cmpint (g_mkdir_with_parents (parent, 0700), ==, 0);
  g_file_set_contents (path, contents, length, &error);
  g_assert_no_error (error);

  gchar *uri = g_filename_to_uri (path, NULL, &error);
  g_assert_no_error (error);

  g_free (parent);
  g_free (path);
  return uri;
}

/* A progress table that writes every call into a log, one entry per call:
 * "start(MESSAGE,CANCELABLE)", "value(FRACTION)" and "end". */
typedef struct
{
  GString          *log;
  gint              starts;
  gint              ends;
  VeskHelpProgress *progress; /* for cancel_on_start */
  gboolean          cancel_on_start;
} HelpTestRecorder;

static inline void
help_test_on_start (const gchar *message,
                    gboolean     cancelable,
                    gpointer     user_data)
{
  HelpTestRecorder *recorder = (HelpTestRecorder *) user_data;

  g_string_append_printf (recorder->log, "start(%s,%d);", message, cancelable);
  recorder->starts++;

  if (recorder->cancel_on_start)
    vesk_help_progress_cancel (recorder->progress);
}

static inline void
help_test_on_end (gpointer user_data)
{
  HelpTestRecorder *recorder = (HelpTestRecorder *) user_data;

  g_string_append (recorder->log, "end;");
  recorder->ends++;
}

static inline void
help_test_on_set_value (gdouble  fraction,
                        gpointer user_data)
{
  HelpTestRecorder *recorder = (HelpTestRecorder *) user_data;

  g_string_append_printf (recorder->log, "value(%g);", fraction);
}

static const VeskHelpProgressVTable help_test_recorder_vtable = {
  help_test_on_start,
  help_test_on_end,
  help_test_on_set_value,
  NULL, NULL, NULL, NULL
};

static inline void
help_test_recorder_init (HelpTestRecorder *recorder)
{
  memset (recorder, 0, sizeof (*recorder));
  recorder->log = g_string_new (NULL);
  recorder->progress = vesk_help_progress_new (&help_test_recorder_vtable,
                                               recorder);
}

static inline void
help_test_recorder_clear (HelpTestRecorder *recorder)
{
  vesk_help_progress_free (recorder->progress);
  g_string_free (recorder->log, TRUE);
}

/* Standard error written through g_printerr(), collected for checks. */
static GString *help_test_stderr = NULL;

static inline void
help_test_printerr (const gchar *text)
{
  g_string_append (help_test_stderr, text);
}

static inline void
help_test_capture_stderr (void)
{
  if (!help_test_stderr)
    help_test_stderr = g_string_new (NULL);
  g_string_truncate (help_test_stderr, 0);
  g_set_printerr_handler (help_test_printerr);
}

/* A call that must fail a precondition, and the critical warning it gives
 * (a g_test_expect_message() pattern). */
typedef struct
{
  const gchar *name;
  void (*call) (void);
  const gchar *pattern;
} PreconditionCase;

static inline void
help_test_precondition (gconstpointer data)
{
  const PreconditionCase *test = (const PreconditionCase *) data;

  g_test_expect_message (NULL, G_LOG_LEVEL_CRITICAL, test->pattern);
  test->call ();
  g_test_assert_expected_messages ();
}

/* Registers func for each row of a table of cases, as PREFIX/NAME with
 * the row's name. */
template <typename Case, gsize N>
static inline void
help_test_add_cases (const gchar *prefix,
                     const Case (&cases)[N],
                     GTestDataFunc func)
{
  vesk_test_add_cases (prefix, cases, func, &Case::name);
}

#endif /* __HELP_TEST_UTIL_H__ */

/* The progress object of index reads. */
#include <gio/gio.h>

#include "help-test-util.h"
#include "veskhelpprogress-private.h"

// Drives a progress object through start, update, pulse, cancel and finish, and checks both the
// callbacks it makes and the reference it holds on a cancellable. Most tests use a recorder whose
// callbacks append to a text log, so one string comparison covers the order and arguments of the
// events. Each test keeps its own reference to a cancellable, which makes reading ref_count valid
// even after the progress object has dropped its share. The last table passes NULL to every entry
// point.
static void
test_start_finish (void)
{
  HelpTestRecorder recorder;
  help_test_recorder_init (&recorder);

  GCancellable *cancellable = g_cancellable_new ();

  _vesk_help_progress_start (recorder.progress, cancellable,
                             "Loading %s from %d", "index", 42);
  // One reference belongs to the test and one was taken by the start, so the read's cancellable
  // stays alive while the progress can cancel it.
  g_assert_cmpuint (G_OBJECT (cancellable)->ref_count, ==, 2);

  _vesk_help_progress_update (recorder.progress, 0.25);
  _vesk_help_progress_pulse (recorder.progress);
  _vesk_help_progress_update (recorder.progress, 1.0);

  /* Cancelling reaches the read in progress. */
  vesk_help_progress_cancel (recorder.progress);
  g_assert_true (g_cancellable_is_cancelled (cancellable));

  _vesk_help_progress_finish (recorder.progress);
  g_assert_cmpuint (G_OBJECT (cancellable)->ref_count, ==, 1);

  // The start message arrives already formatted, and the 1 after it says that a cancellable was
  // given. A pulse is reported as value -1, outside the 0 to 1 range of the updates here. The
  // cancel between the last value and the end leaves no entry of its own.
  g_assert_cmpstr (recorder.log->str, ==,
                   "start(Loading index from 42,1);"
                   "value(0.25);value(-1);value(1);"
                   "end;");

  /* After the finish the record holds no cancellable: cancelling is a
   * no-op and reaches nothing. */
  GCancellable *next = g_cancellable_new ();
  // A fresh cancellable is needed here, because the first one is already cancelled and could not
  // show that a late cancel has no effect.
  _vesk_help_progress_start (recorder.progress, next, "again");
  _vesk_help_progress_finish (recorder.progress);
  vesk_help_progress_cancel (recorder.progress);
  g_assert_false (g_cancellable_is_cancelled (next));

  g_object_unref (next);
  g_object_unref (cancellable);
  help_test_recorder_clear (&recorder);
}

static void
test_start_without_cancellable (void)
{
  HelpTestRecorder recorder;
  help_test_recorder_init (&recorder);

  _vesk_help_progress_start (recorder.progress, NULL, "plain");
  // With no cancellable held, this cancel must do nothing and log nothing; the 0 in the expected
  // start entry marks the read as not cancelable.
  vesk_help_progress_cancel (recorder.progress);
  _vesk_help_progress_finish (recorder.progress);

  g_assert_cmpstr (recorder.log->str, ==, "start(plain,0);end;");

  help_test_recorder_clear (&recorder);
}

static void
test_second_start (void)
{
  HelpTestRecorder recorder;
  help_test_recorder_init (&recorder);

  GCancellable *first = g_cancellable_new ();
  GCancellable *second = g_cancellable_new ();

  _vesk_help_progress_start (recorder.progress, first, "one");
  _vesk_help_progress_start (recorder.progress, second, "two");
  // The second start drops the reference to the first cancellable, so a later cancel can reach
  // just the newer one.
  g_assert_cmpuint (G_OBJECT (first)->ref_count, ==, 1);
  g_assert_cmpuint (G_OBJECT (second)->ref_count, ==, 2);

  vesk_help_progress_cancel (recorder.progress);
  g_assert_false (g_cancellable_is_cancelled (first));
  g_assert_true (g_cancellable_is_cancelled (second));

  /* Starting again with the cancellable already held keeps it alive. */
  _vesk_help_progress_start (recorder.progress, second, "three");
  // Still 2, not 3: starting with the same object exchanges the held reference instead of adding
  // another, so the single finish below brings the count back to 1.
  g_assert_cmpuint (G_OBJECT (second)->ref_count, ==, 2);

  _vesk_help_progress_finish (recorder.progress);
  g_assert_cmpuint (G_OBJECT (second)->ref_count, ==, 1);
  // Replacing a running start emits no end for it: three starts are followed by one end.
  g_assert_cmpstr (recorder.log->str, ==,
                   "start(one,1);start(two,1);start(three,1);end;");

  g_object_unref (first);
  g_object_unref (second);
  help_test_recorder_clear (&recorder);
}

static void
test_free_while_reading (void)
{
  HelpTestRecorder recorder;
  help_test_recorder_init (&recorder);

  GCancellable *cancellable = g_cancellable_new ();

  _vesk_help_progress_start (recorder.progress, cancellable, "reading");
  // Freeing in the middle of a read must release the cancellable but not call the end callback, as
  // the log and the ends counter confirm.
  vesk_help_progress_free (recorder.progress);
  recorder.progress = NULL;

  g_assert_cmpuint (G_OBJECT (cancellable)->ref_count, ==, 1);
  g_assert_cmpstr (recorder.log->str, ==, "start(reading,1);");
  g_assert_cmpint (recorder.ends, ==, 0);

  g_object_unref (cancellable);
  // The progress object is already freed, so the log is released directly instead of through
  // help_test_recorder_clear.
  g_string_free (recorder.log, TRUE);
}

// Its address doubles as the user data, which lets count_start check that the pointer is passed
// through unchanged.
static gint empty_table_starts = 0;

static void
count_start (const gchar *message,
             gboolean     cancelable,
             gpointer     user_data)
{
  g_assert_true (user_data == &empty_table_starts);
  empty_table_starts++;
}

static void
test_empty_slots (void)
{
  /* Only on_start is set: the reserved slots are filled with garbage to
   * show that nothing calls them. */
  VeskHelpProgressVTable vtable = {};
  vtable.on_start = count_start;
  vtable._vesk_reserved1 = (void (*) (void)) 0x1;
  vtable._vesk_reserved4 = (void (*) (void)) 0x1;

  VeskHelpProgress *progress = vesk_help_progress_new (&vtable,
                                                       &empty_table_starts);
  /* The table is copied: changing it afterwards has no effect. */
  vtable.on_start = NULL;

  // The update, pulse and finish find their callbacks NULL in the zeroed table and have to skip
  // them.
  _vesk_help_progress_start (progress, NULL, "x");
  _vesk_help_progress_update (progress, 0.5);
  _vesk_help_progress_pulse (progress);
  _vesk_help_progress_finish (progress);
  vesk_help_progress_free (progress);

  // A count of 1 shows that the start used the copied callback, although the caller's table was
  // cleared before it.
  g_assert_cmpint (empty_table_starts, ==, 1);
}

static void
call_new (void)
{
  g_assert_null (vesk_help_progress_new (NULL, NULL));
}

static void
call_free (void)
{
  vesk_help_progress_free (NULL);
}

static void
call_cancel (void)
{
  vesk_help_progress_cancel (NULL);
}

static void
call_start (void)
{
  // The message is valid, so the NULL progress is the sole failing argument.
  _vesk_help_progress_start (NULL, NULL, "x");
}

static void
call_update (void)
{
  _vesk_help_progress_update (NULL, 0.5);
}

static void
call_pulse (void)
{
  _vesk_help_progress_pulse (NULL);
}

static void
call_finish (void)
{
  _vesk_help_progress_finish (NULL);
}

// Each text is what a GLib precondition check prints: the function name, then the condition as
// spelled in the source. Renaming a function or its checked parameter therefore changes the
// expected message here too.
static const PreconditionCase precondition_cases[] = {
  { "new", call_new, "vesk_help_progress_new: assertion 'vtable != NULL' failed" },
  { "free", call_free, "vesk_help_progress_free: assertion 'progress != NULL' failed" },
  { "cancel", call_cancel, "vesk_help_progress_cancel: assertion 'progress != NULL' failed" },
  { "start", call_start, "_vesk_help_progress_start: assertion 'progress != NULL' failed" },
  { "update", call_update, "_vesk_help_progress_update: assertion 'progress != NULL' failed" },
  { "pulse", call_pulse, "_vesk_help_progress_pulse: assertion 'progress != NULL' failed" },
  { "finish", call_finish, "_vesk_help_progress_finish: assertion 'progress != NULL' failed" },
};

int
main (int    argc,
      char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  g_test_add_func ("/help/progress/start-finish", test_start_finish);
  g_test_add_func ("/help/progress/start-without-cancellable",
                   test_start_without_cancellable);
  g_test_add_func ("/help/progress/second-start", test_second_start);
  g_test_add_func ("/help/progress/free-while-reading", test_free_while_reading);
  g_test_add_func ("/help/progress/empty-slots", test_empty_slots);

  help_test_add_cases ("/help/progress/precondition", precondition_cases,
                       help_test_precondition);

  return g_test_run ();
}

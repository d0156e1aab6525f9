/* The plug-in library on its own, without a host: procedures, their
 * configurations, return values and the checks of the public calls. */
#include <libvesk/vesk.h>

#include <cmath>
#include <cstring>

namespace {

// Calls the plug-in library in-process, with no host, and checks its results, critical messages
// and ownership. Tests that need a procedure build "probe" with make_procedure() and hand it a
// Seen on their own stack as run data. A run then goes through record_run(), which copies the
// arguments into the Seen and answers with a failure; releasing the procedure calls free_seen(),
// which marks the Seen as released. The procedure holds only a pointer, so the Seen must outlive
// it. Bad calls sit in a table that one test function works through, and the start by hand runs in
// a subprocess.
struct Seen
{
  gchar  *text = nullptr;
  gchar  *fallback = nullptr;
  gchar **list = nullptr;
  // Counts the runs since the Seen was made: 0 means that the run function was never reached, and
  // -1 that free_seen() has been called.
  int     runs = 0;
};

// Fails on purpose, so that callers can check both the status and the error message that follows
// it in the returned values.
VeskValueArray *
record_run (VeskProcedure *procedure, VeskProcedureConfig *config, gpointer data)
{
  auto *seen = static_cast<Seen *> (data);
  // g_object_get() overwrites the pointers without freeing what they held, so the copies of an
  // earlier run must go first; test_configuration() runs the same procedure twice.
  g_clear_pointer (&seen->text, g_free);
  g_clear_pointer (&seen->fallback, g_free);
  g_clear_pointer (&seen->list, g_strfreev);
  // The values read here are copies that belong to the Seen, so they can still be checked after
  // the run, whatever becomes of the configuration.
  g_object_get (config, "text", &seen->text, "fallback", &seen->fallback, "list",
                &seen->list, nullptr);
  seen->runs++;
  // The error is handed over with the call and must not be freed here.
  return vesk_procedure_new_return_values (
    procedure, VESK_PDB_CALLING_ERROR,
    g_error_new_literal (g_quark_from_static_string ("test"), 7, "told to fail"));
}

// Frees what the Seen holds but not the Seen itself, which is a local variable of the test. The
// pointers are left dangling, so afterwards only runs may be read.
void
free_seen (gpointer data)
{
  auto *seen = static_cast<Seen *> (data);
  g_free (seen->text);
  g_free (seen->fallback);
  g_strfreev (seen->list);
  seen->runs = -1; /* the procedure released its run data */
}

// Returns a new reference that the caller must release while seen is still in scope. "text" has no
// default and "fallback" has one, so a run that leaves both out shows the two outcomes side by
// side.
VeskProcedure *
make_procedure (VeskPlugIn *plug_in, Seen *seen)
{
  VeskProcedure *procedure = vesk_procedure_new (plug_in, "probe", VESK_PDB_PROC_TYPE_PLUGIN,
                                                 record_run, seen, free_seen);
  vesk_procedure_add_string_argument (procedure, "text", "Text", "Text", nullptr,
                                      G_PARAM_READWRITE);
  vesk_procedure_add_string_argument (procedure, "fallback", "Fallback", "Fallback",
                                      "the default", G_PARAM_READWRITE);
  vesk_procedure_add_string_array_argument (procedure, "list", "List", "List",
                                            G_PARAM_READWRITE);
  return procedure;
}

void
test_configuration ()
{
  VeskPlugIn    *plug_in = VESK_PLUG_IN (g_object_new (VESK_TYPE_PLUG_IN, nullptr));
  Seen           seen;
  VeskProcedure *procedure = make_procedure (plug_in, &seen);
  g_assert_true (vesk_procedure_get_plug_in (procedure) == plug_in);
  g_assert_cmpstr (vesk_procedure_get_name (procedure), ==, "probe");

  // The empty string in the middle must count as an item and not end the list: three items arrive,
  // and "c d" is still at index 2.
  const gchar    *items[] = { "a", "", "c d", nullptr };
  VeskValueArray *values = vesk_procedure_run (procedure, "text", "hello", "list", items,
                                               nullptr);
  g_assert_cmpint (seen.runs, ==, 1);
  g_assert_cmpstr (seen.text, ==, "hello");
  g_assert_cmpstr (seen.fallback, ==, "the default");
  g_assert_nonnull (seen.list);
  g_assert_cmpuint (g_strv_length (seen.list), ==, 3);
  g_assert_cmpstr (seen.list[2], ==, "c d");

  g_assert_cmpint (vesk_value_array_get_status (values), ==, VESK_PDB_CALLING_ERROR);
  // Two values: the status, then the message of the error that record_run() made.
  g_assert_cmpuint (vesk_value_array_length (values), ==, 2);
  g_assert_cmpstr (g_value_get_string (vesk_value_array_index (values, 1)), ==,
                   "told to fail");
  vesk_value_array_unref (values);

  /* A second run starts from a fresh configuration: left out is NULL. */
  values = vesk_procedure_run (procedure, nullptr, nullptr);
  g_assert_null (seen.text);
  g_assert_null (seen.list);
  // Only an argument without a default reads as NULL when left out; this one falls back to the
  // text given in make_procedure().
  g_assert_cmpstr (seen.fallback, ==, "the default");
  vesk_value_array_unref (values);

  // This drops the last reference, so free_seen() runs inside the call; a reference kept elsewhere
  // would leave runs at 2 and fail the next check.
  g_object_unref (procedure);
  g_assert_cmpint (seen.runs, ==, -1);
  g_object_unref (plug_in);
}

// Without an error the array holds the status alone, for the failing statuses too.
void
test_return_values ()
{
  VeskPlugIn             *plug_in = VESK_PLUG_IN (g_object_new (VESK_TYPE_PLUG_IN, nullptr));
  Seen                    seen;
  VeskProcedure          *procedure = make_procedure (plug_in, &seen);
  const VeskPDBStatusType statuses[] = { VESK_PDB_SUCCESS, VESK_PDB_CALLING_ERROR,
                                         VESK_PDB_CANCEL, VESK_PDB_EXECUTION_ERROR };
  for (VeskPDBStatusType status : statuses)
    {
      VeskValueArray *values = vesk_procedure_new_return_values (procedure, status, nullptr);
      g_assert_cmpint (vesk_value_array_get_status (values), ==, status);
      g_assert_cmpuint (vesk_value_array_length (values), ==, 1);
      g_assert_true (G_VALUE_HOLDS (vesk_value_array_index (values, 0),
                                    VESK_TYPE_PDB_STATUS_TYPE));
      // Reading the status after the first release shows that the second reference keeps the array
      // alive by itself.
      VeskValueArray *extra = vesk_value_array_ref (values);
      vesk_value_array_unref (values);
      g_assert_cmpint (vesk_value_array_get_status (extra), ==, status);
      vesk_value_array_unref (extra);
    }
  g_object_unref (procedure);
  g_object_unref (plug_in);
}

void
test_without_host ()
{
  /* Nothing to talk to: every host call answers no, and nothing is found. */
  g_assert_false (vesk_progress_init ("Working"));
  g_assert_false (vesk_progress_update (0.5));
  g_assert_false (vesk_progress_end ());
  VeskPDB *pdb = vesk_get_pdb ();
  // The getter gives out the same object each time and keeps ownership, so nothing is released
  // here.
  g_assert_true (pdb == vesk_get_pdb ());
  g_assert_null (vesk_pdb_lookup_procedure (pdb, "web-browser"));
  // Plug-ins that tests make with g_object_new() do not count; the process's plug-in object is the
  // one vesk_main() makes.
  g_assert_null (vesk_get_plug_in ());
}

// An unknown name stops the call before the run function, hence runs stays 0, yet the caller still
// gets an array to check and release.
void
test_run_unknown_argument ()
{
  VeskPlugIn    *plug_in = VESK_PLUG_IN (g_object_new (VESK_TYPE_PLUG_IN, nullptr));
  Seen           seen;
  VeskProcedure *procedure = make_procedure (plug_in, &seen);
  // The expectation must be set before the call: under g_test_init() an unexpected critical
  // message aborts the program.
  g_test_expect_message ("LibVesk", G_LOG_LEVEL_CRITICAL,
                         "vesk_procedure_run: procedure \"probe\" has no argument \"nope\"");
  VeskValueArray *values = vesk_procedure_run (procedure, "nope", "x", nullptr);
  g_test_assert_expected_messages ();
  g_assert_cmpint (seen.runs, ==, 0);
  g_assert_cmpint (vesk_value_array_get_status (values), ==, VESK_PDB_CALLING_ERROR);
  vesk_value_array_unref (values);
  g_object_unref (procedure);
  g_object_unref (plug_in);
}

void
test_run_invalid_utf8 ()
{
  VeskPlugIn    *plug_in = VESK_PLUG_IN (g_object_new (VESK_TYPE_PLUG_IN, nullptr));
  Seen           seen;
  VeskProcedure *procedure = make_procedure (plug_in, &seen);
  /* A value that cannot travel is dropped with a warning; the others pass. */
  const gchar *items[] = { "fine", "\xfe", nullptr };
  // Expected messages are matched in the order they are logged, here the order of the arguments in
  // the call below.
  g_test_expect_message ("LibVesk", G_LOG_LEVEL_CRITICAL,
                         "vesk_procedure_run: argument \"text\" is not valid UTF-8; "
                         "it is left unset");
  g_test_expect_message ("LibVesk", G_LOG_LEVEL_CRITICAL,
                         "vesk_procedure_run: argument \"list\" is not valid UTF-8; "
                         "it is left unset");
  VeskValueArray *values = vesk_procedure_run (procedure, "text", "\xff", "list", items,
                                               "fallback", "kept", nullptr);
  g_test_assert_expected_messages ();
  g_assert_cmpint (seen.runs, ==, 1);
  g_assert_null (seen.text);
  // One bad item costs the whole list: "fine" is valid, but it does not arrive either.
  g_assert_null (seen.list);
  g_assert_cmpstr (seen.fallback, ==, "kept");
  vesk_value_array_unref (values);
  g_object_unref (procedure);
  g_object_unref (plug_in);
}

/* Every kind of argument, and what a run reads of each. */
struct Typed
{
  gint     count = 0;
  gdouble  scale = 0;
  gboolean sharpen = FALSE;
  gchar   *mode = nullptr;
  int      runs = 0;
};

VeskValueArray *
typed_run (VeskProcedure *procedure, VeskProcedureConfig *config, gpointer data)
{
  auto *typed = static_cast<Typed *> (data);
  g_clear_pointer (&typed->mode, g_free);
  g_object_get (config, "count", &typed->count, "scale", &typed->scale, "sharpen",
                &typed->sharpen, "mode", &typed->mode, nullptr);
  typed->runs++;
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, nullptr);
}

VeskProcedure *
make_typed (VeskPlugIn *plug_in, Typed *typed)
{
  static const gchar *const modes[] = { "fast", "best", nullptr };
  VeskProcedure            *procedure = vesk_procedure_new (plug_in, "typed", VESK_PDB_PROC_TYPE_PLUGIN,
                                                            typed_run, typed, nullptr);
  vesk_procedure_add_int_argument (procedure, "count", "Count", "Count", 1, 10, 3,
                                   G_PARAM_READWRITE);
  vesk_procedure_add_double_argument (procedure, "scale", "Scale", "Scale", 0.0, 1.0, 0.5,
                                      G_PARAM_READWRITE);
  vesk_procedure_add_boolean_argument (procedure, "sharpen", "Sharpen", "Sharpen", TRUE,
                                       G_PARAM_READWRITE);
  vesk_procedure_add_choice_argument (procedure, "mode", "Mode", "Mode", modes, "best",
                                      G_PARAM_READWRITE);
  return procedure;
}

void
test_typed ()
{
  VeskPlugIn    *plug_in = VESK_PLUG_IN (g_object_new (VESK_TYPE_PLUG_IN, nullptr));
  Typed          typed;
  VeskProcedure *procedure = make_typed (plug_in, &typed);

  /* Left out, each reads as its default. */
  vesk_value_array_unref (vesk_procedure_run (procedure, nullptr, nullptr));
  g_assert_cmpint (typed.count, ==, 3);
  g_assert_cmpfloat (typed.scale, ==, 0.5);
  g_assert_true (typed.sharpen);
  g_assert_cmpstr (typed.mode, ==, "best");

  VeskValueArray *values = vesk_procedure_run (procedure, "count", 10, "scale", 0.0, "sharpen",
                                               FALSE, "mode", "fast", nullptr);
  g_assert_cmpint (vesk_value_array_get_status (values), ==, VESK_PDB_SUCCESS);
  vesk_value_array_unref (values);
  g_assert_cmpint (typed.count, ==, 10);
  g_assert_cmpfloat (typed.scale, ==, 0.0);
  g_assert_false (typed.sharpen);
  g_assert_cmpstr (typed.mode, ==, "fast");

  /* A value outside what was declared never reaches the run. */
  struct
  {
    VeskValueArray *values;
    const char     *message;
  } refused[] = {
    { vesk_procedure_run (procedure, "count", 11, nullptr),
      "argument \"count\" of procedure \"typed\" wants an integer from 1 to 10, not 11" },
    { vesk_procedure_run (procedure, "scale", -0.001, nullptr),
      "argument \"scale\" of procedure \"typed\" wants a number from 0 to 1, not -0.001" },
    { vesk_procedure_run (procedure, "mode", "slow", nullptr),
      "argument \"mode\" of procedure \"typed\" wants fast or best, not \"slow\"" },
  };

  for (auto &r : refused)
    {
      g_assert_cmpint (vesk_value_array_get_status (r.values), ==, VESK_PDB_CALLING_ERROR);
      g_assert_cmpstr (g_value_get_string (vesk_value_array_index (r.values, 1)), ==, r.message);
      vesk_value_array_unref (r.values);
    }
  g_assert_cmpint (typed.runs, ==, 2);

  g_object_unref (procedure);
  g_free (typed.mode);
  g_object_unref (plug_in);
}

struct Precondition
{
  const char *path;
  // A plain function pointer, so the lambdas in the table cannot capture anything; whatever they
  // need comes through the two parameters.
  void (*call) (VeskPlugIn *plug_in, VeskProcedure *procedure);
  // Matched as a pattern against the whole message. Most entries quote the failed condition as the
  // library spells it, so rewording a check there means changing the text here.
  const char *message;
};

const Precondition preconditions[] = {
  { "/host/precondition/procedure-new-plug-in",
    [] (VeskPlugIn *, VeskProcedure *) {
      g_assert_null (vesk_procedure_new (nullptr, "x", VESK_PDB_PROC_TYPE_PLUGIN, record_run,
                                         nullptr, nullptr));
    },
    "vesk_procedure_new: assertion 'VESK_IS_PLUG_IN (plug_in)' failed" },
  { "/host/precondition/procedure-new-run",
    [] (VeskPlugIn *plug_in, VeskProcedure *) {
      // The plug-in is valid here, so that the missing run function is what the call trips over.
      g_assert_null (vesk_image_procedure_new (plug_in, "x", VESK_PDB_PROC_TYPE_PLUGIN,
                                               nullptr, nullptr, nullptr));
    },
    "vesk_image_procedure_new: assertion 'run_func != NULL' failed" },
  { "/host/precondition/argument-name",
    [] (VeskPlugIn *, VeskProcedure *procedure) {
      vesk_procedure_add_string_argument (procedure, "no spaces", "n", "b", nullptr,
                                          G_PARAM_READWRITE);
    },
    "vesk_procedure_add_string_argument: assertion "
    "'g_param_spec_is_valid_name (name)' failed" },
  { "/host/precondition/argument-twice",
    [] (VeskPlugIn *, VeskProcedure *procedure) {
      // make_procedure() already added "text" as a string; the name alone clashes, although this
      // one is a string array.
      vesk_procedure_add_string_array_argument (procedure, "text", "n", "b",
                                                G_PARAM_READWRITE);
    },
    "procedure \"probe\" has an argument \"text\" already" },
  { "/host/precondition/int-default",
    [] (VeskPlugIn *, VeskProcedure *procedure) {
      vesk_procedure_add_int_argument (procedure, "n", "n", "b", 1, 10, 11, G_PARAM_READWRITE);
    },
    "vesk_procedure_add_int_argument: assertion 'min <= value && value <= max' failed" },
  { "/host/precondition/double-range",
    [] (VeskPlugIn *, VeskProcedure *procedure) {
      vesk_procedure_add_double_argument (procedure, "d", "d", "b", 0.0, INFINITY, 1.0,
                                          G_PARAM_READWRITE);
    },
    "vesk_procedure_add_double_argument: assertion "
    "'std::isfinite (min) && std::isfinite (max)' failed" },
  { "/host/precondition/double-default",
    [] (VeskPlugIn *, VeskProcedure *procedure) {
      vesk_procedure_add_double_argument (procedure, "d", "d", "b", 0.0, 1.0, NAN,
                                          G_PARAM_READWRITE);
    },
    "vesk_procedure_add_double_argument: assertion 'min <= value && value <= max' failed" },
  { "/host/precondition/choice-list",
    [] (VeskPlugIn *, VeskProcedure *procedure) {
      const gchar *choices[] = { "a", "a", nullptr };
      vesk_procedure_add_choice_argument (procedure, "c", "c", "b", choices, "a",
                                          G_PARAM_READWRITE);
    },
    "vesk_procedure_add_choice_argument: assertion 'valid_choice_list (choices)' failed" },
  { "/host/precondition/choice-default",
    [] (VeskPlugIn *, VeskProcedure *procedure) {
      const gchar *choices[] = { "a", "b", nullptr };
      vesk_procedure_add_choice_argument (procedure, "c", "c", "b", choices, "c",
                                          G_PARAM_READWRITE);
    },
    "vesk_procedure_add_choice_argument: assertion "
    "'value != NULL && g_strv_contains (choices, value)' failed" },
  { "/host/precondition/menu-label-utf8",
    [] (VeskPlugIn *, VeskProcedure *procedure) {
      vesk_procedure_set_menu_label (procedure, "\xff");
    },
    "vesk_procedure_set_menu_label: assertion '(menu_label) == NULL "
    "|| g_utf8_validate ((menu_label), -1, NULL)' failed" },
  { "/host/precondition/persistent-ready-kind",
    [] (VeskPlugIn *, VeskProcedure *procedure) {
      // The probe is made as VESK_PDB_PROC_TYPE_PLUGIN, so the check for a persistent procedure
      // fails; the temporary case below relies on the same thing.
      vesk_procedure_persistent_ready (procedure);
    },
    "vesk_procedure_persistent_ready: assertion "
    "'procedure->priv->kind == VESK_PDB_PROC_TYPE_PERSISTENT' failed" },
  { "/host/precondition/temp-kind",
    [] (VeskPlugIn *plug_in, VeskProcedure *procedure) {
      vesk_plug_in_add_temp_procedure (plug_in, procedure);
    },
    "vesk_plug_in_add_temp_procedure: assertion "
    "'procedure->priv->kind == VESK_PDB_PROC_TYPE_TEMPORARY' failed" },
  { "/host/precondition/value-index",
    [] (VeskPlugIn *, VeskProcedure *procedure) {
      VeskValueArray *values = vesk_procedure_new_return_values (procedure,
                                                                 VESK_PDB_SUCCESS, nullptr);
      // A success without an error has length 1, so index 1 is the first one out of range: 1 < 1
      // is false.
      g_assert_null (vesk_value_array_index (values, 1));
      vesk_value_array_unref (values);
    },
    "vesk_value_array_index: assertion 'index < array->values->len' failed" },
  { "/host/precondition/main-type",
    [] (VeskPlugIn *, VeskProcedure *) {
      gchar *argv[] = { const_cast<gchar *> ("probe"), nullptr };
      // GObject is the ancestor of the plug-in type, not derived from it, so the type is refused
      // and the exit code is 1.
      g_assert_cmpint (vesk_main (G_TYPE_OBJECT, 1, argv), ==, 1);
    },
    "vesk_main: assertion 'g_type_is_a (plug_in_type, VESK_TYPE_PLUG_IN)' failed" },
};

// Runs one table entry against a fresh plug-in and probe. Both are made before the message is
// expected, so only the entry's own call can meet the expectation, and both must still release
// normally after the refused call.
void
test_precondition (gconstpointer data)
{
  auto          *check = static_cast<const Precondition *> (data);
  VeskPlugIn    *plug_in = VESK_PLUG_IN (g_object_new (VESK_TYPE_PLUG_IN, nullptr));
  Seen           seen;
  VeskProcedure *procedure = make_procedure (plug_in, &seen);
  g_test_expect_message ("LibVesk", G_LOG_LEVEL_CRITICAL, check->message);
  check->call (plug_in, procedure);
  g_test_assert_expected_messages ();
  g_object_unref (procedure);
  g_object_unref (plug_in);
}

void
test_by_hand ()
{
  if (g_test_subprocess ())
    {
      gchar *argv[] = { const_cast<gchar *> ("/some/where/probe"), nullptr };
      exit (vesk_main (VESK_TYPE_PLUG_IN, 1, argv));
    }
  g_test_trap_subprocess (nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
  g_test_trap_assert_failed ();
  g_test_trap_assert_stdout ("");
  g_test_trap_assert_stderr ("probe is a plug-in for VESK and is started by the host; "
                             "try: vesk-plug-in-runner /some/where/probe\n");
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  g_test_add_func ("/host/procedure/configuration", test_configuration);
  g_test_add_func ("/host/procedure/return-values", test_return_values);
  g_test_add_func ("/host/procedure/typed", test_typed);
  g_test_add_func ("/host/procedure/run-unknown-argument", test_run_unknown_argument);
  g_test_add_func ("/host/procedure/run-invalid-utf8", test_run_invalid_utf8);
  g_test_add_func ("/host/without-host", test_without_host);
  g_test_add_func ("/host/main/by-hand", test_by_hand);
  for (const Precondition &check : preconditions)
    g_test_add_data_func (check.path, &check, test_precondition);
  return g_test_run ();
}

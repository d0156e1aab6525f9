/* The plug-in's class methods and run, called in-process: the failures
 * that a host never provokes (no name, another name, missing arguments,
 * an empty drawable list) cannot be reached through the runner. */

/* The tree's build gives every C++ unit the short G_STRFUNC; a copy of
 * the example built on its own gets GLib's, the whole signature.  Put that
 * back here, so that the exact warnings below show the example names its
 * functions by itself. */
#include <glib.h>
#undef G_STRFUNC
#define G_STRFUNC ((const char *) (__PRETTY_FUNCTION__))

/* The example is one file with its own main(); take it in whole. */
#define main goat_exercise_demo_main
#include "goat-exercise-demo.cpp"

#include "vesk-test-cases.h"
#undef main

namespace {

struct PlugInFixture
{
  VeskPlugIn *plug_in;
};

void
plug_in_setup (PlugInFixture *fixture,
               gconstpointer  data)
{
  fixture->plug_in = VESK_PLUG_IN (g_object_new (GOAT_TYPE, nullptr));
}

void
plug_in_teardown (PlugInFixture *fixture,
                  gconstpointer  data)
{
  g_clear_object (&fixture->plug_in);
}

void
test_type (void)
{
  GType type = GOAT_TYPE;

  g_assert_cmpstr (g_type_name (type), ==, "Goat");
  g_assert_true (g_type_is_a (type, VESK_TYPE_PLUG_IN));
  g_assert_cmpuint (g_type_parent (type), ==, VESK_TYPE_PLUG_IN);
  g_assert_false (G_TYPE_IS_ABSTRACT (type));
  g_assert_cmpuint (goat_get_type (), ==, type);
}

void
test_list (PlugInFixture *fixture,
           gconstpointer  data)
{
  VeskPlugInClass *klass = VESK_PLUG_IN_GET_CLASS (fixture->plug_in);
  GList           *names = klass->query_procedures (fixture->plug_in);

  g_assert_cmpuint (g_list_length (names), ==, 1);
  g_assert_cmpstr (static_cast<const gchar *> (names->data), ==,
                   "plug-in-goat-exercise-demo");

  g_list_free_full (names, g_free);
}

void
test_create (PlugInFixture *fixture,
             gconstpointer  data)
{
  VeskPlugInClass *klass = VESK_PLUG_IN_GET_CLASS (fixture->plug_in);
  VeskProcedure   *procedure =
    klass->create_procedure (fixture->plug_in, "plug-in-goat-exercise-demo");

  g_assert_nonnull (procedure);
  g_assert_true (VESK_IS_PROCEDURE (procedure));
  g_assert_cmpstr (vesk_procedure_get_name (procedure), ==,
                   "plug-in-goat-exercise-demo");

  /* The procedure holds the plug-in as its run data: the plug-in lives as
   * long as the procedure does, and no longer. */
  VeskPlugIn *plug_in = fixture->plug_in;
  g_object_add_weak_pointer (G_OBJECT (plug_in),
                             reinterpret_cast<gpointer *> (&plug_in));
  g_clear_object (&fixture->plug_in);
  g_assert_nonnull (plug_in);
  g_object_unref (procedure);
  g_assert_null (plug_in);
}

void
test_create_null (PlugInFixture *fixture,
                  gconstpointer  data)
{
  VeskPlugInClass *klass = VESK_PLUG_IN_GET_CLASS (fixture->plug_in);

  g_test_expect_message (NULL, G_LOG_LEVEL_CRITICAL,
                         "goat_real_create_procedure: assertion 'name != NULL' failed");
  VeskProcedure *procedure = klass->create_procedure (fixture->plug_in, NULL);
  g_test_assert_expected_messages ();
  g_assert_null (procedure);
}

void
test_create_other (void)
{
  if (g_test_subprocess ())
    {
      g_autoptr (VeskPlugIn) plug_in = VESK_PLUG_IN (g_object_new (GOAT_TYPE, nullptr));
      VESK_PLUG_IN_GET_CLASS (plug_in)->create_procedure (plug_in,
                                                          "plug-in-goat-exercise-demo2");
      return;
    }

  g_test_trap_subprocess (NULL, 0, G_TEST_SUBPROCESS_DEFAULT);
  g_test_trap_assert_failed ();
  g_test_trap_assert_stderr ("*:goat_real_create_procedure: assertion failed (name == PLUG_IN_PROC)*");
}

/* goat_run with one of its required arguments missing. */
struct MissingCase
{
  const gchar *name;
  const gchar *message;
};

const MissingCase missing_cases[] = {
  { "self", "goat_run: assertion 'self != NULL' failed" },
  { "procedure", "goat_run: assertion 'procedure != NULL' failed" },
  { "image", "goat_run: assertion 'image != NULL' failed" },
  { "config", "goat_run: assertion 'config != NULL' failed" },
};

void
test_run_missing (gconstpointer data)
{
  const MissingCase *c = static_cast<const MissingCase *> (data);
  g_autoptr (VeskPlugIn) plug_in = VESK_PLUG_IN (g_object_new (GOAT_TYPE, nullptr));
  g_autoptr (VeskProcedure) procedure =
    VESK_PLUG_IN_GET_CLASS (plug_in)->create_procedure (plug_in, PLUG_IN_PROC);
  /* The run looks at nothing before its checks; any object will do for
   * the image and the configuration. */
  g_autoptr (GObject) stand_in = G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr));
  VeskDrawable *drawables[] = { NULL };

  Goat          *self = g_str_equal (c->name, "self") ? NULL : reinterpret_cast<Goat *> (plug_in);
  VeskProcedure *proc = g_str_equal (c->name, "procedure") ? NULL : procedure;
  VeskImage     *image = g_str_equal (c->name, "image")
                         ? NULL
                         : reinterpret_cast<VeskImage *> (stand_in);
  GObject       *config = g_str_equal (c->name, "config") ? NULL : stand_in;

  g_test_expect_message (NULL, G_LOG_LEVEL_CRITICAL, c->message);
  VeskValueArray *values = goat_run (self, proc, VESK_RUN_NONINTERACTIVE,
                                     image, drawables, config);
  g_test_assert_expected_messages ();
  g_assert_null (values);
}

/* An image without a selected drawable: nothing to process, and nothing
 * read past the end of the list (ASan watches the one-element array). */
void
test_run_no_drawable (gconstpointer data)
{
  gboolean no_list = GPOINTER_TO_INT (data);
  g_autoptr (VeskPlugIn) plug_in = VESK_PLUG_IN (g_object_new (GOAT_TYPE, nullptr));
  g_autoptr (VeskProcedure) procedure =
    VESK_PLUG_IN_GET_CLASS (plug_in)->create_procedure (plug_in, PLUG_IN_PROC);
  g_autoptr (GObject) stand_in = G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr));
  g_autofree VeskDrawable **drawables = g_new0 (VeskDrawable *, 1);

  g_autoptr (VeskValueArray) values =
    goat_run (reinterpret_cast<Goat *> (plug_in), procedure,
              VESK_RUN_NONINTERACTIVE,
              reinterpret_cast<VeskImage *> (stand_in),
              no_list ? NULL : drawables, stand_in);

  g_assert_nonnull (values);
  g_assert_cmpint (vesk_value_array_get_status (values), ==, VESK_PDB_CALLING_ERROR);
  g_assert_cmpuint (vesk_value_array_length (values), >=, 2);
  g_assert_cmpstr (g_value_get_string (vesk_value_array_index (values, 1)), ==,
                   "No pixels to process in the selected area.");
}

} // namespace

int
main (int    argc,
      char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  g_test_add_func ("/goat/type", test_type);
  g_test_add ("/goat/procedure/list", PlugInFixture, NULL,
              plug_in_setup, test_list, plug_in_teardown);
  g_test_add ("/goat/procedure/create/keeps-plug-in", PlugInFixture, NULL,
              plug_in_setup, test_create, plug_in_teardown);
  g_test_add ("/goat/procedure/create/null-name", PlugInFixture, NULL,
              plug_in_setup, test_create_null, plug_in_teardown);
  g_test_add_func ("/goat/procedure/create/other-name", test_create_other);

  vesk_test_add_cases ("/goat/run/missing", missing_cases, test_run_missing, &MissingCase::name);
  g_test_add_data_func ("/goat/run/no-drawable/empty-list",
                        GINT_TO_POINTER (FALSE), test_run_no_drawable);
  g_test_add_data_func ("/goat/run/no-drawable/no-list",
                        GINT_TO_POINTER (TRUE), test_run_no_drawable);

  return g_test_run ();
}

#include "config.h"

#include <glib.h>
#include <glib/gstdio.h>

#include "libveskbase/veskbase.h"

/* Each query runs in a child process, since the answers are settled once
 * per process. */

struct DirectoryCase
{
  const gchar *name;
  const gchar *variable;
  const gchar *(*query) (void);
};

static const DirectoryCase directory_cases[] = {
  { "user", "VESK_USER_DIR", vesk_directory },
  { "data", "VESK_DATA_DIR", vesk_data_directory },
  { "plug-in", "VESK_PLUG_IN_DIR", vesk_plug_in_directory },
};

static void
test_defaults (void)
{
  g_unsetenv ("VESK_USER_DIR");
  g_unsetenv ("VESK_DATA_DIR");
  g_unsetenv ("VESK_PLUG_IN_DIR");

  g_autofree gchar *user = g_build_filename (g_get_user_config_dir (), "VESK",
                                             "3.2", NULL);
  g_assert_cmpstr (vesk_directory (), ==, user);
  g_assert_cmpstr (vesk_data_directory (), ==, VESK_PREFIX "/share/vesk/3.0");
  g_assert_cmpstr (vesk_plug_in_directory (), ==, VESK_PREFIX "/lib/vesk/3.0");

  /* The answer is owned by the library and stays the same. */
  g_assert_true (vesk_directory () == vesk_directory ());
  g_assert_true (g_path_is_absolute (vesk_data_directory ()));
}

static void
test_empty_variables_are_ignored (void)
{
  g_setenv ("VESK_USER_DIR", "", TRUE);
  g_setenv ("VESK_DATA_DIR", "", TRUE);
  g_setenv ("VESK_PLUG_IN_DIR", "", TRUE);

  g_assert_cmpstr (vesk_data_directory (), ==, VESK_PREFIX "/share/vesk/3.0");
  g_assert_cmpstr (vesk_plug_in_directory (), ==, VESK_PREFIX "/lib/vesk/3.0");
  g_assert_true (g_str_has_suffix (vesk_directory (), "/VESK/3.2"));
}

static void
test_override_absolute (gconstpointer data)
{
  const auto *c = static_cast<const DirectoryCase *> (data);

  g_setenv (c->variable, "/srv/somewhere/else", TRUE);
  g_assert_cmpstr (c->query (), ==, "/srv/somewhere/else");
}

static void
test_override_relative (gconstpointer data)
{
  const auto *c = static_cast<const DirectoryCase *> (data);
  g_autofree gchar *cwd = g_get_current_dir ();
  g_autofree gchar *expected = g_build_filename (cwd, "rel", "dir", NULL);

  g_setenv (c->variable, "rel/dir", TRUE);
  g_assert_cmpstr (c->query (), ==, expected);
}

static void
run_in_subprocess (gconstpointer data)
{
  const gchar *child = static_cast<const gchar *> (data);

  g_test_trap_subprocess (child, 0, G_TEST_SUBPROCESS_DEFAULT);
  g_test_trap_assert_passed ();
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);

  g_test_add_func ("/veskbase/subprocess/defaults", test_defaults);
  g_test_add_func ("/veskbase/subprocess/empty", test_empty_variables_are_ignored);
  g_test_add_data_func ("/veskbase/defaults", "/veskbase/subprocess/defaults",
                        run_in_subprocess);
  g_test_add_data_func ("/veskbase/empty-variables",
                        "/veskbase/subprocess/empty", run_in_subprocess);

  for (const auto &c : directory_cases)
    {
      g_autofree gchar *abs_child = g_strdup_printf (
        "/veskbase/subprocess/absolute/%s", c.name);
      g_autofree gchar *rel_child = g_strdup_printf (
        "/veskbase/subprocess/relative/%s", c.name);
      g_autofree gchar *abs_path = g_strdup_printf ("/veskbase/override/absolute/%s",
                                                    c.name);
      g_autofree gchar *rel_path = g_strdup_printf ("/veskbase/override/relative/%s",
                                                    c.name);
      g_test_add_data_func (abs_child, &c, test_override_absolute);
      g_test_add_data_func (rel_child, &c, test_override_relative);
      /* The child paths must outlive registration: keep them in the test. */
      g_test_add_data_func_full (abs_path, g_strdup (abs_child),
                                 run_in_subprocess, g_free);
      g_test_add_data_func_full (rel_path, g_strdup (rel_child),
                                 run_in_subprocess, g_free);
    }

  return g_test_run ();
}

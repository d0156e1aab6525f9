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
                                             "3.2", nullptr);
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
  const auto       *c = static_cast<const DirectoryCase *> (data);
  g_autofree gchar *cwd = g_get_current_dir ();
  g_autofree gchar *expected = g_build_filename (cwd, "rel", "dir", nullptr);

  g_setenv (c->variable, "rel/dir", TRUE);
  g_assert_cmpstr (c->query (), ==, expected);
}

/* Where the user directory goes by the XDG rules: a relative
 * XDG_CONFIG_HOME is ignored, a relative HOME is taken against the
 * current directory.  NULL unsets a variable; an expected path without a
 * leading slash is below the current directory. */
struct UserDirCase
{
  const gchar *name;
  const gchar *config_home;
  const gchar *home;
  const gchar *expected;
};

static const UserDirCase user_dir_cases[] = {
  { "config-absolute", "/srv/cfg", "/home/ann", "/srv/cfg/VESK/3.2" },
  { "config-relative", "relcfg", "/home/ann", "/home/ann/.config/VESK/3.2" },
  { "config-dot-relative", "./relcfg", "/home/ann", "/home/ann/.config/VESK/3.2" },
  { "config-empty", "", "/home/ann", "/home/ann/.config/VESK/3.2" },
  { "config-unset", NULL, "/home/ann", "/home/ann/.config/VESK/3.2" },
  { "home-relative", NULL, "relhome", "relhome/.config/VESK/3.2" },
  { "both-relative", "relcfg", "relhome", "relhome/.config/VESK/3.2" },
  { "config-absolute-home-relative", "/srv/cfg", "relhome", "/srv/cfg/VESK/3.2" },
};

static void
set_or_unset (const gchar *variable,
              const gchar *value)
{
  if (value != NULL)
    g_setenv (variable, value, TRUE);
  else
    g_unsetenv (variable);
}

static void
test_user_dir_xdg (gconstpointer data)
{
  const auto       *c = static_cast<const UserDirCase *> (data);
  g_autofree gchar *cwd = g_get_current_dir ();
  g_autofree gchar *expected = g_path_is_absolute (c->expected)
                               ? g_strdup (c->expected)
                               : g_build_filename (cwd, c->expected, nullptr);

  g_unsetenv ("VESK_USER_DIR");
  set_or_unset ("XDG_CONFIG_HOME", c->config_home);
  set_or_unset ("HOME", c->home);

  g_assert_cmpstr (vesk_directory (), ==, expected);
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
  g_test_init (&argc, &argv, nullptr);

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

  for (const auto &c : user_dir_cases)
    {
      g_autofree gchar *child = g_strdup_printf ("/veskbase/subprocess/user-xdg/%s",
                                                 c.name);
      g_autofree gchar *path = g_strdup_printf ("/veskbase/user/xdg/%s", c.name);
      g_test_add_data_func (child, &c, test_user_dir_xdg);
      g_test_add_data_func_full (path, g_strdup (child), run_in_subprocess, g_free);
    }

  return g_test_run ();
}

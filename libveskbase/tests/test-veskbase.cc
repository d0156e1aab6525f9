#include "config.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <string.h>

#include "libveskbase/veskbase.h"

#ifdef G_OS_WIN32
#include <windows.h>
#endif

/* Each query runs in a child process, since the answers are settled once
 * per process. */

struct DirectoryCase
{
  // Becomes the last part of the test paths, so it must be unique within the table.
  const gchar *name;
  const gchar *variable;
  const gchar *(*query) (void);
};

static const DirectoryCase directory_cases[] = {
  { "user", "VESK_USER_DIR", vesk_directory },
  { "data", "VESK_DATA_DIR", vesk_data_directory },
  { "plug-in", "VESK_PLUG_IN_DIR", vesk_plug_in_directory },
};

/* Where an installed directory is when no variable replaces it: below the
 * configured prefix, or on Windows below the folder the library was
 * loaded from (without a last "bin"). */
static gchar *
expected_installed (const gchar *top)
{
#ifdef G_OS_WIN32
  wchar_t name[MAX_PATH];
  HMODULE module = GetModuleHandleW (L"libveskbase-3.0-0.dll");
  g_assert_nonnull (module);
  DWORD length = GetModuleFileNameW (module, name, MAX_PATH);
  g_assert_cmpuint (length, >, 0);
  g_autofree gchar *file = g_utf16_to_utf8 ((const gunichar2 *) name, length, NULL, NULL, NULL);
  g_autofree gchar *dir = g_path_get_dirname (file);
  g_autofree gchar *last = g_path_get_basename (dir);
  if (g_ascii_strcasecmp (last, "bin") == 0)
    {
      gchar *parent = g_path_get_dirname (dir);
      g_free (dir);
      dir = parent;
    }
  return g_build_filename (dir, top, "vesk", "3.0", nullptr);
#else
  return g_strconcat (VESK_PREFIX, "/", top, "/vesk/3.0", nullptr);
#endif
}

static void
test_defaults (void)
{
  g_unsetenv ("VESK_USER_DIR");
  g_unsetenv ("VESK_DATA_DIR");
  g_unsetenv ("VESK_PLUG_IN_DIR");

  g_autofree gchar *user = g_build_filename (g_get_user_config_dir (), "VESK",
                                             "3.2", nullptr);
  g_autofree gchar *data = expected_installed ("share");
  g_autofree gchar *plug_ins = expected_installed ("lib");
  g_assert_cmpstr (vesk_directory (), ==, user);
  g_assert_cmpstr (vesk_data_directory (), ==, data);
  g_assert_cmpstr (vesk_plug_in_directory (), ==, plug_ins);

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

  g_autofree gchar *data = expected_installed ("share");
  g_autofree gchar *plug_ins = expected_installed ("lib");
  g_assert_cmpstr (vesk_data_directory (), ==, data);
  g_assert_cmpstr (vesk_plug_in_directory (), ==, plug_ins);
  g_assert_true (g_str_has_suffix (vesk_directory (),
                                   G_DIR_SEPARATOR_S "VESK" G_DIR_SEPARATOR_S "3.2"));
}

static void
test_override_absolute (gconstpointer data)
{
  const auto *c = static_cast<const DirectoryCase *> (data);

  // An absolute override is expected back unchanged, with no version directory appended and no
  // need for the path to exist.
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
 * leading slash is below the current directory.
 *
 * On Windows GLib takes the user's home from the profile, not from HOME,
 * and an unset or empty XDG_CONFIG_HOME means the local application data
 * folder: "@appdata" and "@profile" stand for LOCALAPPDATA and
 * USERPROFILE there.  (GLib joins with the first separator it finds in
 * the parts, hence /srv/cfg/VESK/3.2 there too.) */
struct UserDirCase
{
  const gchar *name;
  const gchar *config_home;
  const gchar *home;
  const gchar *expected;
  const gchar *expected_windows;
};

static const UserDirCase user_dir_cases[] = {
  { "config-absolute", "/srv/cfg", "/home/ann", "/srv/cfg/VESK/3.2", "/srv/cfg/VESK/3.2" },
  { "config-relative", "relcfg", "/home/ann", "/home/ann/.config/VESK/3.2",
    "@profile\\.config\\VESK\\3.2" },
  { "config-dot-relative", "./relcfg", "/home/ann", "/home/ann/.config/VESK/3.2",
    "@profile\\.config\\VESK\\3.2" },
  { "config-empty", "", "/home/ann", "/home/ann/.config/VESK/3.2", "@appdata\\VESK\\3.2" },
  { "config-unset", NULL, "/home/ann", "/home/ann/.config/VESK/3.2", "@appdata\\VESK\\3.2" },
  { "home-relative", NULL, "relhome", "relhome/.config/VESK/3.2", "@appdata\\VESK\\3.2" },
  { "both-relative", "relcfg", "relhome", "relhome/.config/VESK/3.2",
    "@profile\\.config\\VESK\\3.2" },
  { "config-absolute-home-relative", "/srv/cfg", "relhome", "/srv/cfg/VESK/3.2",
    "/srv/cfg/VESK/3.2" },
};

/* The expected path of a case on this platform, made absolute. */
static gchar *
expected_user_dir (const UserDirCase *c)
{
#ifdef G_OS_WIN32
  const gchar *expected = c->expected_windows;

  static const struct
  {
    const gchar *token, *variable;
  } folders[] = { { "@appdata", "LOCALAPPDATA" }, { "@profile", "USERPROFILE" } };

  for (const auto &f : folders)
    if (g_str_has_prefix (expected, f.token))
      {
        const gchar *folder = g_getenv (f.variable);
        g_assert_nonnull (folder);
        return g_strconcat (folder, expected + strlen (f.token), nullptr);
      }
#else
  const gchar *expected = c->expected;
#endif
  if (g_path_is_absolute (expected))
    return g_strdup (expected);
  g_autofree gchar *cwd = g_get_current_dir ();
  return g_build_filename (cwd, expected, nullptr);
}

static void
set_or_unset (const gchar *variable,
              const gchar *value)
{
  // Keeps empty and unset apart: "config-empty" passes "" and sets the variable, while
  // "config-unset" passes NULL and removes it.
  if (value != NULL)
    g_setenv (variable, value, TRUE);
  else
    g_unsetenv (variable);
}

static void
test_user_dir_xdg (gconstpointer data)
{
  const auto       *c = static_cast<const UserDirCase *> (data);
  g_autofree gchar *expected = expected_user_dir (c);

  g_unsetenv ("VESK_USER_DIR");
  set_or_unset ("XDG_CONFIG_HOME", c->config_home);
  set_or_unset ("HOME", c->home);

  g_assert_cmpstr (vesk_directory (), ==, expected);
}

static void
run_in_subprocess (gconstpointer data)
{
  const gchar *child = static_cast<const gchar *> (data);

  // Starts this test program again for the one child path; 0 means no time limit. The assertion
  // after it makes a failure in the child fail the visible test.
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

#include "config.h"

#include "libveskbase/veskbase.h"
#include "veskbase-private.h"

/* Each directory is settled once per process.  An environment variable
 * that is set and not empty replaces the built-in answer, which lets the
 * tests (and people trying a build tree) keep out of the real
 * directories.  Relative values are made absolute against the current
 * directory at the time of the first query, so that the answer stays an
 * absolute path as promised.
 *
 * The answers are settled under g_once_init_enter() rather than with C++
 * function-local statics, so that the library needs no C++ runtime: every
 * program of the host links it, and loading libstdc++ would add to the
 * start-up of each of them.
 */

static gchar *
directory_from_env_or (const gchar *variable,
                       gchar *(*fallback) (void) )
{
  const gchar *value = g_getenv (variable);

  if (value != NULL && *value != '\0')
    {
      if (g_path_is_absolute (value))
        return g_strdup (value);
      /* With the platform's separators throughout ("rel/dir" is
       * rel\dir on Windows). */
      g_autofree gchar *cwd = g_get_current_dir ();
      return g_canonicalize_filename (value, cwd);
    }

  return fallback ();
}

static gchar *
absolute_home_directory (void)
{
  const gchar *home = g_get_home_dir ();

  if (g_path_is_absolute (home))
    return g_strdup (home);
  g_autofree gchar *cwd = g_get_current_dir ();
  return g_build_filename (cwd, home, nullptr);
}

/* GLib hands a relative XDG_CONFIG_HOME (or a relative HOME below it)
 * through as it is, while the XDG rules say that a relative value is to
 * be ignored; an answer that moves with the current directory would send
 * the build tool's installs somewhere else in every directory. */
static gchar *
user_config_directory (void)
{
  const gchar *config = g_get_user_config_dir ();

  if (g_path_is_absolute (config))
    return g_strdup (config);
  g_autofree gchar *home = absolute_home_directory ();
  return g_build_filename (home, ".config", nullptr);
}

static gchar *
default_user_directory (void)
{
  g_autofree gchar *config = user_config_directory ();

  return g_build_filename (config, "VESK", VESK_TOOL_VERSION, nullptr);
}

static gchar *
default_data_directory (void)
{
  return _vesk_base_installed_data_directory ();
}

static gchar *
default_plug_in_directory (void)
{
  return _vesk_base_installed_plug_in_directory ();
}

/* The directory settled in `slot`, settling it at the first call. */
static const gchar *
settled_directory (gsize       *slot,
                   const gchar *variable,
                   gchar *(*fallback) (void) )
{
  if (g_once_init_enter (slot))
    g_once_init_leave (slot,
                       (gsize) directory_from_env_or (variable, fallback));
  return (const gchar *) *slot;
}

const gchar *
vesk_directory (void)
{
  static gsize directory = 0;

  return settled_directory (&directory, "VESK_USER_DIR",
                            default_user_directory);
}

const gchar *
vesk_data_directory (void)
{
  static gsize directory = 0;

  return settled_directory (&directory, "VESK_DATA_DIR",
                            default_data_directory);
}

const gchar *
vesk_plug_in_directory (void)
{
  static gsize directory = 0;

  return settled_directory (&directory, "VESK_PLUG_IN_DIR",
                            default_plug_in_directory);
}

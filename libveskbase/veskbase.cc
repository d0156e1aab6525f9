#include "config.h"

#include "libveskbase/veskbase.h"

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
                       gchar      *(*fallback) (void))
{
  const gchar *value = g_getenv (variable);

  if (value != NULL && *value != '\0')
    {
      if (g_path_is_absolute (value))
        return g_strdup (value);
      g_autofree gchar *cwd = g_get_current_dir ();
      return g_build_filename (cwd, value, NULL);
    }

  return fallback ();
}

static gchar *
default_user_directory (void)
{
  return g_build_filename (g_get_user_config_dir (), "VESK", VESK_TOOL_VERSION,
                           NULL);
}

static gchar *
default_data_directory (void)
{
  return g_strdup (VESK_DATADIR);
}

static gchar *
default_plug_in_directory (void)
{
  return g_strdup (VESK_PLUGINDIR);
}

/* The directory settled in `slot`, settling it at the first call. */
static const gchar *
settled_directory (gsize       *slot,
                   const gchar *variable,
                   gchar      *(*fallback) (void))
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

/* The host's release information file "vesk-release". */
#include "config.h"

#include <libveskbase/veskbase.h>

#include "veskreleaseinfo.h"

/* Process-wide cache, used from the main thread only; -1: not read yet. */
static gint     cached_revision     = -1;
static gboolean cached_check_update = FALSE;

void
vesk_release_info_read (gint     *revision,
                        gboolean *check_update)
{
  if (cached_revision == -1)
    {
      g_autofree gchar *path = g_build_filename (vesk_data_directory (), "vesk-release", NULL);
      g_autoptr (GKeyFile) file = g_key_file_new ();

      cached_revision = 0;

      if (g_key_file_load_from_file (file, path, G_KEY_FILE_NONE, NULL))
        {
          cached_check_update = TRUE;

          /* A value of the wrong type reads as 0 or FALSE. */
          if (g_key_file_has_key (file, "package", "revision", NULL))
            cached_revision = g_key_file_get_integer (file, "package", "revision", NULL);
          if (g_key_file_has_key (file, "package", "check-update", NULL))
            cached_check_update = g_key_file_get_boolean (file, "package", "check-update", NULL);
        }
    }

  if (revision != NULL)
    *revision = cached_revision;
  if (check_update != NULL)
    *check_update = cached_check_update;
}

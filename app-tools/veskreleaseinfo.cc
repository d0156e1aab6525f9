/* The host's release information file "vesk-release". */
#include "config.h"

#include <libveskbase/veskbase.h>

#include "veskboundedread.h"
#include "veskreleaseinfo.h"

/* The file holds a few short keys; anything larger is not the file that
 * the installation put there. */
#define RELEASE_INFO_MAX_BYTES (64 * 1024)

/* Only a regular file of a sane size is read, without waiting: a named
 * pipe there would otherwise hold the dialog back for good. */
static gboolean
load_release_file (GKeyFile    *file,
                   const gchar *path)
{
  const VeskBoundedReadLimits limits = { RELEASE_INFO_MAX_BYTES, 0, 0, TRUE };
  g_autofree gchar           *contents = NULL;
  gsize                       length = 0;
  gint64                      size = -1;
  VeskBoundedReadEnd          end;

  if (!_vesk_bounded_read (path, &limits, &contents, &length, &size, &end, NULL))
    return FALSE;
  if (end != VESK_BOUNDED_READ_END_OF_FILE)
    return FALSE;

  return g_key_file_load_from_data (file, contents, length, G_KEY_FILE_NONE, NULL);
}

/* Process-wide cache, used from the main thread only; -1: not read yet. */
static gint     cached_revision = -1;
static gboolean cached_check_update = FALSE;

void
vesk_release_info_read (gint     *revision,
                        gboolean *check_update)
{
  if (cached_revision == -1)
    {
      g_autofree gchar *path = g_build_filename (vesk_data_directory (), "vesk-release", nullptr);
      g_autoptr (GKeyFile) file = g_key_file_new ();

      cached_revision = 0;

      if (load_release_file (file, path))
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

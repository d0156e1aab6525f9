/* Bounded reads on Windows, through GIO.  Named pipes there are no paths
 * of the file system that a crash handler would hand over, so the reads
 * block like any file read and the two times do not apply. */
#include "config.h"

#include <gio/gio.h>

#include "veskboundedread-private.h"

gboolean
_vesk_bounded_read_platform (const gchar                 *path,
                             const VeskBoundedReadLimits *limits,
                             gchar                      **contents,
                             gsize                       *length,
                             gint64                      *file_size,
                             VeskBoundedReadEnd          *end,
                             GError                     **error)
{
  g_autoptr (GFile) file = g_file_new_for_path (path);
  g_autoptr (GFileInfo) info = g_file_query_info (file,
                                                  G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                  G_FILE_QUERY_INFO_NONE, NULL, error);

  if (info == NULL)
    return FALSE;

  GFileType type = g_file_info_get_file_type (info);

  if (type == G_FILE_TYPE_DIRECTORY ||
      (limits->regular_only && type != G_FILE_TYPE_REGULAR))
    {
      g_autofree gchar *name = g_filename_display_name (path);

      g_set_error (error, G_FILE_ERROR,
                   type == G_FILE_TYPE_DIRECTORY ? G_FILE_ERROR_ISDIR : G_FILE_ERROR_INVAL,
                   "Failed to read “%s”: not a regular file", name);
      return FALSE;
    }
  if (type == G_FILE_TYPE_REGULAR)
    *file_size = g_file_info_get_size (info);

  g_autoptr (GFileInputStream) stream = g_file_read (file, NULL, error);

  if (stream == NULL)
    return FALSE;

  /* One byte past the bound tells whether the file goes on. */
  const gsize limit = limits->max_bytes + 1;
  GByteArray *data = g_byte_array_new ();

  while (data->len < limit)
    {
      gsize chunk = MIN (limit - data->len, (gsize) 64 * 1024);
      guint old = data->len;

      g_byte_array_set_size (data, old + chunk);

      gssize n = g_input_stream_read (G_INPUT_STREAM (stream), data->data + old, chunk,
                                      NULL, error);

      if (n < 0)
        {
          g_byte_array_unref (data);
          return FALSE;
        }
      g_byte_array_set_size (data, old + (guint) n);
      if (n == 0)
        break;
    }

  if (data->len == limit)
    {
      *end = VESK_BOUNDED_READ_BOUND;
      g_byte_array_set_size (data, limits->max_bytes);
    }

  const guint8 zero = 0;

  *length = data->len;
  g_byte_array_append (data, &zero, 1);
  *contents = (gchar *) g_byte_array_free (data, FALSE);
  return TRUE;
}

/* The checks of a bounded read, the same on every platform. */
#include "config.h"

#include "veskboundedread-private.h"

// Rejects bad arguments, gives the results their defaults and passes the read to the platform's
// half; a rejected call returns FALSE with no GError set and the results untouched.
gboolean
_vesk_bounded_read (const gchar                 *path,
                    const VeskBoundedReadLimits *limits,
                    gchar                      **contents,
                    gsize                       *length,
                    gint64                      *file_size,
                    VeskBoundedReadEnd          *end,
                    GError                     **error)
{
  g_return_val_if_fail (path != NULL, FALSE);
  g_return_val_if_fail (limits != NULL, FALSE);
  // Leaves room for the probe byte past the bound and the closing zero: G_MAXSIZE - 2 plus 2 still
  // fits a gsize.
  g_return_val_if_fail (limits->max_bytes < G_MAXSIZE - 1, FALSE);
  g_return_val_if_fail (contents != NULL, FALSE);
  g_return_val_if_fail (length != NULL, FALSE);
  g_return_val_if_fail (file_size != NULL, FALSE);
  g_return_val_if_fail (end != NULL, FALSE);
  g_return_val_if_fail (error == NULL || *error == NULL, FALSE);

  *contents = NULL;
  *length = 0;
  *file_size = -1;
  *end = VESK_BOUNDED_READ_END_OF_FILE;

  // The defaults stand unless overwritten: a pipe keeps size -1, and a failed read leaves contents
  // NULL, though file_size may be set.
  return _vesk_bounded_read_platform (path, limits, contents, length, file_size, end, error);
}

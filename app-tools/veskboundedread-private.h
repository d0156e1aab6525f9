/* The platform's half of a bounded read: veskboundedread-unix.cc or
 * veskboundedread-win32.cc.  Called with checked arguments and the
 * out-parameters already reset. */
#ifndef __VESK_BOUNDED_READ_PRIVATE_H__
#define __VESK_BOUNDED_READ_PRIVATE_H__

#include "veskboundedread.h"

G_BEGIN_DECLS

gboolean _vesk_bounded_read_platform (const gchar                 *path,
                                      const VeskBoundedReadLimits *limits,
                                      gchar                      **contents,
                                      gsize                       *length,
                                      gint64                      *file_size,
                                      VeskBoundedReadEnd          *end,
                                      GError                     **error);

G_END_DECLS

#endif /* __VESK_BOUNDED_READ_PRIVATE_H__ */

/* libveskbase: where the host keeps its files.
 *
 * Each query answers for the host installation or the user that the
 * calling process belongs to.  The strings belong to the library: the
 * caller neither changes nor frees them.
 */
#ifndef __VESK_BASE_H__
#define __VESK_BASE_H__

#include <glib.h>

G_BEGIN_DECLS

const gchar *vesk_directory (void);
const gchar *vesk_data_directory (void);
const gchar *vesk_plug_in_directory (void);

G_END_DECLS

#endif /* __VESK_BASE_H__ */

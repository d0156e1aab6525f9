/* The host's release information file "vesk-release". */
#ifndef __VESK_RELEASE_INFO_H__
#define __VESK_RELEASE_INFO_H__

#include <glib.h>

G_BEGIN_DECLS

/* Reads the file in the host's data directory on the first call and
 * caches it for the process.  Each location that is not NULL receives
 * the cached value: the package revision (0 when the file gives none) and
 * whether the installation checks for updates (FALSE without a file). */
void vesk_release_info_read (gint     *revision,
                             gboolean *check_update);

G_END_DECLS

#endif /* __VESK_RELEASE_INFO_H__ */

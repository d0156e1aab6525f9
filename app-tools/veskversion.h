/* The version and build report that opens every bug report. */
#ifndef __VESK_VERSION_H__
#define __VESK_VERSION_H__

#include <glib.h>

G_BEGIN_DECLS

/* Returns a new string that the caller frees: the version line, and when
 * BE_VERBOSE the build, compiler and library report.  LOCALIZED translates
 * the formats; the product name is translated either way. */
gchar *vesk_version_report (gboolean be_verbose,
                            gboolean localized);

/* "%d.%d.%d" of a version packed as major * 10000 + minor * 100 + micro.
 * The caller frees it. */
gchar *_vesk_version_format_packed (gint packed);

G_END_DECLS

#endif /* __VESK_VERSION_H__ */

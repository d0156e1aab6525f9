/* The user's preferred locales of a help request, as an ordered list. */
#ifndef __HELP_LOCALES_H__
#define __HELP_LOCALES_H__

#include <glib.h>

G_BEGIN_DECLS

/* The locale that ends every list and whose index explains a failed
 * lookup. */
#define HELP_FALLBACK_LOCALE "en"

/* Splits help_locales at every ":" into a new list of new strings, in
 * order, and appends "en" unless one element is exactly "en".  Empty
 * elements between colons are kept; a trailing empty element is not.
 * The caller frees the list with g_list_free_full (list, g_free). */
GList *vesk_help_parse_locales (const gchar *help_locales);

G_END_DECLS

#endif /* __HELP_LOCALES_H__ */

/*
 * Cuts a colon-separated string into an ordered list of owned strings, keeping duplicates, and
 * makes sure the fallback locale is in it.
 */
#include "help-locales.h"

#include <string.h>

GList *
vesk_help_parse_locales (const gchar *help_locales)
{
  g_return_val_if_fail (help_locales != NULL, NULL);

  GList       *locales = NULL;
  const gchar *start = help_locales;
  const gchar *colon;

  while ((colon = strchr (start, ':')) != NULL)
    {
      locales = g_list_prepend (locales, g_strndup (start, colon - start));
      start = colon + 1;
    }

  if (*start != '\0')
    locales = g_list_prepend (locales, g_strdup (start));

  // Prepending built the list backwards: "de:fr" stands as fr, de until this call.
  locales = g_list_reverse (locales);

  if (!g_list_find_custom (locales, HELP_FALLBACK_LOCALE,
                           (GCompareFunc) strcmp))
    locales = g_list_append (locales, g_strdup (HELP_FALLBACK_LOCALE));

  return locales;
}

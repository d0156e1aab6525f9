#include "veskhelpdomain.h"

#include <string.h>

#include <gio/gio.h>

#include "help-config.h"
#include "help-intl.h"
#include "help-locales.h"

/* Error codes of a failed re-read of the fallback index.  They are compared
 * by number whatever the error's domain, so an empty document (markup code
 * 1) reads as a missing manual. */
enum
{
  HELP_ERROR_NOT_FOUND = G_IO_ERROR_NOT_FOUND,         /* 1 */
  HELP_ERROR_NOT_SUPPORTED = G_IO_ERROR_NOT_SUPPORTED, /* 15 */
  HELP_ERROR_CANCELLED = G_IO_ERROR_CANCELLED          /* 19 */
};

static GHashTable *help_domains = NULL;

static gboolean domain_locale_parse (VeskHelpDomain   *domain,
                                     VeskHelpLocale   *locale,
                                     VeskHelpProgress *progress,
                                     GError          **error);
static void     domain_explain (VeskHelpDomain *domain,
                                const GError   *error);

void
vesk_help_register_domain (const gchar *domain_name,
                           const gchar *domain_uri)
{
  g_return_if_fail (domain_name != NULL);
  g_return_if_fail (domain_uri != NULL);

  if (!help_domains)
    help_domains = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                          (GDestroyNotify) vesk_help_domain_free);

  /* insert, not replace: the table keeps its key and frees the new copy,
   * and the old domain goes with its indexes. */
  g_hash_table_insert (help_domains, g_strdup (domain_name),
                       vesk_help_domain_new (domain_name, domain_uri));
}

VeskHelpDomain *
vesk_help_lookup_domain (const gchar *domain_name)
{
  g_return_val_if_fail (domain_name, NULL);

  if (!help_domains)
    return NULL;

  return static_cast<VeskHelpDomain *> (g_hash_table_lookup (help_domains,
                                                             domain_name));
}

VeskHelpDomain *
vesk_help_domain_new (const gchar *domain_name,
                      const gchar *domain_uri)
{
  g_return_val_if_fail (domain_name != NULL, NULL);
  g_return_val_if_fail (domain_uri != NULL, NULL);

  VeskHelpDomain *domain = g_slice_new0 (VeskHelpDomain);

  domain->name = g_strdup (domain_name);
  domain->base_uri = g_strdup (domain_uri);

  gsize length = strlen (domain->base_uri);
  if (length > 0 && domain->base_uri[length - 1] == '/')
    domain->base_uri[length - 1] = '\0';

  return domain;
}

void
vesk_help_domain_free (VeskHelpDomain *domain)
{
  g_return_if_fail (domain != NULL);

  g_clear_pointer (&domain->locales, g_hash_table_destroy);
  g_free (domain->name);
  g_free (domain->base_uri);

  g_slice_free (VeskHelpDomain, domain);
}

VeskHelpLocale *
vesk_help_domain_get_locale (VeskHelpDomain   *domain,
                             const gchar      *locale_id,
                             VeskHelpProgress *progress)
{
  g_return_val_if_fail (domain != NULL, NULL);
  g_return_val_if_fail (locale_id != NULL, NULL);

  VeskHelpLocale *locale = NULL;

  if (domain->locales)
    {
      locale = static_cast<VeskHelpLocale *> (g_hash_table_lookup (domain->locales,
                                                                   locale_id));
      if (locale)
        return locale;
    }
  else
    {
      domain->locales = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                               (GDestroyNotify) vesk_help_locale_free);
    }

  /* Cached before the read, so a broken index is read only once. */
  locale = vesk_help_locale_new (locale_id);
  g_hash_table_insert (domain->locales, g_strdup (locale_id), locale);

  domain_locale_parse (domain, locale, progress, NULL);

  return locale;
}

gchar *
vesk_help_domain_map (VeskHelpDomain   *domain,
                      GList            *help_locales,
                      const gchar      *help_id,
                      VeskHelpProgress *progress,
                      VeskHelpLocale  **locale_out,
                      gboolean         *fatal_error)
{
  g_return_val_if_fail (domain != NULL, NULL);
  g_return_val_if_fail (help_locales != NULL, NULL);
  g_return_val_if_fail (help_id != NULL, NULL);

  if (fatal_error)
    *fatal_error = FALSE;

  VeskHelpLocale *locale = NULL;
  const gchar    *ref = NULL;

  for (GList *list = help_locales; list && !ref; list = list->next)
    {
      locale = vesk_help_domain_get_locale (domain,
                                            static_cast<gchar *> (list->data),
                                            progress);
      ref = vesk_help_locale_map (locale, help_id);
    }

  if (!ref)
    {
      for (GList *list = help_locales; list && !ref; list = list->next)
        {
          locale = vesk_help_domain_get_locale (domain,
                                                static_cast<gchar *> (list->data),
                                                progress);
          ref = locale->missing_ref;
        }
    }

  if (locale_out)
    *locale_out = locale;

  if (ref)
    return g_strconcat (domain->base_uri, "/", locale->id, "/", ref, nullptr);

  /* Nothing found: the fallback index, read again with an error this time,
   * tells whether the ID is unknown or the manual is missing. */
  VeskHelpLocale *fallback = vesk_help_domain_get_locale (domain,
                                                          HELP_FALLBACK_LOCALE,
                                                          NULL);
  g_autoptr (GError) error = NULL;

  if (domain_locale_parse (domain, fallback, NULL, &error))
    {
      g_message (_ ("Help ID '%s' unknown"), help_id);
      return NULL;
    }

  domain_explain (domain, error);

  /* A remote manual that stopped answering is not known to be gone: the
   * extension goes on serving, and the next request tries it again. */
  if (fatal_error && !g_error_matches (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    *fatal_error = TRUE;

  return NULL;
}

static gboolean
domain_locale_parse (VeskHelpDomain   *domain,
                     VeskHelpLocale   *locale,
                     VeskHelpProgress *progress,
                     GError          **error)
{
  g_return_val_if_fail (domain != NULL, FALSE);
  g_return_val_if_fail (locale != NULL, FALSE);
  g_return_val_if_fail (error == NULL || *error == NULL, FALSE);

  g_autofree gchar *uri = g_strdup_printf ("%s/%s/vesk-help.xml",
                                           domain->base_uri, locale->id);

  return vesk_help_locale_parse (locale, uri, domain->name, progress, error);
}

static void
domain_explain (VeskHelpDomain *domain,
                const GError   *error)
{
  switch (error->code)
    {
    case HELP_ERROR_CANCELLED:
      break;

    case HELP_ERROR_NOT_SUPPORTED:
      g_message ("%s\n\n%s", error->message,
                 _ ("Perhaps you are missing GIO backends and need "
                    "to install GVFS?"));
      break;

    case HELP_ERROR_NOT_FOUND:
      if (strcmp (domain->name, HELP_DEFAULT_DOMAIN_NAME) == 0)
        {
          /* The main user manual: point to the online manual as well. */
          g_autofree gchar *hint =
            g_strdup_printf ("%s %s",
                             _ ("Please install the additional help package "
                                "or use the online user manual at:"),
                             HELP_ONLINE_MANUAL);

          g_message ("%s\n\n%s",
                     _ ("The VESK user manual is not available."), hint);
        }
      else
        {
          g_message (_ ("The help pages for '%s' are not available."),
                     domain->name);
        }
      break;

    default:
      g_message ("%s", error->message);
      break;
    }
}

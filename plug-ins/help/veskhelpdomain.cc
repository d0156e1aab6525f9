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

// Stays NULL until the first registration. It owns its key strings and the domains.
static GHashTable *help_domains = NULL;

static gboolean        domain_locale_parse (VeskHelpDomain   *domain,
                                            VeskHelpLocale   *locale,
                                            VeskHelpProgress *progress,
                                            GError          **error);
static void            domain_explain (VeskHelpDomain *domain,
                                       const GError   *error);
static VeskHelpLocale *domain_get_locale (VeskHelpDomain   *domain,
                                          const gchar      *locale_id,
                                          VeskHelpProgress *progress,
                                          GError          **request_gave_up);

// Registering a name again frees the domain stored before, so a pointer from an earlier
// vesk_help_lookup_domain() must not be kept across this call.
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

// The result still belongs to the table. NULL stands both for an unknown name and for no
// registration so far.
VeskHelpDomain *
vesk_help_lookup_domain (const gchar *domain_name)
{
  g_return_val_if_fail (domain_name, NULL);

  if (!help_domains)
    return NULL;

  return static_cast<VeskHelpDomain *> (g_hash_table_lookup (help_domains,
                                                             domain_name));
}

// Both strings are copied, and the zeroed structure leaves the locale table NULL until
// vesk_help_domain_get_locale() needs it.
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
  // The code that builds URIs adds its own slash, so one trailing slash is cut: "docs/" becomes
  // "docs", later "docs/de/vesk-help.xml". The length test keeps an empty string from being
  // indexed at -1.
  if (length > 0 && domain->base_uri[length - 1] == '/')
    domain->base_uri[length - 1] = '\0';

  return domain;
}

void
vesk_help_domain_free (VeskHelpDomain *domain)
{
  g_return_if_fail (domain != NULL);

  g_clear_pointer (&domain->locales, g_hash_table_destroy);
  g_clear_pointer (&domain->gave_up, g_hash_table_destroy);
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

  return domain_get_locale (domain, locale_id, progress, NULL);
}

static gboolean
domain_gave_up (const GError *error)
{
  return g_error_matches (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

/* The error of the read of locale_id that gave up, or NULL. */
static const GError *
domain_gave_up_on (VeskHelpDomain *domain,
                   const gchar    *locale_id)
{
  if (!domain->gave_up)
    return NULL;

  return static_cast<const GError *> (g_hash_table_lookup (domain->gave_up,
                                                           locale_id));
}

static void
domain_remember_gave_up (VeskHelpDomain *domain,
                         const gchar    *locale_id,
                         const GError   *error)
{
  if (!domain->gave_up)
    domain->gave_up = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                             (GDestroyNotify) g_error_free);

  g_hash_table_replace (domain->gave_up, g_strdup (locale_id),
                        g_error_copy (error));
}

/* As vesk_help_domain_get_locale (), for one request: once a read of the
 * request has given up, *request_gave_up holds its error and a locale
 * not read yet is not read now (NULL). */
static VeskHelpLocale *
domain_get_locale (VeskHelpDomain   *domain,
                   const gchar      *locale_id,
                   VeskHelpProgress *progress,
                   GError          **request_gave_up)
{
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

  if (request_gave_up && *request_gave_up)
    return NULL;

  /* Cached before the read, so a broken index is read only once. */
  locale = vesk_help_locale_new (locale_id);
  g_hash_table_insert (domain->locales, g_strdup (locale_id), locale);

  g_autoptr (GError) error = NULL;

  if (!domain_locale_parse (domain, locale, progress, &error) &&
      domain_gave_up (error))
    {
      domain_remember_gave_up (domain, locale_id, error);
      if (request_gave_up)
        *request_gave_up = g_steal_pointer (&error);
    }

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

  /* The error of this request's read that gave up: after it the request
   * waits for no other. */
  g_autoptr (GError) gave_up = NULL;

  for (GList *list = help_locales; list && !ref; list = list->next)
    {
      VeskHelpLocale *next = domain_get_locale (domain,
                                                static_cast<gchar *> (list->data),
                                                progress, &gave_up);
      if (next)
        {
          locale = next;
          ref = vesk_help_locale_map (locale, help_id);
        }
    }

  if (!ref)
    {
      for (GList *list = help_locales; list && !ref; list = list->next)
        {
          VeskHelpLocale *next = domain_get_locale (domain,
                                                    static_cast<gchar *> (list->data),
                                                    progress, &gave_up);
          if (next)
            {
              locale = next;
              ref = locale->missing_ref;
            }
        }
    }

  if (locale_out)
    *locale_out = locale;

  if (ref)
    return g_strconcat (domain->base_uri, "/", locale->id, "/", ref, nullptr);

  /* Nothing found: the fallback index, read again with an error this time,
   * tells whether the ID is unknown or the manual is missing.  A read
   * that gave up, in this request or for the fallback index before, is
   * the explanation itself, and nothing is read again. */
  if (!gave_up)
    {
      VeskHelpLocale *fallback = domain_get_locale (domain, HELP_FALLBACK_LOCALE,
                                                    NULL, &gave_up);
      const GError   *before = domain_gave_up_on (domain, HELP_FALLBACK_LOCALE);

      if (!gave_up && before)
        gave_up = g_error_copy (before);

      if (!gave_up)
        {
          g_autoptr (GError) error = NULL;

          if (domain_locale_parse (domain, fallback, NULL, &error))
            {
              g_message (_ ("Help ID '%s' unknown"), help_id);
              return NULL;
            }

          if (!domain_gave_up (error))
            {
              domain_explain (domain, error);
              if (fatal_error)
                *fatal_error = TRUE;
              return NULL;
            }

          domain_remember_gave_up (domain, HELP_FALLBACK_LOCALE, error);
          gave_up = g_steal_pointer (&error);
        }
    }

  /* A remote manual that stopped answering is not known to be gone: the
   * extension goes on serving. */
  domain_explain (domain, gave_up);

  return NULL;
}

// Builds the index URI from the base and the locale's id, such as "docs/de/vesk-help.xml", and
// reads it into the given locale. Callers that don't need the reason for a failure pass NULL as
// error.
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

// Picks the message for a failed read by error code alone. The error must not be NULL, since its
// code is read at once.
static void
domain_explain (VeskHelpDomain *domain,
                const GError   *error)
{
  switch (error->code)
    {
    // A cancelled read is passed over without a message.
    case HELP_ERROR_CANCELLED:
      break;

    case HELP_ERROR_NOT_SUPPORTED:
      // GIO reports this when no installed backend handles the URI's scheme, hence the hint added
      // to the error's own text.
      g_message ("%s\n\n%s", error->message,
                 _ ("Perhaps you are missing GIO backends and need "
                    "to install GVFS?"));
      break;

    case HELP_ERROR_NOT_FOUND:
      // Only the default domain gets the pointer to the online manual; other domains are named in
      // a plain message instead.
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

    // Other failures, a timeout among them, are shown with the text they came with.
    default:
      g_message ("%s", error->message);
      break;
    }
}

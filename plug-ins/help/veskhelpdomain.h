/* Help domains: the registry of manuals and the map from a help ID to the
 * URI of a page, across the user's locales. */
#ifndef __VESK_HELP_DOMAIN_H__
#define __VESK_HELP_DOMAIN_H__

#include <glib.h>

#include "veskhelplocale.h"
#include "veskhelpprogress.h"

G_BEGIN_DECLS

typedef struct _VeskHelpDomain VeskHelpDomain;

struct _VeskHelpDomain
{
  gchar      *name;     /* as registered */
  gchar      *base_uri; /* as registered, less one trailing "/" */
  GHashTable *locales;  /* (nullable) locale id -> VeskHelpLocale */
  GHashTable *gave_up;  /* (nullable) locale id -> GError of its read that
                         * gave up for want of data */
};

/* Registers (or replaces, with all its loaded indexes) the domain of that
 * name for the rest of the process. */
void vesk_help_register_domain (const gchar *domain_name,
                                const gchar *domain_uri);
/* (transfer none) (nullable): the domain registered under exactly that
 * name. */
VeskHelpDomain *vesk_help_lookup_domain (const gchar *domain_name);

VeskHelpDomain *vesk_help_domain_new (const gchar *domain_name,
                                      const gchar *domain_uri);
void            vesk_help_domain_free (VeskHelpDomain *domain);

/* (transfer none): the domain's record for locale_id, whose index is read
 * on the first request and then cached, whether the read worked or not. */
VeskHelpLocale *vesk_help_domain_get_locale (VeskHelpDomain   *domain,
                                             const gchar      *locale_id,
                                             VeskHelpProgress *progress);

/* The URI of the page for help_id in the first of help_locales (a list of
 * locale ids) that has it, else of the first locale's missing page; NULL
 * when there is neither, after a message that explains why.  The caller
 * frees the URI.  *locale_out (nullable) receives the last locale
 * examined; *fatal_error (nullable) is TRUE when the domain's fallback
 * index cannot be read at all.
 *
 * A remote read that gives up (nothing arrived within the read bound)
 * costs one request one bound: the request reads no further index, and
 * the locale is not read again while the domain stays registered, not
 * even to explain a failed lookup. */
gchar *vesk_help_domain_map (VeskHelpDomain   *domain,
                             GList            *help_locales,
                             const gchar      *help_id,
                             VeskHelpProgress *progress,
                             VeskHelpLocale  **locale_out,
                             gboolean         *fatal_error);

G_END_DECLS

#endif /* __VESK_HELP_DOMAIN_H__ */

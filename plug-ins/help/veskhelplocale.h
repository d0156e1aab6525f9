/* One locale's help index: help IDs to pages, read from "vesk-help.xml". */
#ifndef __VESK_HELP_LOCALE_H__
#define __VESK_HELP_LOCALE_H__

#include <glib.h>

#include "veskhelpitemtable.h"
#include "veskhelpprogress.h"

G_BEGIN_DECLS

typedef struct _VeskHelpLocale VeskHelpLocale;

struct _VeskHelpLocale
{
  gchar             *id;          /* the locale id; may be empty */
  VeskHelpItemTable *items;       /* (nullable) help ID -> VeskHelpItem */
  gchar             *missing_ref; /* (nullable) page for IDs the locale lacks */
};

/* A new, empty record for locale_id. */
VeskHelpLocale *vesk_help_locale_new (const gchar *locale_id);
void            vesk_help_locale_free (VeskHelpLocale *locale);

/* The page recorded for help_id, or NULL.  (transfer none): valid until the
 * locale is read again or freed. */
const gchar *vesk_help_locale_map (VeskHelpLocale *locale,
                                   const gchar    *help_id);

/* Empties locale and reads the index at uri into it, streaming the file
 * through GIO in 4 KiB chunks.  domain_name selects the "xmlns:" prefix of
 * the ID attribute.  With progress, the read reports its start, advance and
 * end and can be cancelled through it.  On failure the locale keeps what
 * was recorded before the failure. */
gboolean vesk_help_locale_parse (VeskHelpLocale   *locale,
                                 const gchar      *uri,
                                 const gchar      *domain_name,
                                 VeskHelpProgress *progress,
                                 GError          **error);

G_END_DECLS

#endif /* __VESK_HELP_LOCALE_H__ */

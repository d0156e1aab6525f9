/* The index reader's side of VeskHelpItem. */
#ifndef __VESK_HELP_ITEM_PRIVATE_H__
#define __VESK_HELP_ITEM_PRIVATE_H__

#include "veskhelpitem.h"

G_BEGIN_DECLS

/* Like vesk_help_item_new(), and also stores a copy of help_id in the
 * item, returned in *key: it lives as long as the item, so a table that
 * frees its items frees its keys with them. */
VeskHelpItem *_vesk_help_item_new_keyed (const gchar  *help_id,
                                         const gchar  *ref,
                                         const gchar  *title,
                                         const gchar  *sort,
                                         const gchar  *parent,
                                         const gchar **key);

G_END_DECLS

#endif /* __VESK_HELP_ITEM_PRIVATE_H__ */

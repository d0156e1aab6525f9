/* What the item table's tests need to see of it. */
#ifndef __VESK_HELP_ITEM_TABLE_PRIVATE_H__
#define __VESK_HELP_ITEM_TABLE_PRIVATE_H__

#include <glib.h>

#include "veskhelpitemtable.h"

G_BEGIN_DECLS

/* The fast hash, which a table files help_id under until its probes run
 * too long. */
guint32 _vesk_help_item_table_hash (const gchar *help_id);

/* Whether the table (once it has indexed what was recorded) has
 * switched to the hash keyed per process. */
gboolean _vesk_help_item_table_is_keyed (VeskHelpItemTable *table);

/* How many times two IDs' texts were compared so far. */
guint64 _vesk_help_item_table_n_compares (VeskHelpItemTable *table);

G_END_DECLS

#endif /* __VESK_HELP_ITEM_TABLE_PRIVATE_H__ */

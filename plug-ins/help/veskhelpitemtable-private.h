/* What the item table's tests need to see of it. */
#ifndef __VESK_HELP_ITEM_TABLE_PRIVATE_H__
#define __VESK_HELP_ITEM_TABLE_PRIVATE_H__

#include <glib.h>

G_BEGIN_DECLS

/* The hash the table files help_id under. */
guint32 _vesk_help_item_table_hash (const gchar *help_id);

G_END_DECLS

#endif /* __VESK_HELP_ITEM_TABLE_PRIVATE_H__ */

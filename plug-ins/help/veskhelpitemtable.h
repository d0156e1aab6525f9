/* A locale's items: help ID to VeskHelpItem, string hash and string
 * equality, a later ID replacing the earlier one. */
#ifndef __VESK_HELP_ITEM_TABLE_H__
#define __VESK_HELP_ITEM_TABLE_H__

#include <glib.h>

#include "veskhelpitem.h"

G_BEGIN_DECLS

typedef struct _VeskHelpItemTable VeskHelpItemTable;

typedef void (*VeskHelpItemFunc) (const gchar        *help_id,
                                  const VeskHelpItem *item,
                                  gpointer            user_data);

/* A new, empty table. */
VeskHelpItemTable *vesk_help_item_table_new (void);

/* Frees the table with every item and string it holds. */
void vesk_help_item_table_free (VeskHelpItemTable *table);

/* Records an item made of copies of the strings (NULL ones stay NULL)
 * under a copy of help_id; an item recorded earlier for the same ID is
 * replaced.  The copies belong to the table and live until it is freed. */
void vesk_help_item_table_replace (VeskHelpItemTable *table,
                                   const gchar       *help_id,
                                   const gchar       *ref,
                                   const gchar       *title,
                                   const gchar       *sort,
                                   const gchar       *parent);

/* The strings of an item, in the order of
 * vesk_help_item_table_replace_sized(): help ID, ref, title, sort,
 * parent. */
#define VESK_HELP_ITEM_N_STRINGS 5

/* As vesk_help_item_table_replace(), with the strings in one array and
 * their lengths known (each string ends in a NUL after that many bytes,
 * which is copied too): strings[0], the help ID, is
 * never NULL; a NULL one has no length. */
void vesk_help_item_table_replace_sized (VeskHelpItemTable *table,
                                         const gchar *const strings[VESK_HELP_ITEM_N_STRINGS],
                                         const gsize        lengths[VESK_HELP_ITEM_N_STRINGS]);

/* Enters the items recorded so far into the hash index.  Every query
 * does this itself. */
void vesk_help_item_table_index (VeskHelpItemTable *table);

/* The item recorded for help_id, or NULL.  (transfer none): the record
 * and the strings it points to are valid until the table is freed. */
const VeskHelpItem *vesk_help_item_table_lookup (VeskHelpItemTable *table,
                                                 const gchar       *help_id);

/* The number of distinct help IDs recorded. */
guint vesk_help_item_table_size (VeskHelpItemTable *table);

/* Calls func once for each help ID with the item recorded for it last, in
 * no particular order.  The help ID func gets is valid during the call;
 * func may look items up but must not record any. */
void vesk_help_item_table_foreach (VeskHelpItemTable *table,
                                   VeskHelpItemFunc   func,
                                   gpointer           user_data);

G_END_DECLS

#endif /* __VESK_HELP_ITEM_TABLE_H__ */

#include "veskhelpitem.h"

#include <string.h>

#include <initializer_list>

#include "veskhelpitem-private.h"

/* An index may hold a million items, so each item is one allocation: the
 * record followed by copies of its strings (and of the help ID that keys
 * it in its locale's table). */

static gchar *
item_copy (gchar      **cursor,
           const gchar *string)
{
  if (! string)
    return NULL;

  gchar *copy   = *cursor;
  gsize  length = strlen (string) + 1;

  memcpy (copy, string, length);
  *cursor += length;
  return copy;
}

VeskHelpItem *
_vesk_help_item_new_keyed (const gchar  *help_id,
                           const gchar  *ref,
                           const gchar  *title,
                           const gchar  *sort,
                           const gchar  *parent,
                           const gchar **key)
{
  gsize size = sizeof (VeskHelpItem);

  for (const gchar *string : { help_id, ref, title, sort, parent })
    if (string)
      size += strlen (string) + 1;

  auto   item   = static_cast<VeskHelpItem *> (g_malloc (size));
  gchar *cursor = reinterpret_cast<gchar *> (item + 1);

  item->ref    = item_copy (&cursor, ref);
  item->title  = item_copy (&cursor, title);
  item->sort   = item_copy (&cursor, sort);
  item->parent = item_copy (&cursor, parent);

  const gchar *id_copy = item_copy (&cursor, help_id);
  if (key)
    *key = id_copy;

  return item;
}

VeskHelpItem *
vesk_help_item_new (const gchar *ref,
                    const gchar *title,
                    const gchar *sort,
                    const gchar *parent)
{
  return _vesk_help_item_new_keyed (NULL, ref, title, sort, parent, NULL);
}

void
vesk_help_item_free (VeskHelpItem *item)
{
  g_return_if_fail (item != NULL);

  g_free (item);
}

/*
 * Builds a help item in two passes over its strings, one to add up their sizes and one to copy
 * them in behind the record.
 */
#include "veskhelpitem.h"

#include <string.h>

#include <initializer_list>

/* The record followed by copies of its strings, in one allocation. */

static gchar *
item_copy (gchar      **cursor,
           const gchar *string)
{
  // The cursor stays put, since the size loop counted nothing for a NULL string.
  if (!string)
    return NULL;

  gchar *copy = *cursor;
  gsize  length = strlen (string) + 1;

  memcpy (copy, string, length);
  *cursor += length;
  return copy;
}

VeskHelpItem *
vesk_help_item_new (const gchar *ref,
                    const gchar *title,
                    const gchar *sort,
                    const gchar *parent)
{
  gsize size = sizeof (VeskHelpItem);

  // Each string copied below must be counted here, NUL included, or the copies overrun the block:
  // "a.html" and "B" add 7 + 2 bytes.
  for (const gchar *string : { ref, title, sort, parent })
    if (string)
      size += strlen (string) + 1;

  auto   item = static_cast<VeskHelpItem *> (g_malloc (size));
  gchar *cursor = reinterpret_cast<gchar *> (item + 1);

  item->ref = item_copy (&cursor, ref);
  item->title = item_copy (&cursor, title);
  item->sort = item_copy (&cursor, sort);
  item->parent = item_copy (&cursor, parent);

  return item;
}

void
vesk_help_item_free (VeskHelpItem *item)
{
  g_return_if_fail (item != NULL);

  g_free (item);
}

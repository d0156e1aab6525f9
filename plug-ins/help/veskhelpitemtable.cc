#include "veskhelpitemtable.h"

#include <string.h>

/* An index may hold a million items, and reading it should cost little
 * more than parsing it.  So each item is one block, the record followed
 * by copies of its help ID and its strings, cut from chunks that the
 * table frees all at once; a vector keeps the items in the order they
 * were recorded.  The hash index is open addressing with linear probing
 * over slots that carry each entry's hash, so that probing and rehashing
 * touch no items.
 *
 * In a large index the slot of a new ID is nearly always a cache and a
 * TLB miss.  So recording an item only notes its hash; the next query, or
 * vesk_help_item_table_index(), sizes the slots once for everything noted
 * and inserts it in batches sorted by home slot, so that the inserts walk
 * the slots in order.
 *
 * An item that is replaced keeps its block until the table is freed: the
 * table never holds more than the index it was read from. */

typedef struct
{
  guint32 hash;
  guint32 entry; /* index + 1 into entries; 0 marks a free slot */
} TableSlot;

typedef struct _TableChunk TableChunk;

struct _TableChunk
{
  TableChunk *next;
};

/* Chunks start small, so that a locale of a few items stays small, and
 * double up to this size. */
#define TABLE_FIRST_CHUNK 4096
#define TABLE_MAX_CHUNK   (1024 * 1024)

#define TABLE_FIRST_ENTRIES 16

/* Entries sorted at a time, and the top bits of the home slot that sort
 * them; a table of fewer slots stays in the cache and needs no sorting. */
#define TABLE_BATCH     32768
#define TABLE_SORT_BITS 12
#define TABLE_SORT_FROM (1u << 16)

/* The slot of the entry this far ahead in a sorted batch is fetched
 * while the current one is inserted. */
#define TABLE_PREFETCH_AHEAD 16

#if defined (__GNUC__) || defined (__clang__)
#define TABLE_PREFETCH(address) __builtin_prefetch ((address), 1)
#else
#define TABLE_PREFETCH(address) ((void) (address))
#endif

/* Slots hold 32-bit entry numbers and there are at least twice as many
 * slots as IDs; no index of this size fits in memory anyway. */
#define TABLE_MAX_ENTRIES (1u << 30)

struct _VeskHelpItemTable
{
  VeskHelpItem **entries;
  guint32        n_entries;
  guint32        entries_size;

  TableSlot     *slots;
  guint32        n_slots;   /* a power of two, or 0 */
  guint32        slot_bits;
  guint32        n_live;    /* slots in use: the number of distinct IDs */

  /* Entries recorded but not in the slots yet, and room to sort them. */
  TableSlot     *batch;
  guint32        n_batch;
  guint32        batch_size;
  TableSlot     *sorted;

  TableChunk    *chunks;
  gchar      *chunk_free;
  gsize       chunk_left;
  gsize       next_chunk;
};

/* The help ID follows the record in the item's block. */
static inline const gchar *
item_help_id (const VeskHelpItem *item)
{
  return reinterpret_cast<const gchar *> (item + 1);
}

/* The string hash of GLib (djb2), with the length computed on the way. */
static guint32
table_hash (const gchar *string,
            gsize       *length)
{
  guint32      hash = 5381;
  const gchar *p    = string;

  for (; *p; p++)
    hash = (hash << 5) + hash + (guchar) *p;

  *length = (gsize) (p - string);
  return hash;
}

/* The home slot of a hash: its product with 2^32 divided by the golden
 * ratio, top bits, which spreads the close hashes of similar IDs. */
static inline guint32
table_home (const VeskHelpItemTable *table,
            guint32                  hash)
{
  return (guint32) (hash * 2654435769u) >> (32 - table->slot_bits);
}

static gchar *
table_alloc (VeskHelpItemTable *table,
             gsize              size)
{
  /* Every block starts a record. */
  size = (size + alignof (VeskHelpItem) - 1) & ~(gsize) (alignof (VeskHelpItem) - 1);

  if (size <= table->chunk_left)
    {
      gchar *block = table->chunk_free;

      table->chunk_free += size;
      table->chunk_left -= size;
      return block;
    }

  if (table->next_chunk == 0)
    table->next_chunk = TABLE_FIRST_CHUNK;

  /* A block larger than half a chunk gets a chunk of its own, behind the
   * current one, so that the room left in the current one is not lost. */
  if (size > table->next_chunk / 2)
    {
      auto chunk = static_cast<TableChunk *> (g_malloc (sizeof (TableChunk) + size));

      if (table->chunks)
        {
          chunk->next         = table->chunks->next;
          table->chunks->next = chunk;
        }
      else
        {
          chunk->next   = NULL;
          table->chunks = chunk;
        }
      return reinterpret_cast<gchar *> (chunk + 1);
    }

  auto chunk = static_cast<TableChunk *> (g_malloc (sizeof (TableChunk) +
                                                    table->next_chunk));
  chunk->next   = table->chunks;
  table->chunks = chunk;

  table->chunk_free = reinterpret_cast<gchar *> (chunk + 1) + size;
  table->chunk_left = table->next_chunk - size;
  table->next_chunk = MIN (table->next_chunk * 2, (gsize) TABLE_MAX_CHUNK);

  return reinterpret_cast<gchar *> (chunk + 1);
}

static void
table_resize (VeskHelpItemTable *table,
              guint32            bits)
{
  TableSlot *old     = table->slots;
  guint32    n_old   = table->n_slots;
  guint32    n_slots = (guint32) 1 << bits;

  table->slots     = g_new0 (TableSlot, n_slots);
  table->n_slots   = n_slots;
  table->slot_bits = bits;

  guint32 mask = n_slots - 1;

  for (guint32 i = 0; i < n_old; i++)
    {
      if (old[i].entry == 0)
        continue;

      guint32 at = table_home (table, old[i].hash);

      while (table->slots[at].entry != 0)
        at = (at + 1) & mask;

      table->slots[at] = old[i];
    }

  g_free (old);
}

/* The slot of help_id, or the free slot where it belongs. */
static TableSlot *
table_find (VeskHelpItemTable *table,
            const gchar       *help_id,
            guint32            hash)
{
  guint32 mask = table->n_slots - 1;
  guint32 at   = table_home (table, hash);

  while (TRUE)
    {
      TableSlot *slot = &table->slots[at];

      if (slot->entry == 0)
        return slot;

      if (slot->hash == hash &&
          strcmp (item_help_id (table->entries[slot->entry - 1]), help_id) == 0)
        return slot;

      at = (at + 1) & mask;
    }
}

static void
table_insert (VeskHelpItemTable *table,
              const TableSlot   *batched)
{
  const VeskHelpItem *item = table->entries[batched->entry - 1];
  TableSlot          *slot = table_find (table, item_help_id (item),
                                         batched->hash);

  if (slot->entry == 0)
    table->n_live++;
  *slot = *batched;
}

/* Inserts n noted entries, sorted by home slot. */
static void
table_insert_sorted (VeskHelpItemTable *table,
                     const TableSlot   *batch,
                     guint32            n)
{
  /* A stable counting sort by the top bits of the home slot: two entries
   * of one ID share their hash, so the later one is still inserted last
   * and replaces the earlier one. */
  guint32 starts[(1u << TABLE_SORT_BITS) + 1] = { 0 };
  guint32 shift = table->slot_bits - TABLE_SORT_BITS;

  for (guint32 i = 0; i < n; i++)
    starts[(table_home (table, batch[i].hash) >> shift) + 1]++;
  for (guint32 b = 1; b <= (1u << TABLE_SORT_BITS); b++)
    starts[b] += starts[b - 1];
  for (guint32 i = 0; i < n; i++)
    {
      guint32 bucket = table_home (table, batch[i].hash) >> shift;

      table->sorted[starts[bucket]++] = batch[i];
    }

  for (guint32 i = 0; i < n; i++)
    {
      if (i + TABLE_PREFETCH_AHEAD < n)
        {
          guint32 ahead = table->sorted[i + TABLE_PREFETCH_AHEAD].hash;

          TABLE_PREFETCH (&table->slots[table_home (table, ahead)]);
        }
      table_insert (table, &table->sorted[i]);
    }
}

/* Enters every noted entry into the slots, resizing them once. */
static void
table_insert_batch (VeskHelpItemTable *table)
{
  guint32 n_batch = table->n_batch;

  if (n_batch == 0)
    return;

  table->n_batch = 0;

  /* Keep the load factor at most 1/2, so that probe runs stay short. */
  guint32 bits = table->n_slots ? table->slot_bits : 3;

  while ((table->n_live + (guint64) n_batch) * 2 > ((guint64) 1 << bits))
    bits++;
  if (bits != table->slot_bits)
    table_resize (table, bits);

  if (table->n_slots < TABLE_SORT_FROM)
    {
      for (guint32 i = 0; i < n_batch; i++)
        table_insert (table, &table->batch[i]);
      return;
    }

  if (! table->sorted)
    table->sorted = g_new (TableSlot, TABLE_BATCH);

  for (guint32 i = 0; i < n_batch; i += TABLE_BATCH)
    table_insert_sorted (table, table->batch + i,
                         MIN (TABLE_BATCH, n_batch - i));

  /* What a large read needed is not kept for the life of the locale. */
  g_clear_pointer (&table->sorted, g_free);
  if (table->batch_size > TABLE_BATCH)
    {
      g_clear_pointer (&table->batch, g_free);
      table->batch_size = 0;
    }
}

VeskHelpItemTable *
vesk_help_item_table_new (void)
{
  return g_new0 (VeskHelpItemTable, 1);
}

void
vesk_help_item_table_free (VeskHelpItemTable *table)
{
  g_return_if_fail (table != NULL);

  while (table->chunks)
    {
      TableChunk *next = table->chunks->next;

      g_free (table->chunks);
      table->chunks = next;
    }

  g_free (table->sorted);
  g_free (table->batch);
  g_free (table->slots);
  g_free (table->entries);
  g_free (table);
}

void
vesk_help_item_table_replace (VeskHelpItemTable *table,
                              const gchar       *help_id,
                              const gchar       *ref,
                              const gchar       *title,
                              const gchar       *sort,
                              const gchar       *parent)
{
  g_return_if_fail (table != NULL);
  g_return_if_fail (help_id != NULL);

  if (G_UNLIKELY (table->n_entries == TABLE_MAX_ENTRIES))
    g_error ("help: too many items in one index");

  if (table->n_batch == table->batch_size)
    {
      table->batch_size = table->batch_size ? table->batch_size * 2 : 16;
      table->batch      = g_renew (TableSlot, table->batch, table->batch_size);
    }

  if (table->n_entries == table->entries_size)
    {
      table->entries_size = table->entries_size
                            ? table->entries_size * 2
                            : TABLE_FIRST_ENTRIES;
      table->entries = g_renew (VeskHelpItem *, table->entries,
                                table->entries_size);
    }

  gsize   id_length;
  guint32 hash = table_hash (help_id, &id_length);

  const gchar *strings[] = { ref, title, sort, parent };
  gsize        lengths[G_N_ELEMENTS (strings)];
  gsize        size = id_length + 1;

  for (gsize i = 0; i < G_N_ELEMENTS (strings); i++)
    {
      lengths[i] = strings[i] ? strlen (strings[i]) + 1 : 0;
      size += lengths[i];
    }

  gchar  *block    = table_alloc (table, sizeof (VeskHelpItem) + size);
  auto    item     = reinterpret_cast<VeskHelpItem *> (block);
  gchar  *cursor   = block + sizeof (VeskHelpItem);
  gchar **fields[] = { &item->ref, &item->title, &item->sort, &item->parent };

  memcpy (cursor, help_id, id_length + 1);
  cursor += id_length + 1;

  for (gsize i = 0; i < G_N_ELEMENTS (strings); i++)
    {
      if (strings[i])
        {
          memcpy (cursor, strings[i], lengths[i]);
          *fields[i] = cursor;
          cursor += lengths[i];
        }
      else
        {
          *fields[i] = NULL;
        }
    }

  table->entries[table->n_entries++] = item;
  table->batch[table->n_batch].hash  = hash;
  table->batch[table->n_batch].entry = table->n_entries;
  table->n_batch++;
}

const VeskHelpItem *
vesk_help_item_table_lookup (VeskHelpItemTable *table,
                             const gchar       *help_id)
{
  g_return_val_if_fail (table != NULL, NULL);
  g_return_val_if_fail (help_id != NULL, NULL);

  table_insert_batch (table);

  if (table->n_live == 0)
    return NULL;

  gsize      length;
  TableSlot *slot = table_find (table, help_id, table_hash (help_id, &length));

  return slot->entry ? table->entries[slot->entry - 1] : NULL;
}

void
vesk_help_item_table_index (VeskHelpItemTable *table)
{
  g_return_if_fail (table != NULL);

  table_insert_batch (table);
}

guint
vesk_help_item_table_size (VeskHelpItemTable *table)
{
  g_return_val_if_fail (table != NULL, 0);

  table_insert_batch (table);

  return table->n_live;
}

void
vesk_help_item_table_foreach (VeskHelpItemTable *table,
                              VeskHelpItemFunc   func,
                              gpointer           user_data)
{
  g_return_if_fail (table != NULL);
  g_return_if_fail (func != NULL);

  table_insert_batch (table);

  for (guint32 i = 0; i < table->n_slots; i++)
    {
      if (table->slots[i].entry == 0)
        continue;

      const VeskHelpItem *item = table->entries[table->slots[i].entry - 1];

      func (item_help_id (item), item, user_data);
    }
}

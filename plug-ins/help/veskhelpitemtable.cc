#include "veskhelpitemtable.h"

#include <string.h>

#ifdef G_OS_UNIX
#include <sys/mman.h>
#endif

/* An index may hold a million items, and reading it should cost little
 * more than parsing it; much of what it costs beyond that is the memory
 * the items are written to.  So each item is one compact block, a byte
 * telling which of its fields are present followed by copies of its help
 * ID and its strings, cut from chunks that the table frees all at once; a
 * vector keeps the blocks in the order they were recorded.  The
 * VeskHelpItem record of an item is made when it is first asked for, and
 * kept.  The hash index is open addressing with linear probing
 * over slots that carry each entry's hash, so that probing and rehashing
 * touch no items.
 *
 * In a large index the slot of a new ID is nearly always a cache and a
 * TLB miss.  So recording an item only appends it, with the hash of its
 * ID taken while the ID is still in the cache; the next query, or
 * vesk_help_item_table_index(), sizes the slots once for everything
 * recorded since and inserts it from the hashes alone, fetching slots
 * ahead of their inserts so that the misses overlap.
 *
 * An item that is replaced keeps its block until the table is freed: the
 * table never holds more than the index it was read from. */

/* A slot is 32 bits: its low entry_bits bits are an entry's index + 1
 * into entries (0 marks a free slot), the bits above them the top bits of
 * that entry's hash, which settle most mismatches of a probe without
 * reading the entry's hash or its ID.  Half the size of a slot that holds
 * the whole hash is half the memory the index writes, in no order. */
typedef guint32 TableSlot;

typedef struct _TableChunk TableChunk;

struct _TableChunk
{
  TableChunk *next;
  gboolean    huge; /* from g_aligned_alloc () */
};

/* Chunks start small, so that a locale of a few items stays small, and
 * double up to this size, the header included. */
#define TABLE_FIRST_CHUNK 4096
#define TABLE_MAX_CHUNK   (2 * 1024 * 1024)

#define TABLE_FIRST_ENTRIES 16

/* The slot of the entry this far ahead is fetched while the current one
 * is inserted. */
#define TABLE_PREFETCH_AHEAD 16

#if defined(__GNUC__) || defined(__clang__)
#define TABLE_PREFETCH(address) __builtin_prefetch ((address), 1)
#else
#define TABLE_PREFETCH(address) ((void) (address))
#endif

/* Slots hold 32-bit entry numbers and there are at least twice as many
 * slots as IDs; no index of this size fits in memory anyway. */
#define TABLE_MAX_ENTRIES (1u << 30)

/* The bits of a block's first byte: which fields follow the help ID. */
enum
{
  BLOCK_HAS_REF = 1 << 0,
  BLOCK_HAS_TITLE = 1 << 1,
  BLOCK_HAS_SORT = 1 << 2,
  BLOCK_HAS_PARENT = 1 << 3
};

struct _VeskHelpItemTable
{
  gchar  **entries; /* the blocks */
  guint32 *hashes;  /* per entry, the hash of its help ID */
  guint32  n_entries;
  guint32  entries_size;

  VeskHelpItem **records; /* (nullable) per entry, made on demand */
  guint32        records_size;

  TableSlot *slots;
  guint32    n_slots; /* a power of two, or 0 */
  guint32    slot_bits;
  guint32    entry_bits; /* of a slot: enough for n_entries + 1 */
  guint32    n_live;     /* slots in use: the number of distinct IDs */

  /* Entries from this one on are not in the slots yet. */
  guint32 n_indexed;

  TableChunk *chunks;
  gchar      *chunk_free;
  gsize       chunk_left;
  gsize       next_chunk;
};

/* The help ID follows the block's first byte. */
static inline const gchar *
block_help_id (const gchar *block)
{
  return block + 1;
}

/* The string hash of GLib (djb2). */
static guint32
table_hash (const gchar *string)
{
  guint32 hash = 5381;

  for (const gchar *p = string; *p; p++)
    hash = (hash << 5) + hash + (guchar) *p;

  return hash;
}

/* The same over length bytes, for an ID whose length is known, four
 * bytes a turn. */
static inline guint32
table_hash_sized (const gchar *string,
                  gsize        length)
{
  auto    bytes = reinterpret_cast<const guchar *> (string);
  guint32 hash = 5381;
  gsize   i = 0;

  for (; i + 4 <= length; i += 4)
    {
      hash = hash * 33 + bytes[i];
      hash = hash * 33 + bytes[i + 1];
      hash = hash * 33 + bytes[i + 2];
      hash = hash * 33 + bytes[i + 3];
    }
  switch (length - i)
    {
    case 3:
      hash = hash * 33 + bytes[i++];
      G_GNUC_FALLTHROUGH;
    case 2:
      hash = hash * 33 + bytes[i++];
      G_GNUC_FALLTHROUGH;
    case 1:
      hash = hash * 33 + bytes[i];
      break;
    default:
      break;
    }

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

/* A chunk of size bytes, header included.  A large index fills many
 * chunks of the largest size; the kernel backs those with huge pages
 * where it can, since faulting in an index's worth of 4 KiB pages costs
 * as much as a good part of parsing it. */
static TableChunk *
table_chunk_new (gsize size)
{
  TableChunk *chunk;

#ifdef MADV_HUGEPAGE
  if (size == TABLE_MAX_CHUNK)
    {
      chunk = static_cast<TableChunk *> (g_aligned_alloc (1, size, size));
      madvise (chunk, size, MADV_HUGEPAGE);
      chunk->huge = TRUE;
      return chunk;
    }
#endif

  chunk = static_cast<TableChunk *> (g_malloc (size));
  chunk->huge = FALSE;
  return chunk;
}

/* size bytes aligned to align (a power of two no larger than a chunk
 * header's), from a new chunk. */
static G_GNUC_NO_INLINE gchar *
table_alloc_chunk (VeskHelpItemTable *table,
                   gsize              size)
{
  if (table->next_chunk == 0)
    table->next_chunk = TABLE_FIRST_CHUNK;

  /* A block larger than half a chunk gets a chunk of its own, behind the
   * current one, so that the room left in the current one is not lost. */
  if (size > table->next_chunk / 2)
    {
      auto chunk = static_cast<TableChunk *> (g_malloc (sizeof (TableChunk) + size));

      chunk->huge = FALSE;

      if (table->chunks)
        {
          chunk->next = table->chunks->next;
          table->chunks->next = chunk;
        }
      else
        {
          chunk->next = NULL;
          table->chunks = chunk;
        }
      return reinterpret_cast<gchar *> (chunk + 1);
    }

  auto chunk = table_chunk_new (table->next_chunk);
  chunk->next = table->chunks;
  table->chunks = chunk;

  table->chunk_free = reinterpret_cast<gchar *> (chunk + 1) + size;
  table->chunk_left = table->next_chunk - sizeof (TableChunk) - size;
  table->next_chunk = MIN (table->next_chunk * 2, (gsize) TABLE_MAX_CHUNK);

  return reinterpret_cast<gchar *> (chunk + 1);
}

/* size bytes aligned to align (a power of two no larger than a chunk
 * header's). */
static inline gchar *
table_alloc (VeskHelpItemTable *table,
             gsize              size,
             gsize              align)
{
  gsize pad = (gsize) (-(guintptr) table->chunk_free) & (align - 1);

  if (G_LIKELY (table->chunk_free && pad + size <= table->chunk_left))
    {
      gchar *block = table->chunk_free + pad;

      table->chunk_free += pad + size;
      table->chunk_left -= pad + size;
      return block;
    }

  return table_alloc_chunk (table, size);
}

/* Asks for huge pages in the part of the size bytes at memory that is
 * aligned to them.  The arrays of a large index are written in no order
 * (the slots) or grow into fresh pages throughout the read (the entries
 * and their hashes); a fault and a TLB entry per 2 MiB instead of per
 * 4 KiB is much of what they cost beyond their cache misses. */
static void
table_advise_huge (gpointer memory,
                   gsize    size)
{
#ifdef MADV_HUGEPAGE
  if (size < 2 * (gsize) TABLE_MAX_CHUNK)
    return;

  guintptr from = ((guintptr) memory + TABLE_MAX_CHUNK - 1) &
                  ~(guintptr) (TABLE_MAX_CHUNK - 1);
  guintptr to = ((guintptr) memory + size) & ~(guintptr) (TABLE_MAX_CHUNK - 1);

  if (to > from)
    madvise ((void *) from, to - from, MADV_HUGEPAGE);
#endif
}

static TableSlot *
table_slots_new (guint32 n_slots)
{
  auto slots = g_new0 (TableSlot, n_slots);

  table_advise_huge (slots, (gsize) n_slots * sizeof (TableSlot));
  return slots;
}

/* The bits of a slot that hold the entry; entry_bits is at most 31,
 * since there are fewer than 2^30 entries. */
static inline guint32
table_entry_mask (const VeskHelpItemTable *table)
{
  return ((guint32) 1 << table->entry_bits) - 1;
}

static inline TableSlot
table_slot (const VeskHelpItemTable *table,
            guint32                  hash,
            guint32                  entry)
{
  return (hash & ~table_entry_mask (table)) | (entry + 1);
}

static inline guint32
table_slot_entry (const VeskHelpItemTable *table,
                  TableSlot                slot)
{
  return (slot & table_entry_mask (table)) - 1;
}

/* Lays the slots out anew for 2^bits slots and entry numbers of
 * entry_bits bits. */
static void
table_resize (VeskHelpItemTable *table,
              guint32            bits,
              guint32            entry_bits)
{
  TableSlot *old = table->slots;
  guint32    n_old = table->n_slots;
  guint32    n_slots = (guint32) 1 << bits;
  guint32    old_mask = table_entry_mask (table);

  table->slots = table_slots_new (n_slots);
  table->n_slots = n_slots;
  table->slot_bits = bits;
  table->entry_bits = entry_bits;

  guint32 mask = n_slots - 1;

  for (guint32 i = 0; i < n_old; i++)
    {
      if (old[i] == 0)
        continue;

      guint32 entry = (old[i] & old_mask) - 1;
      guint32 hash = table->hashes[entry];
      guint32 at = table_home (table, hash);

      while (table->slots[at] != 0)
        at = (at + 1) & mask;

      table->slots[at] = table_slot (table, hash, entry);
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
  guint32 at = table_home (table, hash);
  guint32 tag_mask = ~table_entry_mask (table);
  guint32 tag = hash & tag_mask;

  while (TRUE)
    {
      TableSlot *slot = &table->slots[at];

      if (*slot == 0)
        return slot;

      if ((*slot & tag_mask) == tag)
        {
          guint32 entry = table_slot_entry (table, *slot);

          if (table->hashes[entry] == hash &&
              strcmp (block_help_id (table->entries[entry]), help_id) == 0)
            return slot;
        }

      at = (at + 1) & mask;
    }
}

static void
table_insert (VeskHelpItemTable *table,
              guint32            hash,
              guint32            entry)
{
  TableSlot *slot = table_find (table, block_help_id (table->entries[entry]),
                                hash);

  if (*slot == 0)
    table->n_live++;
  *slot = table_slot (table, hash, entry);
}

/* Enters every entry recorded since the last time into the slots,
 * resizing them once.  The hashes were taken when the IDs were copied, so
 * this touches no block unless two hashes are equal; the slot of the
 * entry a few places ahead is fetched while the current one goes in, so
 * that the cache misses of a large table overlap. */
static void
table_insert_batch (VeskHelpItemTable *table)
{
  guint32 n_batch = table->n_entries - table->n_indexed;

  if (n_batch == 0)
    return;

  /* Keep the load factor at most 1/2, so that probe runs stay short. */
  guint32 bits = table->n_slots ? table->slot_bits : 3;

  while ((table->n_live + (guint64) n_batch) * 2 > ((guint64) 1 << bits))
    bits++;

  guint32 entry_bits = MAX (table->entry_bits,
                            (guint32) g_bit_storage (table->n_entries));

  if (bits != table->slot_bits || entry_bits != table->entry_bits)
    table_resize (table, bits, entry_bits);

  const guint32 *hashes = table->hashes;
  guint32        end = table->n_entries;

  for (guint32 entry = table->n_indexed; entry < end; entry++)
    {
      if (entry + TABLE_PREFETCH_AHEAD < end)
        TABLE_PREFETCH (&table->slots[table_home (table,
                                                  hashes[entry + TABLE_PREFETCH_AHEAD])]);

      table_insert (table, hashes[entry], entry);
    }

  table->n_indexed = end;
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

      if (table->chunks->huge)
        g_aligned_free (table->chunks);
      else
        g_free (table->chunks);
      table->chunks = next;
    }

  g_free (table->records);
  g_free (table->slots);
  g_free (table->entries);
  g_free (table->hashes);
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

  const gchar *strings[VESK_HELP_ITEM_N_STRINGS] = { help_id, ref, title, sort,
                                                     parent };
  gsize        lengths[VESK_HELP_ITEM_N_STRINGS];

  for (gsize i = 0; i < G_N_ELEMENTS (strings); i++)
    lengths[i] = strings[i] ? strlen (strings[i]) : 0;

  vesk_help_item_table_replace_sized (table, strings, lengths);
}

void
vesk_help_item_table_replace_sized (VeskHelpItemTable *table,
                                    const gchar *const strings[VESK_HELP_ITEM_N_STRINGS],
                                    const gsize        lengths[VESK_HELP_ITEM_N_STRINGS])
{
  g_return_if_fail (table != NULL);
  g_return_if_fail (strings[0] != NULL);

  if (G_UNLIKELY (table->n_entries == TABLE_MAX_ENTRIES))
    g_error ("help: too many items in one index");

  if (table->n_entries == table->entries_size)
    {
      table->entries_size = table->entries_size
                            ? table->entries_size * 2
                            : TABLE_FIRST_ENTRIES;
      table->entries = g_renew (gchar *, table->entries, table->entries_size);
      table->hashes = g_renew (guint32, table->hashes, table->entries_size);
      table_advise_huge (table->entries, table->entries_size * sizeof (gchar *));
      table_advise_huge (table->hashes, table->entries_size * sizeof (guint32));
    }

  gsize size = 1 + lengths[0] + 1;
  guint flags = 0;

#pragma GCC unroll 4
  for (gsize i = 1; i < VESK_HELP_ITEM_N_STRINGS; i++)
    {
      if (strings[i])
        {
          size += lengths[i] + 1;
          flags |= 1u << (i - 1);
        }
    }

  gchar *block = table_alloc (table, size, 1);
  gchar *cursor = block + 1;

  block[0] = (gchar) flags;

#pragma GCC unroll 5
  for (gsize i = 0; i < VESK_HELP_ITEM_N_STRINGS; i++)
    {
      if (strings[i])
        {
          memcpy (cursor, strings[i], lengths[i] + 1);
          cursor += lengths[i] + 1;
        }
    }

  table->hashes[table->n_entries] = table_hash_sized (strings[0], lengths[0]);
  table->entries[table->n_entries++] = block;
}

/* The record of entry, made the first time it is asked for. */
static const VeskHelpItem *
table_record (VeskHelpItemTable *table,
              guint32            entry)
{
  if (table->records_size < table->n_entries)
    {
      if (!table->records)
        {
          /* Zeroed by the allocator: pages of records never asked for
           * are never touched. */
          table->records = g_new0 (VeskHelpItem *, table->entries_size);
        }
      else
        {
          table->records = g_renew (VeskHelpItem *, table->records,
                                    table->entries_size);
          memset (table->records + table->records_size, 0,
                  (table->entries_size - table->records_size) *
                    sizeof (VeskHelpItem *));
        }
      table->records_size = table->entries_size;
    }

  if (table->records[entry])
    return table->records[entry];

  const gchar *block = table->entries[entry];
  guint        flags = (guchar) block[0];
  const gchar *cursor = block_help_id (block);
  auto         item = reinterpret_cast<VeskHelpItem *> (
    table_alloc (table, sizeof (VeskHelpItem),
                         alignof (VeskHelpItem)));
  gchar **fields[] = { &item->ref, &item->title, &item->sort,
                       &item->parent };

  cursor += strlen (cursor) + 1;

  for (gsize i = 0; i < G_N_ELEMENTS (fields); i++)
    {
      if (flags & (1u << i))
        {
          *fields[i] = const_cast<gchar *> (cursor);
          cursor += strlen (cursor) + 1;
        }
      else
        {
          *fields[i] = NULL;
        }
    }

  table->records[entry] = item;
  return item;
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

  TableSlot *slot = table_find (table, help_id, table_hash (help_id));

  return *slot ? table_record (table, table_slot_entry (table, *slot)) : NULL;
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
      if (table->slots[i] == 0)
        continue;

      guint32             entry = table_slot_entry (table, table->slots[i]);
      const VeskHelpItem *item = table_record (table, entry);

      func (block_help_id (table->entries[entry]), item, user_data);
    }
}

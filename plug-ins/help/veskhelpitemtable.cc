#include "veskhelpitemtable.h"
#include "veskhelpitemtable-private.h"

#include <string.h>

#ifdef G_OS_UNIX
#include <sys/mman.h>
#endif

/* An index may hold a million items, and reading it should cost little
 * more than parsing it.  What it costs beyond that is mostly memory: the
 * kernel clears every fresh page the items are written to, and a write
 * to a random place in a large array is a cache and TLB miss.  So the
 * items are kept small and are written in order.
 *
 * Each item is a block cut from chunks that the table frees all at once:
 * a byte telling which of its fields are present, then each present
 * string front-coded against the same field of the item before it (a
 * byte counting the bytes they share, at most 255, then the rest of the
 * string and its NUL).  Indexes list similar IDs and pages next to each
 * other, so most of each string is shared.  Up to TABLE_RUN blocks that
 * lie one after the other form a run, whose first block is coded against
 * nothing; decoding an item reads its run up to it.  The VeskHelpItem
 * record of an item is decoded when it is first asked for, and kept.
 *
 * The hash of each item's ID is kept in an array, in the order the items
 * were recorded.  The hash index is open addressing with linear probing
 * over 32-bit slots that name an item and carry the top bits of its
 * hash, so that probing and rehashing touch no blocks.  In a large index
 * the slot of a new ID is nearly always a cache and a TLB miss, so
 * recording an item only appends its hash, taken while its ID is still
 * in the cache; the next query, or vesk_help_item_table_index(), sizes
 * the slots once for everything recorded since and inserts it from the
 * hashes alone, fetching slots ahead of their inserts so that the misses
 * overlap.
 *
 * An item that is replaced keeps its block until the table is freed: the
 * table never holds more than the index it was read from.
 *
 * An index can come from any server, and the fast hash is no secret:
 * IDs chosen to share one hash, or one run of slots, would make every
 * insert walk all those before it.  Probes that long do not happen by
 * chance, so an insert whose probe passes TABLE_MAX_PROBE slots, or meets
 * more than TABLE_MAX_SAME_HASH other IDs of its very hash, switches the
 * table to a hash keyed per process, which no index can be chosen
 * against: every hash is taken again, once, and the slots are laid out
 * anew.  A hostile index so costs one more pass over its IDs. */

/* At most this many blocks in a run. */
#define TABLE_RUN 16

/* The longest shared prefix a block records; a longer one is recorded as
 * this long, with the rest of the string after it. */
#define TABLE_MAX_PREFIX 255

/* Chunks start small, so that a locale of a few items stays small, and
 * double up to this size; a block larger than half the next chunk gets a
 * chunk of its own, of its size. */
#define TABLE_FIRST_CHUNK 4096
#define TABLE_MAX_CHUNK   ((gsize) 2 * 1024 * 1024)

#define TABLE_FIRST_ENTRIES 16

/* The slot of the item this far ahead is fetched while the current one
 * is inserted. */
#define TABLE_PREFETCH_AHEAD 16

#if defined(__GNUC__) || defined(__clang__)
#define TABLE_PREFETCH(address) __builtin_prefetch ((address), 1)
#else
#define TABLE_PREFETCH(address) ((void) (address))
#endif

/* At a load of at most 1/2 a run of 128 slots comes about once in some
 * 10^10 inserts, and a full 32-bit hash shared by five IDs of one index
 * never. */
#define TABLE_MAX_PROBE     128
#define TABLE_MAX_SAME_HASH 4

/* Slots hold 32-bit item numbers and there are at least twice as many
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

/* A slot is 32 bits: its low entry_bits bits are an item's number + 1
 * (0 marks a free slot), the bits above them the top bits of that item's
 * hash, which settle most mismatches of a probe without reading the
 * item. */
typedef guint32 TableSlot;

typedef struct _TableChunk TableChunk;

struct _TableChunk
{
  TableChunk *next;
  gsize       size;
  gboolean    huge; /* from table_huge_alloc () */
};

/* Memory cut from chunks, freed all at once. */
typedef struct
{
  TableChunk *chunks;
  gchar      *free;
  gsize       left;
  gsize       next_size;
} TableArena;

/* A field of the item recorded last, whole: what the next item's same
 * field is coded against. */
typedef struct
{
  gchar *text;
  gsize  length;
  gsize  size;
} TableField;

struct _VeskHelpItemTable
{
  guint32 n_entries;

  /* The blocks, and the runs they form: the number of each run's first
   * item and where its first block is. */
  TableArena blocks;
  gchar     *blocks_end; /* of the last block */
  guint32   *run_first;
  gchar    **run_block;
  guint32    n_runs;
  guint32    runs_size;

  guint32 *hashes; /* per item, of its help ID */
  guint32  hashes_size;

  TableSlot *slots;
  guint32    n_slots; /* a power of two, or 0 */
  guint32    slot_bits;
  guint32    entry_bits; /* of a slot: enough for n_entries + 1 */
  guint32    n_live;     /* slots in use: the number of distinct IDs */

  /* Items from this one on are not in the slots yet. */
  guint32 n_indexed;

  /* The hashes are table_hash_keyed ()'s, not table_hash_fast ()'s. */
  gboolean keyed;
  guint64  n_compares; /* of two IDs' texts, for the tests */

  /* Records. */
  TableArena other;

  VeskHelpItem **records; /* (nullable) per item, made on demand */
  guint32        records_size;

  TableField last[VESK_HELP_ITEM_N_STRINGS];
  TableField decoded[VESK_HELP_ITEM_N_STRINGS]; /* table_decode ()'s */
};

static inline guint64
table_load64 (const gchar *p)
{
  guint64 word;

  memcpy (&word, p, 8);
  return word;
}

static inline guint32
table_load32 (const gchar *p)
{
  guint32 word;

  memcpy (&word, p, 4);
  return word;
}

/* A string hash that takes eight bytes a turn, a multiply and a shift
 * each; the last word is taken in overlapping parts, and the final mix
 * spreads every byte over all the bits. */
static inline guint32
table_hash_fast (const gchar *string,
                 gsize        length)
{
  const guint64 k = G_GUINT64_CONSTANT (0x9e3779b97f4a7c15);
  const gchar  *end = string + length;
  guint64       hash = (length + 1) * k;

  for (; end - string >= 8; string += 8)
    {
      hash = (hash ^ table_load64 (string)) * k;
      hash ^= hash >> 32;
    }

  gsize   left = end - string;
  guint64 tail = 0;

  if (left >= 4)
    tail = table_load32 (string) | (guint64) table_load32 (end - 4) << 32;
  else if (left > 0)
    tail = (guchar) string[0] | (guint64) (guchar) string[left / 2] << 8 |
           (guint64) (guchar) string[left - 1] << 16;

  hash = (hash ^ tail) * G_GUINT64_CONSTANT (0xbf58476d1ce4e5b9);
  hash ^= hash >> 31;
  return (guint32) (hash >> 32);
}

/* The key of the hash, drawn once per process: an index can come from
 * any server, and IDs chosen to share one hash would make every insert
 * and lookup walk all of them.  Without the key no one can choose such
 * IDs; the key never leaves the process. */
typedef struct
{
  guint64 k0;
  guint64 k1;
} TableKey;

static TableKey table_key;

static void
table_key_init (void)
{
  static gsize done = 0;

  if (g_once_init_enter (&done))
    {
      /* GLib seeds its generator from the system's random source. */
      g_autoptr (GRand) rand = g_rand_new ();

      table_key.k0 = (guint64) g_rand_int (rand) << 32 | g_rand_int (rand);
      table_key.k1 = (guint64) g_rand_int (rand) << 32 | g_rand_int (rand);
      g_once_init_leave (&done, 1);
    }
}

static inline guint64
table_rotl (guint64 x,
            guint   b)
{
  return (x << b) | (x >> (64 - b));
}

#define TABLE_SIP_ROUND(v0, v1, v2, v3) \
  G_STMT_START                          \
  {                                     \
    v0 += v1;                           \
    v1 = table_rotl (v1, 13);           \
    v1 ^= v0;                           \
    v0 = table_rotl (v0, 32);           \
    v2 += v3;                           \
    v3 = table_rotl (v3, 16);           \
    v3 ^= v2;                           \
    v0 += v3;                           \
    v3 = table_rotl (v3, 21);           \
    v3 ^= v0;                           \
    v2 += v1;                           \
    v1 = table_rotl (v1, 17);           \
    v1 ^= v2;                           \
    v2 = table_rotl (v2, 32);           \
  }                                     \
  G_STMT_END

/* SipHash-1-3 of the string under the process's key, folded to 32 bits:
 * the slots an ID lands in cannot be foreseen.  It costs a few
 * nanoseconds an ID more than the fast hash, which is a tenth of what the
 * rest of a load costs, so a table takes it only once its probes show
 * IDs chosen against the fast one.  The last word is read in overlapping
 * parts, so nothing past the string is touched. */
static inline guint32
table_hash_keyed (const gchar *string,
                  gsize        length)
{
  guint64      v0 = table_key.k0 ^ G_GUINT64_CONSTANT (0x736f6d6570736575);
  guint64      v1 = table_key.k1 ^ G_GUINT64_CONSTANT (0x646f72616e646f6d);
  guint64      v2 = table_key.k0 ^ G_GUINT64_CONSTANT (0x6c7967656e657261);
  guint64      v3 = table_key.k1 ^ G_GUINT64_CONSTANT (0x7465646279746573);
  const gchar *end = string + (length & ~(gsize) 7);

  for (; string < end; string += 8)
    {
      guint64 m = GUINT64_FROM_LE (table_load64 (string));

      v3 ^= m;
      TABLE_SIP_ROUND (v0, v1, v2, v3);
      v0 ^= m;
    }

  gsize   left = length & 7;
  guint64 b = (guint64) length << 56;

  if (left >= 4)
    b |= (guint64) GUINT32_FROM_LE (table_load32 (string)) |
         (guint64) GUINT32_FROM_LE (table_load32 (string + left - 4)) << ((left - 4) * 8);
  else if (left > 0)
    b |= (guint64) (guchar) string[0] |
         (guint64) (guchar) string[left / 2] << ((left / 2) * 8) |
         (guint64) (guchar) string[left - 1] << ((left - 1) * 8);

  v3 ^= b;
  TABLE_SIP_ROUND (v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  TABLE_SIP_ROUND (v0, v1, v2, v3);
  TABLE_SIP_ROUND (v0, v1, v2, v3);
  TABLE_SIP_ROUND (v0, v1, v2, v3);

  guint64 hash = v0 ^ v1 ^ v2 ^ v3;

  return (guint32) (hash ^ (hash >> 32));
}

guint32
_vesk_help_item_table_hash (const gchar *help_id)
{
  g_return_val_if_fail (help_id != NULL, 0);

  return table_hash_fast (help_id, strlen (help_id));
}

/* Zeroed memory for the largest chunks and slot arrays, size a multiple
 * of the page size.  The kernel backs an aligned mapping with huge pages
 * where it can: a fault and a TLB entry per 2 MiB instead of per
 * 4 KiB. */
static gpointer
table_huge_alloc (gsize size)
{
#if defined(G_OS_UNIX) && defined(MADV_HUGEPAGE)
  const gsize align = TABLE_MAX_CHUNK;
  gsize       span = size + align;
  gpointer    map = mmap (NULL, span, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

  if (map == MAP_FAILED)
    g_error ("help: failed to allocate %" G_GSIZE_FORMAT " bytes", size);

  auto  from = static_cast<gchar *> (map);
  auto  start = reinterpret_cast<gchar *> (((guintptr) from + align - 1) &
                                          ~(guintptr) (align - 1));
  gsize head = start - from;
  gsize tail = span - head - size;

  if (head)
    munmap (from, head);
  if (tail)
    munmap (start + size, tail);
  madvise (start, size, MADV_HUGEPAGE);
  return start;
#else
  return g_malloc0 (size);
#endif
}

static void
table_huge_free (gpointer memory,
                 gsize    size)
{
#if defined(G_OS_UNIX) && defined(MADV_HUGEPAGE)
  munmap (memory, size);
#else
  (void) size;
  g_free (memory);
#endif
}

static TableChunk *
table_chunk_new (gsize size)
{
  gboolean huge = size == TABLE_MAX_CHUNK;
  auto     chunk = static_cast<TableChunk *> (huge ? table_huge_alloc (size)
                                                   : g_malloc (size));

  chunk->size = size;
  chunk->huge = huge;
  return chunk;
}

static void
table_arena_clear (TableArena *arena)
{
  while (arena->chunks)
    {
      TableChunk *next = arena->chunks->next;

      if (arena->chunks->huge)
        table_huge_free (arena->chunks, arena->chunks->size);
      else
        g_free (arena->chunks);
      arena->chunks = next;
    }
}

/* Room for size bytes in a new chunk. */
static G_GNUC_NO_INLINE gchar *
table_arena_alloc_chunk (TableArena *arena,
                         gsize       size)
{
  if (arena->next_size == 0)
    arena->next_size = TABLE_FIRST_CHUNK;

  /* A block larger than half a chunk gets a chunk of its own, behind the
   * current one, so that the room left in the current one is not lost. */
  if (size > arena->next_size / 2 - sizeof (TableChunk))
    {
      TableChunk *chunk = table_chunk_new (sizeof (TableChunk) + size);

      if (arena->chunks)
        {
          chunk->next = arena->chunks->next;
          arena->chunks->next = chunk;
        }
      else
        {
          chunk->next = NULL;
          arena->chunks = chunk;
        }
      return reinterpret_cast<gchar *> (chunk + 1);
    }

  TableChunk *chunk = table_chunk_new (arena->next_size);

  chunk->next = arena->chunks;
  arena->chunks = chunk;
  arena->free = reinterpret_cast<gchar *> (chunk + 1);
  arena->left = arena->next_size - sizeof (TableChunk);
  arena->next_size = MIN (arena->next_size * 2, TABLE_MAX_CHUNK);

  return arena->free;
}

/* Room for at most size bytes, not yet taken: table_arena_end () takes
 * what was used of it.  Room in a chunk of its own is taken already. */
static inline gchar *
table_arena_alloc (TableArena *arena,
                   gsize       size)
{
  if (G_LIKELY (size <= arena->left))
    return arena->free;

  return table_arena_alloc_chunk (arena, size);
}

static inline void
table_arena_end (TableArena *arena,
                 gchar      *memory,
                 gchar      *end)
{
  if (memory == arena->free)
    {
      arena->left -= end - memory;
      arena->free = end;
    }
}

/* size bytes aligned for pointers. */
static gpointer
table_arena_alloc_aligned (TableArena *arena,
                           gsize       size)
{
  const gsize align = sizeof (gpointer);
  gchar      *memory = table_arena_alloc (arena, size + align - 1);
  auto        start = reinterpret_cast<gchar *> (((guintptr) memory + align - 1) &
                                          ~(guintptr) (align - 1));

  table_arena_end (arena, memory, start + size);
  return start;
}

static void
table_field_reserve (TableField *field,
                     gsize       length)
{
  if (length < field->size)
    return;

  field->size = MAX (length + 1, MAX (field->size * 2, (gsize) 64));
  field->text = static_cast<gchar *> (g_realloc (field->text, field->size));
}

/* The number of bytes that a and b share at their start, of the first n,
 * eight at a time; the last word overlaps the one before it. */
static inline gsize
table_common_prefix (const gchar *a,
                     const gchar *b,
                     gsize        n)
{
#if G_BYTE_ORDER == G_LITTLE_ENDIAN && (defined(__GNUC__) || defined(__clang__))
  if (n >= 8)
    {
      gsize i = 0;

      for (; i + 8 <= n; i += 8)
        {
          guint64 x = table_load64 (a + i) ^ table_load64 (b + i);

          if (x)
            return i + __builtin_ctzll (x) / 8;
        }
      if (i == n)
        return n;

      guint64 x = table_load64 (a + n - 8) ^ table_load64 (b + n - 8);

      return x ? n - 8 + __builtin_ctzll (x) / 8 : n;
    }
#endif
  gsize i = 0;

  while (i < n && a[i] == b[i])
    i++;
  return i;
}

/* memcpy () of the short strings an index is made of, in line. */
static inline void
table_copy (gchar       *to,
            const gchar *from,
            gsize        n)
{
  if (n >= 8 && n <= 16)
    {
      guint64 head = table_load64 (from);
      guint64 tail = table_load64 (from + n - 8);

      memcpy (to, &head, 8);
      memcpy (to + n - 8, &tail, 8);
    }
  else if (n >= 4 && n < 8)
    {
      guint32 head = table_load32 (from);
      guint32 tail = table_load32 (from + n - 4);

      memcpy (to, &head, 4);
      memcpy (to + n - 4, &tail, 4);
    }
  else if (n > 0 && n < 4)
    {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  else if (n > 16)
    {
      memcpy (to, from, n);
    }
}

/* Decodes the block at *cursor, coded against table->decoded, into
 * table->decoded, moves *cursor past it and returns its flags. */
static inline guint
table_decode_block (VeskHelpItemTable *table,
                    const gchar      **cursor_inout)
{
  const gchar *cursor = *cursor_inout;
  guint        flags = (guchar) *cursor++;

  for (guint i = 0; i < VESK_HELP_ITEM_N_STRINGS; i++)
    {
      TableField *field = &table->decoded[i];

      if (i > 0 && !(flags & (1u << (i - 1))))
        {
          field->length = 0;
          continue;
        }

      gsize prefix = (guchar) *cursor++;
      gsize rest = strlen (cursor);

      table_field_reserve (field, prefix + rest);
      memcpy (field->text + prefix, cursor, rest + 1);
      field->length = prefix + rest;
      cursor += rest + 1;
    }

  *cursor_inout = cursor;
  return flags;
}

/* Decodes every field of item entry into table->decoded (an absent one
 * has length 0) and returns the flags of its block. */
static guint
table_decode (VeskHelpItemTable *table,
              guint32            entry)
{
  /* The last run that starts at or before entry. */
  guint32 low = 0, high = table->n_runs;

  while (high - low > 1)
    {
      guint32 middle = low + (high - low) / 2;

      if (table->run_first[middle] <= entry)
        low = middle;
      else
        high = middle;
    }

  const gchar *cursor = table->run_block[low];
  guint        flags = 0;

  for (guint32 e = table->run_first[low]; e <= entry; e++)
    flags = table_decode_block (table, &cursor);

  return flags;
}

/* Whether item entry has the help ID of length bytes. */
static gboolean
table_entry_is (VeskHelpItemTable *table,
                guint32            entry,
                const gchar       *help_id,
                gsize              length)
{
  table_decode (table, entry);
  table->n_compares++;

  return table->decoded[0].length == length &&
         memcmp (table->decoded[0].text, help_id, length) == 0;
}

/* The home slot of a hash: its product with 2^32 divided by the golden
 * ratio, top bits. */
static inline guint32
table_home (const VeskHelpItemTable *table,
            guint32                  hash)
{
  return (guint32) (hash * 2654435769u) >> (32 - table->slot_bits);
}

static TableSlot *
table_slots_new (guint32 n_slots)
{
  gsize size = (gsize) n_slots * sizeof (TableSlot);

  if (size >= TABLE_MAX_CHUNK)
    return static_cast<TableSlot *> (table_huge_alloc (size));
  return g_new0 (TableSlot, n_slots);
}

static void
table_slots_free (TableSlot *slots,
                  guint32    n_slots)
{
  gsize size = (gsize) n_slots * sizeof (TableSlot);

  if (size >= TABLE_MAX_CHUNK)
    table_huge_free (slots, size);
  else
    g_free (slots);
}

/* The bits of a slot that hold the item; entry_bits is at most 31,
 * since there are fewer than 2^30 items. */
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

/* The slot of the help ID of length bytes, or the free slot where it
 * belongs. */
static TableSlot *
table_find (VeskHelpItemTable *table,
            const gchar       *help_id,
            gsize              length,
            guint32            hash)
{
  guint32 mask = table->n_slots - 1;
  guint32 tag_mask = ~table_entry_mask (table);
  guint32 tag = hash & tag_mask;

  for (guint32 at = table_home (table, hash);; at = (at + 1) & mask)
    {
      TableSlot *slot = &table->slots[at];

      if (*slot == 0)
        return slot;

      if ((*slot & tag_mask) == tag)
        {
          guint32 entry = table_slot_entry (table, *slot);

          if (table->hashes[entry] == hash &&
              table_entry_is (table, entry, help_id, length))
            return slot;
        }
    }
}

/* Lays the slots out anew for 2^bits slots and item numbers of
 * entry_bits bits. */
static void
table_resize (VeskHelpItemTable *table,
              guint32            bits,
              guint32            entry_bits)
{
  TableSlot *old = table->slots;
  guint32    n_old = table->n_slots;
  guint32    old_mask = table_entry_mask (table);

  table->slots = table_slots_new ((guint32) 1 << bits);
  table->n_slots = (guint32) 1 << bits;
  table->slot_bits = bits;
  table->entry_bits = entry_bits;

  guint32 mask = table->n_slots - 1;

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

  if (old)
    table_slots_free (old, n_old);
}

/* Enters item entry into the slots.  Only when its hash and tag match
 * those of an item already there are the two IDs decoded and compared.
 * FALSE, with nothing entered, when the fast hash's probe ran too long. */
static gboolean
table_insert (VeskHelpItemTable *table,
              guint32            entry)
{
  guint32   hash = table->hashes[entry];
  guint32   mask = table->n_slots - 1;
  guint32   tag_mask = ~table_entry_mask (table);
  TableSlot new_slot = table_slot (table, hash, entry);
  guint32   probed = 0;
  guint32   same_hash = 0;

  for (guint32 at = table_home (table, hash);; at = (at + 1) & mask)
    {
      TableSlot *slot = &table->slots[at];

      if (*slot == 0)
        {
          *slot = new_slot;
          table->n_live++;
          return TRUE;
        }

      if (G_UNLIKELY (++probed > TABLE_MAX_PROBE && !table->keyed))
        return FALSE;

      if (((*slot ^ new_slot) & tag_mask) == 0)
        {
          guint32 other = table_slot_entry (table, *slot);

          if (table->hashes[other] == hash)
            {
              if (G_UNLIKELY (++same_hash > TABLE_MAX_SAME_HASH && !table->keyed))
                return FALSE;

              /* A copy: decoding the other item reuses the buffers. */
              table_decode (table, entry);

              gsize             length = table->decoded[0].length;
              g_autofree gchar *id = g_strndup (table->decoded[0].text, length);

              if (table_entry_is (table, other, id, length))
                {
                  *slot = new_slot;
                  return TRUE;
                }
            }
        }
    }
}

/* Takes every item's hash again with the keyed hash and empties the
 * slots, for table_insert_batch () to fill anew.  The runs are decoded
 * in order, each block once. */
static void
table_rekey (VeskHelpItemTable *table)
{
  table_key_init ();
  table->keyed = TRUE;

  for (guint32 run = 0; run < table->n_runs; run++)
    {
      const gchar *cursor = table->run_block[run];
      guint32      end = run + 1 < table->n_runs ? table->run_first[run + 1]
                                                 : table->n_entries;

      for (guint32 entry = table->run_first[run]; entry < end; entry++)
        {
          table_decode_block (table, &cursor);
          table->hashes[entry] = table_hash_keyed (table->decoded[0].text,
                                                   table->decoded[0].length);
        }
    }

  memset (table->slots, 0, (gsize) table->n_slots * sizeof (TableSlot));
  table->n_live = 0;
  table->n_indexed = 0;
}

/* Enters every item recorded since the last time into the slots,
 * resizing them once.  This reads the hashes alone unless two are equal;
 * the slot of the item a few places ahead is fetched while the current
 * one goes in, so that the cache misses of a large table overlap.  FALSE
 * when a probe ran too long: the caller rekeys and starts again. */
static gboolean
table_insert_pass (VeskHelpItemTable *table)
{
  guint32 n_batch = table->n_entries - table->n_indexed;

  if (n_batch == 0)
    return TRUE;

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

      if (!table_insert (table, entry))
        {
          table->n_indexed = entry;
          return FALSE;
        }
    }

  table->n_indexed = end;
  return TRUE;
}

static void
table_insert_batch (VeskHelpItemTable *table)
{
  /* A keyed table's inserts never give up. */
  while (!table_insert_pass (table))
    table_rekey (table);
}

/* The hash the table files a help ID under now. */
static inline guint32
table_hash (const VeskHelpItemTable *table,
            const gchar             *help_id,
            gsize                    length)
{
  return G_UNLIKELY (table->keyed) ? table_hash_keyed (help_id, length)
                                   : table_hash_fast (help_id, length);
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

  table_arena_clear (&table->blocks);
  table_arena_clear (&table->other);

  if (table->slots)
    table_slots_free (table->slots, table->n_slots);
  g_free (table->hashes);

  for (gsize i = 0; i < VESK_HELP_ITEM_N_STRINGS; i++)
    {
      g_free (table->last[i].text);
      g_free (table->decoded[i].text);
    }

  g_free (table->run_first);
  g_free (table->run_block);
  g_free (table->records);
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

/* Writes string, of length bytes, front-coded against field at out, and
 * makes it the field's text; returns the end of what was written. */
static inline gchar *
table_encode (gchar       *out,
              TableField  *field,
              const gchar *string,
              gsize        length)
{
  gsize prefix = table_common_prefix (string, field->text,
                                      MIN (MIN (length, field->length),
                                           (gsize) TABLE_MAX_PREFIX));
  gsize rest = length - prefix + 1;

  *out++ = (gchar) prefix;
  table_copy (out, string + prefix, rest);

  if (G_UNLIKELY (length >= field->size))
    table_field_reserve (field, length);
  table_copy (field->text + prefix, string + prefix, rest);
  field->length = length;

  return out + rest;
}

/* Starts a run at block, with item entry. */
static void
table_start_run (VeskHelpItemTable *table,
                 gchar             *block,
                 guint32            entry)
{
  if (table->n_runs == table->runs_size)
    {
      table->runs_size = table->runs_size ? table->runs_size * 2 : 16;
      table->run_first = g_renew (guint32, table->run_first, table->runs_size);
      table->run_block = g_renew (gchar *, table->run_block, table->runs_size);
    }
  table->run_first[table->n_runs] = entry;
  table->run_block[table->n_runs] = block;
  table->n_runs++;

  for (gsize i = 0; i < VESK_HELP_ITEM_N_STRINGS; i++)
    table->last[i].length = 0;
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

  if (table->n_entries == table->hashes_size)
    {
      table->hashes_size = table->hashes_size ? table->hashes_size * 2
                                              : TABLE_FIRST_ENTRIES;
      table->hashes = g_renew (guint32, table->hashes, table->hashes_size);
    }

  /* The most the block can take: a flags byte, and per string a prefix
   * byte, the string and its NUL. */
  gsize size = 1 + 2 + lengths[0];
  guint flags = 0;

#pragma GCC unroll 4
  for (gsize i = 1; i < VESK_HELP_ITEM_N_STRINGS; i++)
    {
      if (strings[i])
        {
          size += 2 + lengths[i];
          flags |= 1u << (i - 1);
        }
    }

  guint32 entry = table->n_entries++;
  gchar  *block = table_arena_alloc (&table->blocks, size);

  /* A run is blocks one after the other; one that would not follow the
   * block before it, or a full run, starts a new one. */
  if (table->n_runs == 0 || block != table->blocks_end ||
      entry - table->run_first[table->n_runs - 1] == TABLE_RUN)
    table_start_run (table, block, entry);

  gchar *cursor = block;

  *cursor++ = (gchar) flags;

#pragma GCC unroll 5
  for (gsize i = 0; i < VESK_HELP_ITEM_N_STRINGS; i++)
    {
      if (strings[i])
        cursor = table_encode (cursor, &table->last[i], strings[i], lengths[i]);
      else
        table->last[i].length = 0;
    }

  table_arena_end (&table->blocks, block, cursor);
  table->blocks_end = cursor;

  table->hashes[entry] = table_hash (table, strings[0], lengths[0]);
}

/* The record of item entry, made the first time it is asked for. */
static const VeskHelpItem *
table_record (VeskHelpItemTable *table,
              guint32            entry)
{
  if (table->records_size < table->n_entries)
    {
      guint32 size = MAX (table->records_size, 16u);

      while (size < table->n_entries)
        size *= 2;

      if (!table->records)
        {
          /* Zeroed by the allocator: pages of records never asked for
           * are never touched. */
          table->records = g_new0 (VeskHelpItem *, size);
        }
      else
        {
          table->records = g_renew (VeskHelpItem *, table->records, size);
          memset (table->records + table->records_size, 0,
                  (size - table->records_size) * sizeof (VeskHelpItem *));
        }
      table->records_size = size;
    }

  if (table->records[entry])
    return table->records[entry];

  guint flags = table_decode (table, entry);
  gsize size = sizeof (VeskHelpItem);

  for (gsize i = 1; i < VESK_HELP_ITEM_N_STRINGS; i++)
    if (flags & (1u << (i - 1)))
      size += table->decoded[i].length + 1;

  auto    item = static_cast<VeskHelpItem *> (table_arena_alloc_aligned (&table->other, size));
  gchar  *cursor = reinterpret_cast<gchar *> (item + 1);
  gchar **fields[] = { &item->ref, &item->title, &item->sort, &item->parent };

  for (gsize i = 0; i < G_N_ELEMENTS (fields); i++)
    {
      const TableField *field = &table->decoded[i + 1];

      if (flags & (1u << i))
        {
          *fields[i] = cursor;
          memcpy (cursor, field->text, field->length);
          cursor[field->length] = '\0';
          cursor += field->length + 1;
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

  gsize      length = strlen (help_id);
  TableSlot *slot = table_find (table, help_id, length,
                                table_hash (table, help_id, length));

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

  /* A copy of each ID, which a lookup in func leaves alone. */
  g_autoptr (GString) help_id = g_string_new (NULL);

  for (guint32 i = 0; i < table->n_slots; i++)
    {
      if (table->slots[i] == 0)
        continue;

      guint32 entry = table_slot_entry (table, table->slots[i]);

      table_decode (table, entry);
      g_string_truncate (help_id, 0);
      g_string_append_len (help_id, table->decoded[0].text, table->decoded[0].length);

      func (help_id->str, table_record (table, entry), user_data);
    }
}

gboolean
_vesk_help_item_table_is_keyed (VeskHelpItemTable *table)
{
  g_return_val_if_fail (table != NULL, FALSE);

  table_insert_batch (table);

  return table->keyed;
}

guint64
_vesk_help_item_table_n_compares (VeskHelpItemTable *table)
{
  g_return_val_if_fail (table != NULL, 0);

  return table->n_compares;
}

/* The table of a locale's items. */
#include <string.h>

#include <initializer_list>

#include <glib.h>

#include "veskhelpitem.h"
#include "veskhelpitemtable.h"
#include "veskhelpitemtable-private.h"

typedef struct
{
  VeskHelpItemTable *table;
  GHashTable        *seen; /* help ID -> item, as foreach reports them */
  gboolean           twice;
  gboolean           mismatch; /* a lookup in func found another item */
} ForeachSeen;

/* Looks each ID up while foreach runs, which it allows. */
static void
foreach_collect (const gchar        *help_id,
                 const VeskHelpItem *item,
                 gpointer            user_data)
{
  auto seen = static_cast<ForeachSeen *> (user_data);

  if (vesk_help_item_table_lookup (seen->table, help_id) != item)
    seen->mismatch = TRUE;
  if (g_hash_table_contains (seen->seen, help_id))
    seen->twice = TRUE;
  g_hash_table_insert (seen->seen, g_strdup (help_id), (gpointer) item);
}

/* Runs foreach, which must report each ID once, with the item that a
 * lookup of the ID inside func finds; returns the number of IDs. */
static guint
foreach_check (VeskHelpItemTable *table)
{
  ForeachSeen seen = { table,
                       g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL),
                       FALSE, FALSE };

  vesk_help_item_table_foreach (table, foreach_collect, &seen);
  g_assert_false (seen.twice);
  g_assert_false (seen.mismatch);

  guint n = g_hash_table_size (seen.seen);

  g_hash_table_destroy (seen.seen);
  return n;
}

/* Enough IDs that the index is built from sorted batches, with every
 * fifth ID recorded twice in a row and every seventh again much later:
 * the later item wins, each ID is one item, and foreach agrees with
 * lookup. */
static void
test_many (void)
{
  const guint        n = 100000;
  VeskHelpItemTable *table = vesk_help_item_table_new ();

  for (guint i = 0; i < n; i++)
    {
      g_autofree gchar *id = g_strdup_printf ("vesk-item-%u", i);
      g_autofree gchar *ref = g_strdup_printf ("first-%u.html", i);

      if (i % 5 == 0)
        vesk_help_item_table_replace (table, id, "early.html", NULL, NULL, NULL);
      vesk_help_item_table_replace (table, id, ref, "T", NULL, NULL);
    }
  for (guint i = 0; i < n; i += 7)
    {
      g_autofree gchar *id = g_strdup_printf ("vesk-item-%u", i);
      g_autofree gchar *ref = g_strdup_printf ("second-%u.html", i);

      vesk_help_item_table_replace (table, id, ref, NULL, "s", "p");
    }

  /* Ordinary IDs never make the table leave its fast hash. */
  g_assert_false (_vesk_help_item_table_is_keyed (table));

  g_assert_cmpuint (vesk_help_item_table_size (table), ==, n);

  for (guint i = 0; i < n; i++)
    {
      g_autofree gchar   *id = g_strdup_printf ("vesk-item-%u", i);
      g_autofree gchar   *want = g_strdup_printf ("%s-%u.html",
                                                i % 7 ? "first" : "second", i);
      const VeskHelpItem *item = vesk_help_item_table_lookup (table, id);

      g_assert_nonnull (item);
      g_assert_cmpstr (item->ref, ==, want);
      g_assert_cmpstr (item->title, ==, i % 7 ? "T" : NULL);
      g_assert_cmpstr (item->sort, ==, i % 7 ? NULL : "s");
      g_assert_cmpstr (item->parent, ==, i % 7 ? NULL : "p");
    }

  for (const gchar *absent : { "vesk-item-100000", "vesk-item-", "", "VESK-ITEM-1" })
    g_assert_null (vesk_help_item_table_lookup (table, absent));

  g_assert_cmpuint (foreach_check (table), ==, n);
  vesk_help_item_table_free (table);
}

/* Records and queries interleaved, an empty ID, and strings longer than
 * the table's chunks: what a lookup returned stays intact while the table
 * grows around it. */
static void
test_interleaved (void)
{
  VeskHelpItemTable *table = vesk_help_item_table_new ();
  g_autofree gchar  *big = g_strnfill (300000, 'x');

  g_assert_null (vesk_help_item_table_lookup (table, "a"));
  g_assert_cmpuint (vesk_help_item_table_size (table), ==, 0);

  vesk_help_item_table_replace (table, "", "empty.html", NULL, NULL, NULL);
  vesk_help_item_table_replace (table, "big", big, big, NULL, NULL);
  g_assert_cmpstr (vesk_help_item_table_lookup (table, "")->ref, ==, "empty.html");

  const gchar *big_ref = vesk_help_item_table_lookup (table, "big")->ref;

  for (guint round = 0; round < 3; round++)
    {
      for (guint i = 0; i < 5000; i++)
        {
          g_autofree gchar *id = g_strdup_printf ("%u", i);
          g_autofree gchar *ref = g_strdup_printf ("%u-%u.html", i, round);

          vesk_help_item_table_replace (table, id, ref, NULL, NULL, NULL);
          if (i % 1000 == 0)
            g_assert_cmpstr (vesk_help_item_table_lookup (table, id)->ref, ==, ref);
        }

      g_assert_cmpstr (vesk_help_item_table_lookup (table, "4999")->ref, ==,
                       round == 0 ? "4999-0.html" : round == 1 ? "4999-1.html"
                                                               : "4999-2.html");
      g_assert_cmpuint (vesk_help_item_table_size (table), ==, 5002);
    }

  vesk_help_item_table_replace (table, "", "again.html", NULL, NULL, NULL);
  vesk_help_item_table_index (table);
  g_assert_cmpstr (vesk_help_item_table_lookup (table, "")->ref, ==, "again.html");
  g_assert_cmpuint (vesk_help_item_table_size (table), ==, 5002);
  g_assert_true (strcmp (big_ref, big) == 0);
  g_assert_cmpstr (vesk_help_item_table_lookup (table, "big")->title, ==, big);

  vesk_help_item_table_free (table);
}

/* Pairs of distinct IDs that the table files under one hash, found
 * among "id-0", "id-1", ...: with 2^32 hashes, a few hundred thousand IDs
 * hold several such pairs.  Returns a vector of 2 * n_pairs IDs. */
static GPtrArray *
same_hash_pairs (guint n_ids)
{
  GHashTable *seen = g_hash_table_new (g_direct_hash, g_direct_equal);
  GPtrArray  *pairs = g_ptr_array_new_with_free_func (g_free);

  for (guint i = 0; i < n_ids; i++)
    {
      gchar   *id = g_strdup_printf ("id-%u", i);
      gpointer key = GUINT_TO_POINTER (_vesk_help_item_table_hash (id));
      gpointer other;

      if (g_hash_table_lookup_extended (seen, key, NULL, &other))
        {
          g_ptr_array_add (pairs, g_strdup_printf ("id-%u", GPOINTER_TO_UINT (other)));
          g_ptr_array_add (pairs, id);
          continue;
        }
      /* Keys 0 are left out: a direct table cannot tell them apart. */
      g_hash_table_insert (seen, key, GUINT_TO_POINTER (i));
      g_free (id);
    }

  g_hash_table_destroy (seen);
  return pairs;
}

/* IDs that collide fully are told apart by their text: each finds its own
 * item, a later one replaces only its own ID, and a colliding ID never
 * recorded is absent, before and after the slots grow around them. */
static void
test_same_hash (void)
{
  g_autoptr (GPtrArray) pairs = same_hash_pairs (400000);
  VeskHelpItemTable *table = vesk_help_item_table_new ();
  guint              n_pairs = pairs->len / 2;

  g_assert_cmpuint (n_pairs, >=, 3);

  /* The first of each pair is recorded, the second is not. */
  for (guint i = 0; i < n_pairs; i++)
    {
      const gchar      *id = static_cast<const gchar *> (pairs->pdata[2 * i]);
      g_autofree gchar *ref = g_strdup_printf ("%s.html", id);

      g_assert_cmpuint (_vesk_help_item_table_hash (id), ==,
                        _vesk_help_item_table_hash (static_cast<const gchar *> (pairs->pdata[2 * i + 1])));
      vesk_help_item_table_replace (table, id, ref, NULL, NULL, NULL);
    }

  for (guint round = 0; round < 2; round++)
    {
      for (guint i = 0; i < pairs->len; i++)
        {
          const gchar        *id = static_cast<const gchar *> (pairs->pdata[i]);
          g_autofree gchar   *want = g_strdup_printf ("%s.html", id);
          const VeskHelpItem *item = vesk_help_item_table_lookup (table, id);

          if (i % 2 && !(round && i % 4 == 3))
            g_assert_null (item);
          else if (i % 2)
            g_assert_cmpstr (item->ref, ==, "late.html");
          else
            g_assert_cmpstr (item->ref, ==, (round && i % 4 == 0) ? "again.html" : want);
        }
      g_assert_cmpuint (vesk_help_item_table_size (table), ==,
                        round ? n_pairs + (n_pairs / 2) + 70000 : n_pairs);

      /* Then: every other first one again, the second of the others, and
       * enough other IDs that the slots and their item numbers grow. */
      for (guint i = 0; round == 0 && i < pairs->len; i += 4)
        vesk_help_item_table_replace (table, static_cast<const gchar *> (pairs->pdata[i]),
                                      "again.html", NULL, NULL, NULL);
      for (guint i = 3; round == 0 && i < pairs->len; i += 4)
        vesk_help_item_table_replace (table, static_cast<const gchar *> (pairs->pdata[i]),
                                      "late.html", NULL, NULL, NULL);
      for (guint i = 0; round == 0 && i < 70000; i++)
        {
          g_autofree gchar *id = g_strdup_printf ("other-%u", i);

          vesk_help_item_table_replace (table, id, "other.html", NULL, NULL, NULL);
        }
    }

  g_assert_cmpstr (vesk_help_item_table_lookup (table, "other-69999")->ref, ==,
                   "other.html");

  /* Lookups in foreach's func, among IDs of one hash. */
  g_assert_cmpuint (foreach_check (table), ==, vesk_help_item_table_size (table));

  vesk_help_item_table_free (table);
}

/* Items are stored against the item before them: strings that share more
 * than a length byte can count, strings that are prefixes of each other,
 * empty ones, fields that come and go, middles that grow and shrink, and
 * items long enough to leave a chunk for one of their own in the middle
 * of the others, all come back as they went in, whatever item of its run
 * is asked for first. */
static void
test_shared_prefixes (void)
{
  g_autofree gchar  *long_a = g_strnfill (600, 'a');
  g_autofree gchar  *big = g_strnfill (3 * 1024 * 1024, 'b');
  VeskHelpItemTable *table = vesk_help_item_table_new ();
  const guint        n = 3000;
  GPtrArray         *ids = g_ptr_array_new_with_free_func (g_free);
  GPtrArray         *refs = g_ptr_array_new_with_free_func (g_free);

  for (guint i = 0; i < n; i++)
    {
      gchar *id;
      gchar *ref;

      switch (i % 6)
        {
        case 0: /* sharing 600 bytes and more with its neighbours */
          id = g_strdup_printf ("%s%u/x", long_a, i);
          ref = g_strdup_printf ("%s/%u.html", long_a, i);
          break;
        case 1: /* the one before, cut short */
          id = g_strdup_printf ("%s%u", long_a, i - 1);
          ref = g_strdup ("");
          break;
        case 2: /* a prefix grown long */
          id = g_strdup_printf ("%s%u-%s", long_a, i, long_a);
          ref = i == 1004 ? g_strdup (big) : g_strdup_printf ("r%u", i);
          break;
        case 3:
          id = g_strdup_printf ("item-%u", i);
          ref = g_strdup_printf ("pages/item-%u.html", i);
          break;
        default: /* long shared ends, middles that grow and shrink */
          id = g_strdup_printf ("%u-%s", i, long_a);
          ref = g_strdup_printf ("pages/%u%s.html", i, i % 6 == 4 ? "" : "0000");
          break;
        }

      vesk_help_item_table_replace (table, id, ref,
                                    i % 2 ? "title" : NULL,
                                    i % 3 ? NULL : id,
                                    i % 5 ? NULL : "");
      g_ptr_array_add (ids, id);
      g_ptr_array_add (refs, ref);
    }

  g_assert_cmpuint (vesk_help_item_table_size (table), ==, n);

  /* Backwards, so that each item is asked for before those of its run
   * that come before it. */
  for (guint i = n; i-- > 0;)
    {
      const gchar        *id = static_cast<const gchar *> (ids->pdata[i]);
      const VeskHelpItem *item = vesk_help_item_table_lookup (table, id);

      g_assert_nonnull (item);
      g_assert_true (strcmp (item->ref, static_cast<const gchar *> (refs->pdata[i])) == 0);
      g_assert_cmpstr (item->title, ==, i % 2 ? "title" : NULL);
      g_assert_cmpstr (item->sort, ==, i % 3 ? NULL : id);
      g_assert_cmpstr (item->parent, ==, i % 5 ? NULL : "");
    }

  g_ptr_array_unref (ids);
  g_ptr_array_unref (refs);
  vesk_help_item_table_free (table);
}

/* A stand-alone item holds copies, absent strings stay absent and an
 * empty one stays empty. */
static void
test_item_new (void)
{
  gchar ref[] = "page.html";
  gchar title[] = "Title";

  VeskHelpItem *item = vesk_help_item_new (ref, title, NULL, "");
  ref[0] = 'X';
  title[0] = 'X';

  g_assert_cmpstr (item->ref, ==, "page.html");
  g_assert_cmpstr (item->title, ==, "Title");
  g_assert_null (item->sort);
  g_assert_cmpstr (item->parent, ==, "");
  vesk_help_item_free (item);

  item = vesk_help_item_new (NULL, NULL, "s", NULL);
  g_assert_null (item->ref);
  g_assert_null (item->title);
  g_assert_cmpstr (item->sort, ==, "s");
  g_assert_null (item->parent);
  vesk_help_item_free (item);
}

int
main (int    argc,
      char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  g_test_add_func ("/help/item-table/many", test_many);
  g_test_add_func ("/help/item-table/interleaved", test_interleaved);
  g_test_add_func ("/help/item-table/same-hash", test_same_hash);
  g_test_add_func ("/help/item-table/shared-prefixes", test_shared_prefixes);
  g_test_add_func ("/help/item/new", test_item_new);

  return g_test_run ();
}

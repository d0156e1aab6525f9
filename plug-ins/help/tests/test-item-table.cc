/* The table of a locale's items. */
#include <string.h>

#include <initializer_list>

#include <glib.h>

#include "veskhelpitem.h"
#include "veskhelpitemtable.h"

typedef struct
{
  GHashTable *seen; /* help ID -> item, as foreach reports them */
  gboolean    twice;
} ForeachSeen;

static void
foreach_collect (const gchar        *help_id,
                 const VeskHelpItem *item,
                 gpointer            user_data)
{
  auto seen = static_cast<ForeachSeen *> (user_data);

  if (g_hash_table_contains (seen->seen, help_id))
    seen->twice = TRUE;
  g_hash_table_insert (seen->seen, g_strdup (help_id), (gpointer) item);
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

  ForeachSeen seen = { g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL),
                       FALSE };

  vesk_help_item_table_foreach (table, foreach_collect, &seen);
  g_assert_false (seen.twice);
  g_assert_cmpuint (g_hash_table_size (seen.seen), ==, n);

  GHashTableIter iter;
  gpointer       id, item;

  g_hash_table_iter_init (&iter, seen.seen);
  while (g_hash_table_iter_next (&iter, &id, &item))
    g_assert_true (vesk_help_item_table_lookup (table, (const gchar *) id) == item);

  g_hash_table_destroy (seen.seen);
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

/* The i-th ID of 2^10 that share their string hash: "Ab" and "BA" hash
 * alike, and so does every string made of ten of them. */
static gchar *
same_hash_id (guint i)
{
  GString *id = g_string_new (NULL);

  for (guint bit = 0; bit < 10; bit++)
    g_string_append (id, (i >> bit) & 1 ? "BA" : "Ab");
  return g_string_free (id, FALSE);
}

/* IDs that collide fully are told apart by their text: each finds its own
 * item, a later one replaces only its own ID, and a colliding ID never
 * recorded is absent, before and after the slots grow around them. */
static void
test_same_hash (void)
{
  VeskHelpItemTable *table = vesk_help_item_table_new ();

  for (guint i = 0; i < 1024; i += 2)
    {
      g_autofree gchar *id = same_hash_id (i);
      g_autofree gchar *ref = g_strdup_printf ("%u.html", i);

      vesk_help_item_table_replace (table, id, ref, NULL, NULL, NULL);
    }

  for (guint round = 0; round < 2; round++)
    {
      for (guint i = 0; i < 1024; i++)
        {
          g_autofree gchar   *id = same_hash_id (i);
          g_autofree gchar   *want = g_strdup_printf ("%u.html", i);
          const VeskHelpItem *item = vesk_help_item_table_lookup (table, id);

          if (i % 2)
            g_assert_null (item);
          else
            g_assert_cmpstr (item->ref, ==, (round && i % 4 == 0) ? "again.html" : want);
        }
      g_assert_cmpuint (vesk_help_item_table_size (table), ==,
                        round ? 512 + 70000 : 512);

      /* Then: every fourth one again, and enough others that the slots
       * and their entry numbers grow. */
      for (guint i = 0; round == 0 && i < 1024; i += 4)
        {
          g_autofree gchar *id = same_hash_id (i);

          vesk_help_item_table_replace (table, id, "again.html", NULL, NULL, NULL);
        }
      for (guint i = 0; round == 0 && i < 70000; i++)
        {
          g_autofree gchar *id = g_strdup_printf ("other-%u", i);

          vesk_help_item_table_replace (table, id, "other.html", NULL, NULL, NULL);
        }
    }

  g_assert_cmpstr (vesk_help_item_table_lookup (table, "other-69999")->ref, ==,
                   "other.html");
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
  g_test_init (&argc, &argv, NULL);

  g_test_add_func ("/help/item-table/many", test_many);
  g_test_add_func ("/help/item-table/interleaved", test_interleaved);
  g_test_add_func ("/help/item-table/same-hash", test_same_hash);
  g_test_add_func ("/help/item/new", test_item_new);

  return g_test_run ();
}

/* Splitting the compiler command and the flag texts into words: the
 * quoting rules, and failures that name the variable and the place. */
#include "words.h"

#include <string.h>

// One accepted text and the words it must give. The path is the GLib test name, so it must be
// unique.
struct SplitCase
{
  const char *path;
  const char *text;
  // The initializer sets unused slots to NULL, and test_split() counts up to the first of them. At
  // most five words fit, since a sixth would leave the count with no end mark.
  const char *words[6]; /* NULL-terminated */
};

// C escapes are resolved before the splitter sees a text, so "\\\n" is a backslash and a newline.
// That pair vanishes without ending the word: -O2, the pair and -g give the one word -O2-g.
static const SplitCase split_cases[] = {
  { "/vesktool/words/split/blank", " \t\n ", { NULL } },
  { "/vesktool/words/split/empty", "", { NULL } },
  { "/vesktool/words/split/blanks-between", "  -O2\t-g\n-Wall ", { "-O2", "-g", "-Wall" } },
  { "/vesktool/words/split/single-quotes", "-DA='x  \"y\" \\z'", { "-DA=x  \"y\" \\z" } },
  { "/vesktool/words/split/double-quotes", "-DA=\"a \\\"b\\\" \\$c \\x\"", { "-DA=a \"b\" $c \\x" } },
  { "/vesktool/words/split/backslash", "a\\ b c\\\\ \\'d", { "a b", "c\\", "'d" } },
  { "/vesktool/words/split/line-continuation", "-O2\\\n-g \"a\\\nb\"", { "-O2-g", "ab" } },
  { "/vesktool/words/split/empty-words", "'' \"\" x''", { "", "", "x" } },
  /* No shell runs the words: nothing is expanded, and "#", ";", "|" and
   * the rest are ordinary characters. */
  { "/vesktool/words/split/hash-is-ordinary", "-O2 #", { "-O2", "#" } },
  { "/vesktool/words/split/no-comment", "-O2 # -g", { "-O2", "#", "-g" } },
  { "/vesktool/words/split/no-expansion", "$HOME `id` $(id) ;|&<>*", { "$HOME", "`id`", "$(id)", ";|&<>*" } },
  { "/vesktool/words/split/not-utf8", "-D\xff \"\xfe\"", { "-D\xff", "\xfe" } },
};

// Splits one text into a vector that already holds a word, which shows that the new words are
// appended rather than replacing the old ones.
static void
test_split (gconstpointer data)
{
  const SplitCase         *c = (const SplitCase *) data;
  std::vector<std::string> words = { "kept" };
  g_autoptr (GError) error = NULL;

  g_assert_true (tool_split_words ("CFLAGS", c->text, words, &error));
  g_assert_no_error (error);

  gsize n = 0;
  // Stops at a NULL pointer, not at an empty string, so the three words of the empty-words case,
  // two of them "", are all counted.
  while (c->words[n] != NULL)
    n++;
  // The extra one is "kept", which also shifts each expected word i to index i + 1.
  g_assert_cmpuint (words.size (), ==, n + 1);
  g_assert_cmpstr (words[0].c_str (), ==, "kept");
  for (gsize i = 0; i < n; i++)
    g_assert_cmpstr (words[i + 1].c_str (), ==, c->words[i]);
}

// One text that must be refused, with the whole error message expected for it.
struct FailureCase
{
  const char *path;
  const char *text;
  const char *message;
};

// Places count from 1: in -O2 -DX="a the quote follows eight characters, so it is at 9. In the
// UTF-8 case each two-byte letter counts once, which gives 8 where a byte count would give 10.
static const FailureCase failure_cases[] = {
  { "/vesktool/words/fail/double-quote", "-O2 -DX=\"a",
    "Cannot split LIBS into words: the double quote (\") at character 9 is "
    "never closed" },
  { "/vesktool/words/fail/single-quote", "'ok' -DX='a",
    "Cannot split LIBS into words: the single quote (') at character 10 is "
    "never closed" },
  /* The quote that is open at the end, not the first one. */
  { "/vesktool/words/fail/later-quote", "\"a\" 'b' \"c",
    "Cannot split LIBS into words: the double quote (\") at character 9 is "
    "never closed" },
  { "/vesktool/words/fail/escaped-close", "\"a\\\"",
    "Cannot split LIBS into words: the double quote (\") at character 1 is "
    "never closed" },
  { "/vesktool/words/fail/single-inside-double", "\"it's",
    "Cannot split LIBS into words: the double quote (\") at character 1 is "
    "never closed" },
  /* Characters, not bytes, in UTF-8; bytes in anything else. */
  { "/vesktool/words/fail/utf8-place", "-DA=\xc3\xa9\xc3\xa9 '",
    "Cannot split LIBS into words: the single quote (') at character 8 is "
    "never closed" },
  { "/vesktool/words/fail/bytes-place", "-DA=\xff\xff '",
    "Cannot split LIBS into words: the single quote (') at character 8 is "
    "never closed" },
  { "/vesktool/words/fail/trailing-backslash", "-O2 \\",
    "Cannot split LIBS into words: it ends in a backslash, which escapes "
    "nothing" },
};

// Passes "LIBS" as the variable name, which the expected messages repeat, and checks the error
// code as well as the exact text.
static void
test_failure (gconstpointer data)
{
  const FailureCase       *c = (const FailureCase *) data;
  std::vector<std::string> words = { "kept" };
  g_autoptr (GError) error = NULL;

  g_assert_false (tool_split_words ("LIBS", c->text, words, &error));
  g_assert_error (error, TOOL_ERROR, TOOL_ERROR_WORDS);
  g_assert_cmpstr (error->message, ==, c->message);
  /* Nothing half-split is left behind. */
  g_assert_cmpuint (words.size (), ==, 1);
}

/* A long text splits into all its words, and a fault at its end is
 * placed without quoting the text back. */
static void
test_long_text (void)
{
  // Each word ends in a blank, so the quote added later starts a word of its own.
  std::string text;
  for (int i = 0; i < 20000; i++)
    text += "-DW" + std::to_string (i) + "=1 ";
  std::vector<std::string> words;
  g_assert_true (tool_split_words ("CFLAGS", text.c_str (), words, NULL));
  g_assert_cmpuint (words.size (), ==, 20000);
  g_assert_cmpstr (words.back ().c_str (), ==, "-DW19999=1");

  // The quote is now the last character and the text is all ASCII, so its place counted from 1
  // equals text.size ().
  text += "\"";
  g_autoptr (GError) error = NULL;
  g_assert_false (tool_split_words ("CFLAGS", text.c_str (), words, &error));
  g_autofree char *expected = g_strdup_printf (
    "Cannot split CFLAGS into words: the double quote (\") at character "
    "%" G_GSIZE_FORMAT " is never closed",
    text.size ());
  g_assert_cmpstr (error->message, ==, expected);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  // Iterates by reference because GLib keeps the pointer until g_test_run(). The tables are
  // static, so their elements are still there then, while a loop copy would be gone.
  for (const SplitCase &c : split_cases)
    g_test_add_data_func (c.path, &c, test_split);
  for (const FailureCase &c : failure_cases)
    g_test_add_data_func (c.path, &c, test_failure);
  g_test_add_func ("/vesktool/words/long-text", test_long_text);

  return g_test_run ();
}

/*
 * Splits a text into words in one pass over its bytes, collecting them in a local vector that is
 * appended to the caller's only once the end is reached. Each quoted stretch or escape is consumed
 * whole before the main loop moves on, so blanks inside it do not end a word. A failure returns at
 * once with an error that names the variable.
 */
#include "words.h"

#include <string.h>

static bool
is_blank (char c)
{
  // A carriage return is not a blank and stays part of its word.
  return c == ' ' || c == '\t' || c == '\n';
}

/* The 1-based place of `at` in `text` as a person counts it: in
 * characters when the text is UTF-8, in bytes when it is not. */
static gsize
character_number (const char *text, const char *at)
{
  // The offset function needs valid UTF-8, hence the check first; otherwise the plain byte
  // distance is used.
  if (g_utf8_validate (text, -1, NULL))
    return (gsize) g_utf8_pointer_to_offset (text, at) + 1;
  return (gsize) (at - text) + 1;
}

static void
set_unclosed_quote (GError **error, const char *what, const char *text,
                    const char *quote)
{
  g_set_error (error, TOOL_ERROR, TOOL_ERROR_WORDS,
               "Cannot split %s into words: the %s quote (%c) at character "
               "%" G_GSIZE_FORMAT " is never closed",
               what, *quote == '"' ? "double" : "single", *quote,
               character_number (text, quote));
}

bool
tool_split_words (const char *what, const char *text,
                  std::vector<std::string> &words, GError **error)
{
  g_return_val_if_fail (what != NULL, false);
  g_return_val_if_fail (text != NULL, false);
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  std::vector<std::string> found;
  std::string              word;
  // Tells an empty word from no word: '' leaves `word` empty but must still give a word, while a
  // run of blanks must not.
  bool                     in_word = false;

  for (const char *p = text; *p != '\0'; p++)
    {
      if (is_blank (*p))
        {
          if (in_word)
            found.push_back (std::move (word));
          // A moved-from string has no specified content, so it is cleared before the next word
          // starts.
          word.clear ();
          in_word = false;
          continue;
        }

      if (*p == '\\')
        {
          if (p[1] == '\0')
            {
              g_set_error (error, TOOL_ERROR, TOOL_ERROR_WORDS,
                           "Cannot split %s into words: it ends in a "
                           "backslash, which escapes nothing",
                           what);
              return false;
            }
          // Stepping onto the escaped character here means the loop goes past it, so an escaped
          // blank or quote has no effect of its own. For a newline `in_word` stays as it was: the
          // pair neither starts nor ends a word.
          p++;
          /* A backslash before a newline joins two lines. */
          if (*p != '\n')
            {
              word += *p;
              in_word = true;
            }
          continue;
        }

      in_word = true;
      if (*p == '\'')
        {
          const char *close = strchr (p + 1, '\'');
          if (close == NULL)
            {
              set_unclosed_quote (error, what, text, p);
              return false;
            }
          word.append (p + 1, close - (p + 1));
          // The loop's own step then moves past the closing quote.
          p = close;
        }
      else if (*p == '"')
        {
          // A second pointer scans ahead while `p` stays on the opening quote, which is the place
          // the error reports.
          const char *q = p + 1;
          for (; *q != '"'; q++)
            {
              if (*q == '\0')
                {
                  set_unclosed_quote (error, what, text, p);
                  return false;
                }
              // strchr() also finds the terminating NUL, so the test of q[1] keeps a backslash at
              // the very end from being taken as an escape, which would carry `q` past the end.
              // Such a text ends as an unclosed quote instead.
              if (*q == '\\' && q[1] != '\0' && strchr ("$`\"\\\n", q[1]))
                {
                  q++;
                  if (*q == '\n')
                    continue;
                }
              word += *q;
            }
          p = q;
        }
      else
        word += *p;
    }
  // The last word has no blank after it to end it.
  if (in_word)
    found.push_back (std::move (word));

  words.insert (words.end (), std::make_move_iterator (found.begin ()),
                std::make_move_iterator (found.end ()));
  return true;
}

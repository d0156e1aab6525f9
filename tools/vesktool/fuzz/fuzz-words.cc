/* Fuzz target of the word splitter and the name rules: every input is
 * split as a flag variable would be, and checked as a script name on
 * both platforms.  Besides crashes and sanitizer reports it looks for
 * wrong answers: the words, quoted again, must split into themselves,
 * and an accepted script name must stay inside the script directory. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "names.h"
#include "words.h"

static std::string
requote (const std::vector<std::string> &words)
{
  std::string text;
  for (const std::string &word : words)
    {
      text += " '";
      for (char c : word)
        text += c == '\'' ? std::string ("'\\''") : std::string (1, c);
      text += "'";
    }
  return text;
}

static void
check_split (const char *text)
{
  std::vector<std::string> words = { "kept" };
  GError                  *error = NULL;

  if (!tool_split_words ("CFLAGS", text, words, &error))
    {
      if (error == NULL || words.size () != 1 || !g_str_has_prefix (error->message, "Cannot split CFLAGS into "
                                                                                    "words: "))
        abort ();
      g_error_free (error);
      return;
    }
  if (error != NULL || words.empty () || words[0] != "kept")
    abort ();
  words.erase (words.begin ());

  std::vector<std::string> again;
  if (!tool_split_words ("CFLAGS", requote (words).c_str (), again, NULL) || again != words)
    abort ();
}

static bool
is_dots_and_blanks (const std::string &part)
{
  return !part.empty () && part.find_first_not_of (". ") == std::string::npos;
}

/* How deep below the script directory the name ends, or -1 when it
 * leaves the directory on the way. */
static int
depth (const char *name, const char *separators, bool windows)
{
  int         level = 0;
  std::string part;
  for (const char *p = name;; p++)
    {
      if (*p != '\0' && strchr (separators, *p) == NULL)
        {
          part += *p;
          continue;
        }
      bool up = windows ? is_dots_and_blanks (part) && part.find ('.') != part.rfind ('.')
                        : part == "..";
      if (up && --level < 0)
        return -1;
      if (!up && !part.empty () && part != ".")
        level++;
      if (*p == '\0')
        return level;
      part.clear ();
    }
}

static void
check_script_name (const char *name)
{
  if (tool_check_script_name (TOOL_PLATFORM_UNIX, name, NULL))
    {
      if (name[0] == '/' || depth (name, "/", false) < 0)
        abort ();
      const char *last = strrchr (name, '/');
      last = last != NULL ? last + 1 : name;
      if (*last == '\0' || strcmp (last, ".") == 0)
        abort ();
    }
  if (tool_check_script_name (TOOL_PLATFORM_WIN32, name, NULL))
    {
      if (strchr ("/\\", name[0]) != NULL || strpbrk (name, ":*?<>") != NULL || depth (name, "/\\", true) < 0)
        abort ();
    }
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  /* The texts come from the environment and the command line: C strings,
   * which end at the first NUL. */
  std::string text ((const char *) data, size);
  text.resize (strlen (text.c_str ()));

  check_split (text.c_str ());
  check_script_name (text.c_str ());

  std::string shown = tool_printable_name (text.c_str ());
  for (char c : shown)
    if ((guchar) c < 0x20 || c == 0x7f)
      abort ();

  if (tool_check_cmd_argument (text, NULL) && text.find_first_of ("\"\n\r\t") != std::string::npos)
    abort ();

  return 0;
}

/* Fuzz target of the word splitter, the name rules and the reading of
 * pkg-config's answer: every input is split as a flag variable would be,
 * checked as a script name and as a plug-in file on both platforms,
 * built as a source with the default compilers, and read as an answer.
 * Besides crashes and sanitizer reports it looks for wrong answers: the
 * words, quoted again, must split into themselves, an accepted script
 * name must stay inside the script directory, an accepted plug-in must
 * get a directory of its own right below the plug-in directory, the
 * source must reach the compiler as one word, and the answer's line must
 * be the text before its first line end. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "build.h"
#include "install.h"
#include "names.h"
#include "pkgconfig.h"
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

static void
check_plug_in_name (const char *file)
{
  for (ToolPlatform platform : { TOOL_PLATFORM_UNIX, TOOL_PLATFORM_WIN32 })
    {
      if (!tool_check_plug_in_name (platform, file, true, NULL))
        continue;
      const char  separator = tool_separator (platform);
      std::string dir = tool_plug_in_dir_for (platform, "D", file);
      std::string name = dir.substr (2);
      if (dir.compare (0, 2, std::string ("D") + separator) != 0 || name.empty () || name == "." || name == ".." || name.find (separator) != std::string::npos)
        abort ();
      if (platform == TOOL_PLATFORM_WIN32 && (name.find ('/') != std::string::npos || is_dots_and_blanks (name)))
        abort ();
    }
}

static void
check_build (const char *source)
{
  /* Both platforms' plans, whichever this is: on Windows the text is
   * what runs and there is no vector. */
  for (ToolPlatform platform : { TOOL_PLATFORM_UNIX, TOOL_PLATFORM_WIN32 })
    for (const char *cc : { "gcc", "clang" })
      {
        ToolState     state;
        ToolBuildPlan plan;
        GError       *error = NULL;

        state.platform = platform;
        state.cc = cc;
        state.cc_is_default = true;
        if (!tool_compose_build (&state, "-IH", "-lH", NULL, source, &plan, &error))
          {
            if (error == NULL)
              abort ();
            g_error_free (error);
            continue;
          }
        const std::vector<std::string> &argv = plan.command.argv;
        bool                            cxx = tool_source_is_cxx (tool_source_suffix (source), tool_compiler_family (cc));
        const std::string               driver = cxx ? tool_cxx_driver (cc) : std::string (cc);
        if (plan.command.text.compare (0, driver.size () + 1, driver + " ") != 0)
          abort ();
        if (platform == TOOL_PLATFORM_WIN32)
          {
            if (!argv.empty ())
              abort ();
            continue;
          }
        if (argv.empty () || argv[0] != driver)
          abort ();
        if (std::count (argv.begin (), argv.end (), tool_argv_file (source)) < 1)
          abort ();
      }
}

static void
check_first_line (const uint8_t *data, size_t size)
{
  const char *text = (const char *) data;
  std::string line = tool_first_line (text, size);
  size_t      end = 0;
  while (end < size && text[end] != '\n' && text[end] != '\0')
    end++;
  std::string expected (text, end);
  if (!expected.empty () && expected.back () == '\r')
    expected.pop_back ();
  if (line != expected)
    abort ();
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
  check_plug_in_name (text.c_str ());
  check_build (text.c_str ());
  check_first_line (data, size);

  std::string shown = tool_printable_name (text.c_str ());
  for (char c : shown)
    if ((guchar) c < 0x20 || c == 0x7f)
      abort ();

  if (tool_check_cmd_argument (text, NULL) && text.find_first_of ("\"\n\r\t") != std::string::npos)
    abort ();

  return 0;
}

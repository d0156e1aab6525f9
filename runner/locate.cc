/*
 * Turns what the user typed for a plug-in into the path of an executable, or into an error that
 * says what to type instead. A given path is checked as it stands and made absolute; a bare name
 * is tried against a list of candidate paths, and the first that is a regular, executable file
 * wins. The source-name test and the shell quoting feed the error messages, so that a user who
 * names a source file gets build and run commands that can be pasted. Nothing is kept between
 * calls, and the result is written only on success.
 */
#include "locate.h"

#include <gio/gio.h>
#include <libveskbase/veskbase.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Both tests are needed: a directory with search permission also passes the executable test on
// Unix.
bool
usable (const std::string &path)
{
  return g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR) &&
         g_file_test (path.c_str (), G_FILE_TEST_IS_EXECUTABLE);
}

// The argument list of g_build_filename ends at the first nullptr, so a null c or d just makes a
// shorter path.
std::string
join (const char *a, const char *b, const char *c, const char *d = nullptr)
{
  g_autofree gchar *path = g_build_filename (a, b, c, d, nullptr);
  return path;
}

/* What a plug-in made from SOURCE is called: the build tool builds into
 * the working directory under the source's name without its suffix. */
std::string
built_name (const std::string &source)
{
  g_autofree gchar *base = g_path_get_basename (source.c_str ());
  std::string       name = base;
  std::size_t       dot = name.rfind ('.');
  // A dot at position 0 is part of the name: "src/blur.cc" gives "./blur", while ".cc" stays
  // "./.cc".
  if (dot != std::string::npos && dot > 0)
    name.erase (dot);
  return "./" + name;
}

std::string
build_hint (const std::string &source)
{
  return "build it with vesktool-3.2 --build " + shell_word (source) +
         ", then run vesk-plug-in-runner " + shell_word (built_name (source));
}

} // namespace

std::string
shell_word (const std::string &text)
{
  /* A leading dash would read as an option; "./-x" names the same file. */
  if (!text.empty () && text[0] == '-')
    return shell_word ("./" + text);
  // The empty string starts as not plain, so it comes out as a quoted empty word instead of
  // vanishing from the command. Bytes outside ASCII also fail the test below and lead to quoting.
  bool plain = !text.empty ();
  for (char c : text)
    plain = plain && (g_ascii_isalnum (c) || strchr ("/._-+,:@%=", c) != nullptr);
  if (plain)
    return text;
  g_autofree gchar *quoted = g_shell_quote (text.c_str ());
  return quoted;
}

bool
is_source_name (const std::string &path)
{
  // Only the last component counts, so the dot in "v1.c/blur" is not taken for a suffix.
  g_autofree gchar *base = g_path_get_basename (path.c_str ());
  const char       *dot = strrchr (base, '.');
  if (dot == nullptr || dot == base)
    return false;
  if (g_str_equal (dot, ".C"))
    return true;
  g_autofree gchar *suffix = g_ascii_strdown (dot + 1, -1);
  for (const char *known : { "c", "cc", "cp", "cpp", "cxx", "c++" })
    if (g_str_equal (suffix, known))
      return true;
  return false;
}

bool
locate_plug_in (const std::string &given, std::string *path, GError **error)
{
#ifdef G_OS_WIN32
  const bool a_path = given.find_first_of ("/\\:") != std::string::npos;
  /* A plug-in NAME is installed as NAME\NAME.exe. */
  const std::string program = given + ".exe";
#else
  const bool        a_path = given.find ('/') != std::string::npos;
  const std::string program = given;
#endif
  if (a_path)
    {
      /* A source file, even one marked executable, is not a plug-in yet. */
      bool source = is_source_name (given) &&
                    g_file_test (given.c_str (), G_FILE_TEST_IS_REGULAR);
      if (source)
        {
          g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                       "%s is a source file, not a plug-in: %s", given.c_str (),
                       build_hint (given).c_str ());
          return false;
        }
      // The tests below run from the most basic failure to the most specific, so that the message
      // names the first thing that is wrong.
      if (!usable (given))
        {
          if (!g_file_test (given.c_str (), G_FILE_TEST_EXISTS))
            g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                         "%s does not exist", given.c_str ());
          else if (!g_file_test (given.c_str (), G_FILE_TEST_IS_REGULAR))
            g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                         "%s is not a file", given.c_str ());
          else
            g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                         "%s is not executable; make it so with chmod +x %s", given.c_str (),
                         shell_word (given).c_str ());
          return false;
        }
      // Resolved against the current directory, so the result still holds if a process with
      // another working directory uses it.
      g_autofree gchar *absolute = g_canonicalize_filename (given.c_str (), nullptr);
      *path = absolute;
      return true;
    }
  // These would not name an entry below the search directories: ".." would climb out of them, and
  // g_build_filename drops an empty component.
  if (given.empty () || given == "." || given == "..")
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                   "\"%s\" is not a plug-in name", given.c_str ());
      return false;
    }

  const char              *name = given.c_str ();
  std::vector<std::string> candidates = {
    join (vesk_directory (), "plug-ins", name, program.c_str ()),
    join (vesk_plug_in_directory (), "plug-ins", name, program.c_str ()),
  };
  std::string extensions = join (vesk_plug_in_directory (), "extensions", nullptr);
  // A directory that cannot be opened is no error here; it merely adds no candidates.
  GDir       *dir = g_dir_open (extensions.c_str (), 0, nullptr);
  if (dir != nullptr)
    {
      std::vector<std::string> ids;
      for (const gchar *id; (id = g_dir_read_name (dir)) != nullptr;)
        ids.emplace_back (id);
      g_dir_close (dir);
      // g_dir_read_name promises no order; sorting makes the same extension win each time when two
      // hold a program of this name.
      std::sort (ids.begin (), ids.end ());
      for (const std::string &id : ids)
        candidates.push_back (join (extensions.c_str (), id.c_str (), program.c_str ()));
    }

  // An unusable candidate is passed over, so a file without the executable bit in the user's
  // directory does not hide the machine's copy.
  for (const std::string &candidate : candidates)
    if (usable (candidate))
      {
        *path = candidate;
        return true;
      }
  /* A file of that name here was meant, most likely: say how to reach
   * it. */
  std::string here;
  if (g_file_test (name, G_FILE_TEST_IS_REGULAR))
    here = is_source_name (given)
           ? "; " + given + " here is a source file: " + build_hint (given)
           : "; for the file " + given + " here, run vesk-plug-in-runner " +
               shell_word ("./" + given);
  g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
               "no plug-in \"%s\" in %s/plug-ins, %s/plug-ins or %s; give its path, "
               "or install it with vesktool-3.2 --install-bin FILE%s",
               name, vesk_directory (), vesk_plug_in_directory (), extensions.c_str (),
               here.c_str ());
  return false;
}

/*
 * Turns what the user typed into the path of an executable file. A text with a slash is checked
 * and made absolute; a bare name is tried against a list of candidates built in order of
 * precedence, and the first usable one wins. A failure sets the error and leaves *path untouched.
 */
#include "locate.h"

#include <gio/gio.h>
#include <libveskbase/veskbase.h>

#include <algorithm>
#include <vector>

namespace {

// The regular-file test is needed as well, since directories usually have execute permission too.
bool
usable (const std::string &path)
{
  return g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR) &&
         g_file_test (path.c_str (), G_FILE_TEST_IS_EXECUTABLE);
}

std::string
join (const char *a, const char *b, const char *c, const char *d = nullptr)
{
  // g_build_filename stops at the first nullptr, so a call with only two or three parts ends
  // there.
  g_autofree gchar *path = g_build_filename (a, b, c, d, nullptr);
  return path;
}

} // namespace

bool
locate_plug_in (const std::string &given, std::string *path, GError **error)
{
  if (given.find ('/') != std::string::npos)
    {
      if (!usable (given))
        {
          if (!g_file_test (given.c_str (), G_FILE_TEST_EXISTS))
            g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                         "%s does not exist", given.c_str ());
          else
            g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                         "%s is not an executable file (chmod +x makes it one)",
                         given.c_str ());
          return false;
        }
      // Resolved against the current directory, so the result no longer depends on it: from /tmp,
      // ./a/b becomes /tmp/a/b.
      g_autofree gchar *absolute = g_canonicalize_filename (given.c_str (), nullptr);
      *path = absolute;
      return true;
    }
  // These would lead to a directory itself, not to an entry in it.
  if (given.empty () || given == "." || given == "..")
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                   "\"%s\" is not a plug-in name", given.c_str ());
      return false;
    }

  const char              *name = given.c_str ();
  std::vector<std::string> candidates = {
    join (vesk_directory (), "plug-ins", name, name),
    join (vesk_plug_in_directory (), "plug-ins", name, name),
  };
  std::string extensions = join (vesk_plug_in_directory (), "extensions", nullptr);
  // A directory that cannot be opened, such as a missing one, is no error; it just adds no
  // candidates.
  GDir       *dir = g_dir_open (extensions.c_str (), 0, nullptr);
  if (dir != nullptr)
    {
      std::vector<std::string> ids;
      for (const gchar *id; (id = g_dir_read_name (dir)) != nullptr;)
        ids.emplace_back (id);
      g_dir_close (dir);
      // Directory order is arbitrary; sorting makes the same extension win each time when two hold
      // the name.
      std::sort (ids.begin (), ids.end ());
      for (const std::string &id : ids)
        candidates.push_back (join (extensions.c_str (), id.c_str (), name));
    }

  for (const std::string &candidate : candidates)
    if (usable (candidate))
      {
        *path = candidate;
        return true;
      }
  g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
               "no plug-in \"%s\" in %s/plug-ins, %s/plug-ins or %s; give its path, "
               "or install it with vesktool-3.2 --install-bin",
               name,
               vesk_directory (), vesk_plug_in_directory (), extensions.c_str ());
  return false;
}

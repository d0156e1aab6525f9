/*
 * Joins path components and takes names out of paths as pure text, without looking at the file
 * system. Joining uses the one separator it is given, while taking apart accepts "/" and backslash
 * on every platform.
 */
#include "toolcommon.h"

#include <string.h>

G_DEFINE_QUARK (vesktool - error - quark, tool_error)

char
tool_separator (ToolPlatform platform)
{
  return platform == TOOL_PLATFORM_WIN32 ? '\\' : '/';
}

std::string
tool_path_join (char separator, const std::string &first,
                std::initializer_list<const char *> rest)
{
  std::string path = first;

  for (const char *component : rest)
    {
      // Trimming both sides leaves one separator: "/usr/" and "/lib" give "/usr/lib". A first part
      // of "/" is trimmed to nothing and gives "/lib".
      while (!path.empty () && path.back () == separator)
        path.pop_back ();
      while (*component == separator)
        component++;
      path += separator;
      path += component;
    }

  return path;
}

const char *
tool_last_component (const char *path)
{
  g_return_val_if_fail (path != NULL, NULL);

  const char *slash = strrchr (path, '/');
  const char *backslash = strrchr (path, '\\');
  const char *last = slash > backslash ? slash : backslash;
  return last != NULL ? last + 1 : path;
}

std::string
tool_plug_in_name (const char *path)
{
  g_return_val_if_fail (path != NULL, std::string ());

  const char *name = tool_last_component (path);
  // Searching the last component alone keeps a dot in a directory name out of it: "a.b/blur" gives
  // "blur".
  const char *dot = strrchr (name, '.');
  return dot != NULL ? std::string (name, dot - name) : std::string (name);
}

std::string
tool_quoted (const std::string &text)
{
  return "\"" + text + "\"";
}

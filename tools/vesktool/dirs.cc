/*
 * Turns a directory option into a path on this machine. A table row first gives the path below the
 * build prefix, and tool_expand_dir_value() then moves it onto an overriding prefix or onto the
 * one where the host is found. That prefix comes from looking the host executable up by name and
 * cutting the "bin" directory off its path. Output strings are written only on success, so a
 * failed call leaves the caller's value as it was.
 */
#include "config.h"

#include "dirs.h"

#include <string.h>

const ToolDirVariable tool_dir_variables[] = {
  { "prefix", "", false },
  { "exec-prefix", "", false },
  { "bindir", "/bin", false },
  { "sbindir", "/sbin", false },
  { "libexecdir", "/libexec", false },
  { "datadir", "share", true },
  { "datarootdir", "/share", false },
  { "sysconfdir", "/etc", false },
  { "sharedstatedir", "/com", false },
  { "localstatedir", "/var", false },
  { "libdir", "/lib", false },
  { "infodir", "/share/info", false },
  { "mandir", "/share/man", false },
  { "veskplugindir", "/lib/vesk/" VESK_API_VERSION, false },
  { "veskdatadir", "/share/vesk/" VESK_API_VERSION, false },
};

const gsize tool_n_dir_variables = G_N_ELEMENTS (tool_dir_variables);

const ToolDirVariable *
tool_dir_variable_for_option (const char *arg)
{
  g_return_val_if_fail (arg != NULL, NULL);

  // The || stops at an empty argument before arg[1] is read, and two dashes guarantee that arg + 2
  // is still inside the string. A bare "--" leaves an empty name, which matches no row.
  if (arg[0] != '-' || arg[1] != '-')
    return NULL;
  for (const ToolDirVariable &row : tool_dir_variables)
    if (strcmp (arg + 2, row.name) == 0)
      return &row;
  return NULL;
}

std::string
tool_dir_variable_value (const ToolDirVariable *row,
                         const std::string     &build_prefix)
{
  g_return_val_if_fail (row != NULL, std::string ());

  // With the build prefix "/usr", "bindir" gives "/usr/bin" but "datadir" gives just "share",
  // which tool_expand_dir_value() then leaves alone because it is not below the prefix.
  return row->relative ? std::string (row->suffix) : build_prefix + row->suffix;
}

const std::string &
tool_build_prefix (void)
{
  // Computed at the first call and kept, so the returned reference stays valid. The suffixes bring
  // their own "/", so trailing ones are dropped: "/opt/vesk//" becomes "/opt/vesk", and "/"
  // becomes the empty string, which still gives "/bin".
  static const std::string prefix = [] {
    std::string p = VESK_PREFIX;
    while (!p.empty () && p.back () == '/')
      p.pop_back ();
    return p;
  }();

  return prefix;
}

std::vector<const char *>
tool_host_program_names (ToolPlatform platform)
{
  // The versioned name comes first, so a host of this tool's version wins over a plain "vesk".
  if (platform == TOOL_PLATFORM_WIN32)
    return { "vesk-" VESK_TOOL_VERSION ".exe", "vesk.exe" };
  return { "vesk-" VESK_TOOL_VERSION, "vesk" };
}

bool
tool_prefix_from_host_path (ToolPlatform platform, const char *path,
                            char separator, std::string &prefix)
{
  g_return_val_if_fail (path != NULL, false);

  const char  native = tool_separator (platform);
  std::string dir = path;
  size_t      last = dir.rfind (native);

  if (last == std::string::npos)
    return false;
  dir.erase (last);

  /* A search path entry written with a trailing "/" gives "bin//vesk". */
  if (platform == TOOL_PLATFORM_UNIX)
    while (!dir.empty () && dir.back () == '/')
      dir.pop_back ();

  // The size test keeps the pointer from starting before the string. Case is ignored on both
  // platforms. "/opt/vesk/bin/vesk" has become "/opt/vesk/bin" here and ends as "/opt/vesk";
  // "/bin/vesk" succeeds with an empty prefix.
  const char bin[] = { native, 'b', 'i', 'n', '\0' };
  if (dir.size () < 4 || g_ascii_strcasecmp (dir.c_str () + dir.size () - 4, bin) != 0)
    return false;
  dir.erase (dir.size () - 4);

  if (separator != native)
    for (char &c : dir)
      if (c == native)
        c = separator;

  prefix = dir;
  return true;
}

bool
tool_find_install_prefix (ToolPlatform platform, char separator,
                          const ToolProgramLookup &lookup, std::string &prefix,
                          GError **error)
{
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  g_autofree char *path = NULL;
  // The first name found settles the search: when its path is not in a "bin" directory, the next
  // name is not tried. Both failures give the same error.
  for (const char *name : tool_host_program_names (platform))
    if ((path = lookup (name)) != NULL)
      break;

  if (path == NULL || !tool_prefix_from_host_path (platform, path, separator, prefix))
    {
      g_set_error_literal (error, TOOL_ERROR, TOOL_ERROR_NO_INSTALLATION,
                           "Cannot determine VESK " VESK_TOOL_VERSION
                           " installation location");
      return false;
    }

  return true;
}

/* `value` is `prefix` or lies below it. */
static bool
is_below (const std::string &value, const std::string &prefix)
{
  // The character after the prefix must be "/", so "/usr/lib" is below "/usr" but "/usrlocal" is
  // not. A shorter value already fails the comparison, so the index stays in range.
  return value.compare (0, prefix.size (), prefix) == 0 && (value.size () == prefix.size () || value[prefix.size ()] == '/');
}

/* "${name}" alone or followed by "/" at the start of `value`. */
static bool
starts_with_placeholder (const std::string &value, const char *placeholder)
{
  return is_below (value, placeholder);
}

bool
tool_expand_dir_value (const std::string      &value,
                       const std::string      &build_prefix,
                       const std::string      &build_exec_prefix,
                       const char             *exec_prefix_override,
                       const ToolPrefixFinder &find_prefix,
                       std::string &expanded, GError **error)
{
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  std::string result;
  // One placeholder at the very start is expanded; "${prefix}x" or a later placeholder stays as
  // literal text.
  if (starts_with_placeholder (value, "${prefix}"))
    result = build_prefix + value.substr (strlen ("${prefix}"));
  else if (starts_with_placeholder (value, "${exec_prefix}"))
    result = build_exec_prefix + value.substr (strlen ("${exec_prefix}"));
  else
    result = value;

  // A value outside the build prefix, such as "/etc" with "/usr", is returned without any search
  // for the host. Otherwise the rest is kept: "/usr/lib" with the new prefix "/opt/v" becomes
  // "/opt/v/lib".
  if (is_below (result, build_prefix))
    {
      std::string new_prefix;
      if (exec_prefix_override != NULL)
        new_prefix = exec_prefix_override;
      else if (!find_prefix (new_prefix, error))
        return false;
      result = new_prefix + result.substr (build_prefix.size ());

      /* Only an override that itself lies below the build prefix can
       * leave the result there; the host's own prefix settles it. */
      if (is_below (result, build_prefix))
        {
          std::string found;
          if (!find_prefix (found, error))
            return false;
          result = found + result.substr (build_prefix.size ());
        }
    }

  expanded = result;
  return true;
}

/*
 * Composes the commands that copy plug-ins and scripts into place or delete them, and the
 * directories they go to; it starts no program itself. Each composing function first checks its
 * texts against the Windows quoting rules, then fills a local plan and moves it into the caller's
 * only at the end, so that a refusal leaves the caller's plan as it was. The command is given as
 * one quoted text on both platforms and as an argument vector off Windows only. Whether a name may
 * be used at all is decided beforehand, by the checks in names.h.
 */
#include "config.h"

#include "install.h"

#include "names.h"

std::string
tool_shell_command_prefix (ToolPlatform platform, const char *comspec,
                           ToolShellVerb verb)
{
  // Indexed by ToolShellVerb, so both tables must keep the order of that enum:
  // TOOL_VERB_REMOVE_DIRECTORY is 1 and picks "rd /s /q" here and "rm -rf" below. A new verb needs
  // an entry in both.
  static const char *const windows_verbs[] = { "copy", "rd /s /q", "del" };
  static const char *const unix_programs[] = { "cp", "rm -rf", "rm" };

  if (platform == TOOL_PLATFORM_WIN32)
    {
      g_autofree char *prefix = g_strdup_printf ("%s /c %s", comspec != NULL ? comspec : "cmd.exe",
                                                 windows_verbs[verb]);
      // The returned string copies the characters before g_autofree releases the buffer.
      return prefix;
    }
  return unix_programs[verb];
}

std::string
tool_plug_in_dir_for (ToolPlatform platform, const std::string &dir,
                      const char *file)
{
  // The name is appended unchecked: a plug-in name of ".." would give "D/..", the parent of "D".
  // tool_check_plug_in_name() has to accept the file first.
  g_return_val_if_fail (file != NULL, std::string ());

  return dir + tool_separator (platform) + tool_plug_in_name (file);
}

std::string
tool_user_plug_in_dir (ToolPlatform platform, const std::string &user_dir)
{
  return tool_path_join (tool_separator (platform), user_dir, { "plug-ins" });
}

std::string
tool_user_script_dir (ToolPlatform platform, const std::string &user_dir)
{
  return tool_path_join (tool_separator (platform), user_dir, { "scripts" });
}

std::string
tool_machine_plug_in_dir (char separator, const std::string &prefix)
{
  return tool_path_join (separator, prefix,
                         { "lib", "vesk", VESK_API_VERSION, "plug-ins" });
}

std::string
tool_machine_script_dir (ToolPlatform platform, const std::string &prefix)
{
  return tool_path_join (tool_separator (platform), prefix,
                         { "share", "vesk", VESK_API_VERSION, "scripts" });
}

/* Every text that the Windows form puts between double quotes. */
static bool
check_cmd_arguments (ToolPlatform                       platform,
                     std::initializer_list<std::string> texts, GError **error)
{
  if (platform != TOOL_PLATFORM_WIN32)
    return true;
  // Stops at the first refused text, so that the error is set once at most.
  for (const std::string &text : texts)
    if (!tool_check_cmd_argument (text, error))
      return false;
  return true;
}

bool
tool_compose_install_file (ToolPlatform platform, const char *comspec,
                           const std::string &dest_dir, const char *file,
                           ToolInstallPlan *plan, GError **error)
{
  g_return_val_if_fail (file != NULL, false);
  g_return_val_if_fail (plan != NULL, false);
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  // The separator at the end makes the copying program take the target for a directory: cp into
  // "D/" fails when D is missing, where plain "D" would create a file of that name.
  std::string target = dest_dir + tool_separator (platform);
  if (!check_cmd_arguments (platform, { file, target }, error))
    return false;

  ToolInstallPlan result;
  // The removals leave this field empty, having nothing to create.
  result.directory = target;
  result.shell_prefix = tool_shell_command_prefix (platform, comspec, TOOL_VERB_COPY);
  result.command.text = result.shell_prefix + " " + tool_quoted (file) + " " + tool_quoted (target);
  result.command.what = "copying " + tool_printable_name (file) + " into " + tool_printable_name (target.c_str ());
  if (platform != TOOL_PLATFORM_WIN32)
    result.command.argv = { "cp", "--", tool_argv_file (file), tool_argv_file (target) };
  *plan = std::move (result);
  return true;
}

bool
tool_compose_remove_directory (ToolPlatform platform, const char *comspec,
                               const std::string &dir, ToolInstallPlan *plan,
                               GError **error)
{
  g_return_val_if_fail (plan != NULL, false);
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  if (!check_cmd_arguments (platform, { dir }, error))
    return false;

  ToolInstallPlan result;
  result.shell_prefix = tool_shell_command_prefix (platform, comspec,
                                                   TOOL_VERB_REMOVE_DIRECTORY);
  result.command.text = result.shell_prefix + " " + tool_quoted (dir);
  result.command.what = "removing " + tool_printable_name (dir.c_str ());
  // With -f a directory that is already gone counts as removed; the single-file removal below has
  // no -f, so there rm reports a missing file.
  if (platform != TOOL_PLATFORM_WIN32)
    result.command.argv = { "rm", "-rf", "--", tool_argv_file (dir) };
  *plan = std::move (result);
  return true;
}

bool
tool_compose_remove_file (ToolPlatform platform, const char *comspec,
                          const std::string &dir, const char *name,
                          ToolInstallPlan *plan, GError **error)
{
  g_return_val_if_fail (name != NULL, false);
  g_return_val_if_fail (plan != NULL, false);
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  // Only quoting is checked here. A name such as "../x" would be joined like any other, so
  // tool_check_script_name() must come first. The whole path is checked, since the directory part
  // may hold a "%" just as well as the name.
  std::string path = dir + tool_separator (platform) + name;
  if (!check_cmd_arguments (platform, { path }, error))
    return false;

  ToolInstallPlan result;
  result.shell_prefix = tool_shell_command_prefix (platform, comspec, TOOL_VERB_DELETE);
  result.command.text = result.shell_prefix + " " + tool_quoted (path);
  result.command.what = "deleting " + tool_printable_name (path.c_str ());
  if (platform != TOOL_PLATFORM_WIN32)
    result.command.argv = { "rm", "--", tool_argv_file (path) };
  *plan = std::move (result);
  return true;
}

#include "config.h"

#include "install.h"

std::string
tool_shell_command_prefix (ToolPlatform platform, const char *comspec,
                           ToolShellVerb verb)
{
  static const char *const windows_verbs[] = { "copy", "rd /s /q", "del" };
  static const char *const unix_programs[] = { "cp", "rm -rf", "rm" };

  if (platform == TOOL_PLATFORM_WIN32)
    {
      g_autofree char *prefix
          = g_strdup_printf ("%s /c %s", comspec != NULL ? comspec : "cmd.exe",
                             windows_verbs[verb]);
      return prefix;
    }
  return unix_programs[verb];
}

std::string
tool_plug_in_dir_for (ToolPlatform platform, const std::string &dir,
                      const char *file)
{
  g_return_val_if_fail (file != NULL, std::string ());

  return dir + tool_separator (platform) + tool_plug_in_name (file);
}

bool
tool_check_plug_in_name (const char *file, GError **error)
{
  g_return_val_if_fail (file != NULL, false);
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  std::string name = tool_plug_in_name (file);
  if (name.empty () || name == "." || name == "..")
    {
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_EMPTY_PLUG_IN_NAME,
                   "No plug-in name in '%s': refusing to remove the "
                   "plug-in directory itself",
                   file);
      return false;
    }
  return true;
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

/* The file arguments follow "--", so that a file named like an option
 * stays a file. */
ToolInstallPlan
tool_compose_install_file (ToolPlatform platform, const char *comspec,
                           const std::string &dest_dir, const char *file)
{
  ToolInstallPlan plan;

  g_return_val_if_fail (file != NULL, plan);

  std::string target = dest_dir + tool_separator (platform);
  plan.directory = target;
  plan.shell_prefix
      = tool_shell_command_prefix (platform, comspec, TOOL_VERB_COPY);
  plan.command.text = plan.shell_prefix + " " + tool_quoted (file) + " "
                      + tool_quoted (target);
  if (platform != TOOL_PLATFORM_WIN32)
    plan.command.argv = { "cp", "--", file, target };
  return plan;
}

ToolInstallPlan
tool_compose_remove_directory (ToolPlatform platform, const char *comspec,
                               const std::string &dir)
{
  ToolInstallPlan plan;

  plan.shell_prefix = tool_shell_command_prefix (platform, comspec,
                                                 TOOL_VERB_REMOVE_DIRECTORY);
  plan.command.text = plan.shell_prefix + " " + tool_quoted (dir);
  if (platform != TOOL_PLATFORM_WIN32)
    plan.command.argv = { "rm", "-rf", "--", dir };
  return plan;
}

ToolInstallPlan
tool_compose_remove_file (ToolPlatform platform, const char *comspec,
                          const std::string &dir, const char *name)
{
  ToolInstallPlan plan;

  g_return_val_if_fail (name != NULL, plan);

  std::string path = dir + tool_separator (platform) + name;
  plan.shell_prefix
      = tool_shell_command_prefix (platform, comspec, TOOL_VERB_DELETE);
  plan.command.text = plan.shell_prefix + " " + tool_quoted (path);
  if (platform != TOOL_PLATFORM_WIN32)
    plan.command.argv = { "rm", "--", path };
  return plan;
}

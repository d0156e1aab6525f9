/* vesktool: placing plug-ins and scripts into the user's or the
 * machine's directories and removing them again. */
#ifndef VESKTOOL_INSTALL_H
#define VESKTOOL_INSTALL_H

#include "toolcommon.h"

enum ToolShellVerb
{
  TOOL_VERB_COPY,
  TOOL_VERB_REMOVE_DIRECTORY,
  TOOL_VERB_DELETE,
};

/* The start of an install or removal command: on Windows the command
 * interpreter named by `comspec` (NULL: "cmd.exe"), "/c" and the verb
 * ("copy", "rd /s /q", "del"); elsewhere the program ("cp", "rm -rf",
 * "rm"). */
std::string tool_shell_command_prefix (ToolPlatform platform,
                                       const char *comspec, ToolShellVerb verb);

/* The plug-in's own directory below `dir`, named by tool_plug_in_name()
 * of `file`. */
std::string tool_plug_in_dir_for (ToolPlatform platform, const std::string &dir,
                                  const char *file);

/* Refuses a plug-in name that is empty, "." or "..": removing its
 * directory would remove the plug-in directory itself or a parent. */
bool tool_check_plug_in_name (const char *file, GError **error);

std::string tool_user_plug_in_dir (ToolPlatform       platform,
                                   const std::string &user_dir);
std::string tool_user_script_dir (ToolPlatform       platform,
                                  const std::string &user_dir);
/* `prefix` as found with `separator`, joined with the same separator. */
std::string tool_machine_plug_in_dir (char               separator,
                                      const std::string &prefix);
std::string tool_machine_script_dir (ToolPlatform       platform,
                                     const std::string &prefix);

struct ToolInstallPlan
{
  std::string directory; /* to create first; empty for none */
  std::string shell_prefix;
  ToolCommand command;
};

/* Copies `file` into `dest_dir`, which is created first. */
ToolInstallPlan tool_compose_install_file (ToolPlatform       platform,
                                           const char        *comspec,
                                           const std::string &dest_dir,
                                           const char        *file);

/* Removes `dir` with all its contents. */
ToolInstallPlan tool_compose_remove_directory (ToolPlatform       platform,
                                               const char        *comspec,
                                               const std::string &dir);

/* Deletes `name` (which may hold directories) below `dir`. */
ToolInstallPlan tool_compose_remove_file (ToolPlatform       platform,
                                          const char        *comspec,
                                          const std::string &dir,
                                          const char        *name);

#endif /* VESKTOOL_INSTALL_H */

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

/* The composed commands.  On Windows a text that cannot be quoted for
 * the command interpreter (see tool_check_cmd_argument()) fails the
 * composition; elsewhere every file argument comes after "--" and, when
 * it begins with "-", as "./NAME" (tool_argv_file()). */

/* Copies `file` into `dest_dir`, which is created first. */
bool tool_compose_install_file (ToolPlatform platform, const char *comspec,
                                const std::string &dest_dir, const char *file,
                                ToolInstallPlan *plan, GError **error);

/* Removes `dir` with all its contents. */
bool tool_compose_remove_directory (ToolPlatform platform, const char *comspec,
                                    const std::string &dir,
                                    ToolInstallPlan *plan, GError **error);

/* Deletes `name` (which may hold directories) below `dir`. */
bool tool_compose_remove_file (ToolPlatform platform, const char *comspec,
                               const std::string &dir, const char *name,
                               ToolInstallPlan *plan, GError **error);

#endif /* VESKTOOL_INSTALL_H */

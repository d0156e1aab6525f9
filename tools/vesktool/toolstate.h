/* vesktool: the process-wide settings and the first pass over the
 * command line. */
#ifndef VESKTOOL_TOOLSTATE_H
#define VESKTOOL_TOOLSTATE_H

#include "toolcommon.h"

#include <functional>

/* Filled before the first action runs.  The strings are borrowed from
 * the argument vector, the environment or constant text; only
 * `shell_prefix` is owned. */
struct ToolState
{
  ToolPlatform platform = TOOL_PLATFORM_NATIVE;

  bool dry_run = false;
  bool silent = false;
  bool msvc_syntax = false;

  const char *prefix_override = NULL;      /* recorded, read by nothing */
  const char *exec_prefix_override = NULL; /* may be present and empty */

  std::string cc;
  /* `cc` is the tool's default compiler, not one that "CC" named: a
   * C++ source then builds with the C++ driver of its family. */
  bool        cc_is_default = false;
  const char *cflags = "";
  const char *ldflags = "";
  const char *libs = "";

  /* The command-interpreter prefix of the last install or removal
   * command; each command composes it afresh. */
  std::string shell_prefix;

  /* The commands (and directory creations) that failed so far, each as
   * what it did and why it failed: "compiling blur.c (exit status 1)". */
  std::vector<std::string> failures;

  /* The note that the directories come from pkg-config was printed. */
  bool noted_installed_directories = false;
  /* pkg-config found no vesk-3.0 (or no prefix in it), or the prefix
   * it gave. */
  bool        no_installed_package = false;
  std::string installed_prefix;
};

/* "-n", "--just-print", "--dry-run" or "--recon", as the whole argument. */
bool tool_is_dry_run_option (const char *arg);

/* Reads an environment variable; NULL when it is not set. */
using ToolGetenv = std::function<const char *(const char *name)>;

/* The first pass: the options that act wherever they stand, file names
 * after action options included.  Returns true when "--help" was seen,
 * at which point the pass stops. */
bool tool_state_first_pass (ToolState *state, int argc, char **argv);

/* Settles `cc` (and with it perhaps `msvc_syntax`) and the extra flags
 * from the environment.  Runs once, after the first pass. */
void tool_state_read_environment (ToolState *state, const char *default_cc,
                                  const ToolGetenv &getenv_func);

#endif /* VESKTOOL_TOOLSTATE_H */

#include "config.h"

#include "driver.h"

#include "build.h"
#include "dirs.h"
#include "install.h"
#include "names.h"
#include "pkgconfig.h"
#include "platform.h"
#include "toolstate.h"

#include <libveskbase/veskbase.h>

#include <glib/gstdio.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#ifndef VESKTOOL_DEFAULT_CC
// Used unless the build configuration defines another name; it is the fallback handed to
// tool_state_read_environment().
#define VESKTOOL_DEFAULT_CC "gcc"
#endif

namespace {

// DEST_HERE occurs only with builds and must be handled before destination_dir(), which takes
// everything but DEST_USER for the machine.
enum Destination
{
  DEST_HERE,
  DEST_USER,
  DEST_MACHINE,
};

// ACTION_BUILD goes to build(), the other kinds to install_or_remove(). A new kind needs a row in
// the table and a case in the switch there.
enum ActionKind
{
  ACTION_BUILD,
  ACTION_INSTALL_BIN,
  ACTION_UNINSTALL_BIN,
  ACTION_INSTALL_SCRIPT,
  ACTION_UNINSTALL_SCRIPT,
};

struct Action
{
  const char *option;
  ActionKind  kind;
  Destination destination;
  ToolFlavour flavour; /* builds only */
};

// Options are compared whole, so "--install" does not catch "--install-bin" and the order of the
// rows does not matter. Rows that build nothing carry a flavour only to fill the field.
const Action actions[] = {
  { "--build", ACTION_BUILD, DEST_HERE, TOOL_FLAVOUR_VESKUI },
  { "--build-noui", ACTION_BUILD, DEST_HERE, TOOL_FLAVOUR_VESK },
  { "--build-noveskui", ACTION_BUILD, DEST_HERE, TOOL_FLAVOUR_VESKUI },
  { "--install", ACTION_BUILD, DEST_USER, TOOL_FLAVOUR_VESKUI },
  { "--install-noui", ACTION_BUILD, DEST_USER, TOOL_FLAVOUR_VESK },
  { "--install-noveskui", ACTION_BUILD, DEST_USER, TOOL_FLAVOUR_VESKUI },
  { "--install-admin", ACTION_BUILD, DEST_MACHINE, TOOL_FLAVOUR_VESKUI },
  { "--install-admin-noui", ACTION_BUILD, DEST_MACHINE, TOOL_FLAVOUR_VESK },
  { "--install-admin-noveskui", ACTION_BUILD, DEST_MACHINE,
    TOOL_FLAVOUR_VESKUI },
  { "--install-bin", ACTION_INSTALL_BIN, DEST_USER, TOOL_FLAVOUR_VESKUI },
  { "--install-admin-bin", ACTION_INSTALL_BIN, DEST_MACHINE,
    TOOL_FLAVOUR_VESKUI },
  { "--uninstall-bin", ACTION_UNINSTALL_BIN, DEST_USER, TOOL_FLAVOUR_VESKUI },
  { "--uninstall-admin-bin", ACTION_UNINSTALL_BIN, DEST_MACHINE,
    TOOL_FLAVOUR_VESKUI },
  { "--install-script", ACTION_INSTALL_SCRIPT, DEST_USER, TOOL_FLAVOUR_VESKUI },
  { "--install-admin-script", ACTION_INSTALL_SCRIPT, DEST_MACHINE,
    TOOL_FLAVOUR_VESKUI },
  { "--uninstall-script", ACTION_UNINSTALL_SCRIPT, DEST_USER,
    TOOL_FLAVOUR_VESKUI },
  { "--uninstall-admin-script", ACTION_UNINSTALL_SCRIPT, DEST_MACHINE,
    TOOL_FLAVOUR_VESKUI },
};

const Action *
action_for_option (const char *arg)
{
  for (const Action &action : actions)
    if (strcmp (arg, action.option) == 0)
      return &action;
  return NULL;
}

// Hands the status back so that callers can return the call itself. The text goes to standard
// output even when the status is 1.
int
print_usage (int status)
{
  g_print ("%s", tool_usage_text);
  return status;
}

/* Removes `directory` and its parents up to `outermost`, as long as
 * they are empty. */
void
remove_empty_directories (const std::string &directory, const char *outermost)
{
  std::string dir = directory;
  while (dir.size () > 1 && G_IS_DIR_SEPARATOR (dir.back ()))
    dir.pop_back ();
  while (dir.size () >= strlen (outermost) && g_rmdir (dir.c_str ()) == 0)
    {
      g_autofree char *parent = g_path_get_dirname (dir.c_str ());
      dir = parent;
    }
}

/* The directory a command writes into is created first (when there is
 * one), under a dry run too: it is not one of the echoed commands.  Every
 * composed command is echoed (unless "--quiet" came before) and run
 * (unless a dry-run option was given anywhere).  What failed is noted
 * for the line at the end of the run, and a directory created for a
 * command that then failed is removed again (only when it is still
 * empty), so that a failed install leaves no empty plug-in directory. */
void
echo_and_run (ToolState *state, const std::string &directory,
              const ToolCommand &command)
{
  /* The outermost directory that this creates, if any. */
  g_autofree char *created = NULL;
  if (!directory.empty () && !g_file_test (directory.c_str (), G_FILE_TEST_IS_DIR))
    {
      g_autofree char *missing = g_strdup (directory.c_str ());
      for (;;)
        {
          g_autofree char *parent = g_path_get_dirname (missing);
          if (strcmp (parent, missing) == 0 || g_file_test (parent, G_FILE_TEST_EXISTS))
            break;
          g_free (missing);
          missing = g_steal_pointer (&parent);
        }
      if (g_mkdir_with_parents (directory.c_str (), 0755) == 0)
        created = g_steal_pointer (&missing);
      else
        {
          int         saved = errno;
          std::string shown = tool_printable_name (directory.c_str ());
          g_printerr ("Cannot create the directory '%s': %s\n", shown.c_str (),
                      g_strerror (saved));
          if (!state->dry_run)
            state->failures.push_back ("creating " + shown + " (" + g_strerror (saved) + ")");
        }
    }
  if (!state->silent)
    g_print ("%s\n", command.text.c_str ());
  if (state->dry_run)
    return;

  ToolRunResult result = tool_platform_run (command);
  if (!result.ok)
    {
      state->failures.push_back (command.what + " (" + result.reason + ")");
      if (created != NULL)
        remove_empty_directories (directory, created);
    }
}

/* The end of a run that handled every argument: status 1 when a command
 * it ran failed, with one line that names each. */
int
finish (const ToolState *state)
{
  if (state->failures.empty ())
    return 0;

  std::string line = "Failed: ";
  for (gsize i = 0; i < state->failures.size (); i++)
    line += (i > 0 ? "; " : "") + state->failures[i];
  g_printerr ("%s\n", line.c_str ());
  return 1;
}

/* Prints a fatal error (after the line of the commands that failed
 * before it, if any) and gives the exit status. */
int
fail (const ToolState *state, const GError *error)
{
  g_printerr ("%s\n", error->message);
  (void) finish (state);
  return 1;
}

/* A value of pkg-config's vesk-3.0 as a directory, written with
 * `separator`; false when it has none (or pkg-config cannot say). */
bool
installed_directory (ToolState *state, const char *variable, char separator,
                     std::string &dir)
{
  /* pkg-config knows no vesk-3.0: asking again would not help.  Its
   * prefix is asked for by every directory option: once is enough. */
  const bool is_prefix = strcmp (variable, "prefix") == 0;
  if (state->no_installed_package)
    return false;
  if (is_prefix && !state->installed_prefix.empty ())
    {
      dir = state->installed_prefix;
      for (char &c : dir)
        if (c == '/' || c == '\\')
          c = separator;
      return true;
    }

  g_autofree char *arguments = g_strdup_printf ("--variable=%s vesk-" VESK_API_VERSION, variable);
  std::string      value;
  if (!tool_run_pkg_config (tool_pkg_config_base (state->msvc_syntax), arguments,
                            value, NULL))
    {
      if (is_prefix)
        state->no_installed_package = true;
      return false;
    }

  /* The installed file is relocatable: its prefix is written as the way
   * from the file's own directory ("${pcfiledir}/../../.."). */
  g_autofree char *canonical = g_canonicalize_filename (value.c_str (), NULL);
  dir = canonical;
  for (char &c : dir)
    if (c == '/' || c == '\\')
      c = separator;
  while (dir.size () > 1 && dir.back () == separator)
    dir.pop_back ();
  if (is_prefix)
    state->installed_prefix = dir;
  return true;
}

void
note_installed_directories (ToolState *state)
{
  if (state->noted_installed_directories)
    return;
  state->noted_installed_directories = true;
  g_printerr ("No VESK " VESK_TOOL_VERSION " host program (vesk-" VESK_TOOL_VERSION
              " or vesk) on PATH: using the directories of pkg-config's vesk-" VESK_API_VERSION
              "\n");
}

bool
find_host_prefix (const ToolState *state, char separator, std::string &prefix)
{
  return tool_find_install_prefix (state->platform, separator,
                                   g_find_program_in_path, prefix, NULL);
}

/* The installation's prefix: above the host program's bin directory,
 * else (an installation of the plug-in libraries and tools without the
 * host program) the prefix of pkg-config's vesk-3.0. */
bool
find_install_prefix (ToolState *state, char separator, std::string &prefix,
                     GError **error)
{
  if (find_host_prefix (state, separator, prefix))
    return true;
  if (installed_directory (state, "prefix", separator, prefix))
    {
      note_installed_directories (state);
      return true;
    }
  g_set_error_literal (error, TOOL_ERROR, TOOL_ERROR_NO_INSTALLATION,
                       "Cannot determine VESK " VESK_TOOL_VERSION
                       " installation location\n"
                       "Put the bin directory of VESK " VESK_TOOL_VERSION
                       " (which holds vesk-" VESK_TOOL_VERSION
                       ") first on PATH, give --exec-prefix=PREFIX, or let "
                       "pkg-config find vesk-" VESK_API_VERSION
                       " (PKG_CONFIG_PATH)");
  return false;
}

bool
print_directory (ToolState *state, const ToolDirVariable *row, GError **error)
{
  const std::string &build_prefix = tool_build_prefix ();
  std::string        value = tool_dir_variable_value (row, build_prefix);
  std::string        dir;

  /* Without the host program, a directory that vesk-3.0 carries as a
   * variable of the same name is taken as it stands there; the others
   * are moved onto its prefix (by find_install_prefix()). */
  std::string ignored;
  if (state->exec_prefix_override == NULL && !row->relative && !find_host_prefix (state, '/', ignored) && installed_directory (state, "prefix", '/', ignored))
    {
      g_autofree char *variable = g_strdelimit (g_strdup (row->name), "-", '_');
      if (strcmp (variable, "prefix") != 0 && installed_directory (state, variable, '/', dir))
        {
          note_installed_directories (state);
          g_print ("%s\n", dir.c_str ());
          return true;
        }
    }

  if (!tool_expand_dir_value (
        value, build_prefix, build_prefix, state->exec_prefix_override,
        [state] (std::string &prefix, GError **err) {
          return find_install_prefix (state, '/', prefix, err);
        },
        dir, error))
    return false;
  g_print ("%s\n", dir.c_str ());
  return true;
}

bool
print_flags (const ToolState *state, const char *arguments, GError **error)
{
  std::string line;

  // The base command depends on the MSVC setting in the state, which the first pass has already
  // filled. Nothing is printed when the query fails.
  if (!tool_run_pkg_config (tool_pkg_config_base (state->msvc_syntax),
                            arguments, line, error))
    return false;
  g_print ("%s\n", line.c_str ());
  return true;
}

/* The user's or the machine's plug-in or script directory.  The
 * machine's prefix is found, and the directory below it joined, with
 * `machine_separator`. */
bool
destination_dir (ToolState *state, Destination destination, bool plug_ins,
                 char machine_separator, std::string &dir, GError **error)
{
  if (destination == DEST_USER)
    {
      dir = plug_ins
            ? tool_user_plug_in_dir (state->platform, vesk_directory ())
            : tool_user_script_dir (state->platform, vesk_directory ());
      return true;
    }

  std::string prefix;
  if (!find_install_prefix (state, machine_separator, prefix, error))
    return false;
  dir = plug_ins ? tool_machine_plug_in_dir (machine_separator, prefix)
                 : tool_machine_script_dir (state->platform, prefix);
  return true;
}

bool
build (ToolState *state, const Action *action, const char *source,
       GError **error)
{
  /* A source whose name makes no plug-in name would build into the
   * plug-in directory itself ("-o .../plug-ins//"): refused before
   * anything is looked up, created or run. */
  if (action->destination != DEST_HERE && !tool_check_plug_in_name (state->platform, source, true, error))
    return false;

  /* A value of the environment that cannot be split must stop the build
   * before it runs anything. */
  if (!tool_check_user_words (state, error))
    return false;

  const char *base = tool_pkg_config_base (state->msvc_syntax);
  std::string compile_flags, link_flags;

  if (!tool_run_pkg_config (base, tool_compile_query (action->flavour),
                            compile_flags, error) ||
      !tool_run_pkg_config (base, tool_link_query (action->flavour),
                            link_flags, error))
    return false;

  /* A build writes the machine plug-in directory with "/" separators. */
  std::string install_dir;
  if (action->destination != DEST_HERE && !destination_dir (state, action->destination, true, '/', install_dir,
                                                            error))
    return false;

  ToolBuildPlan plan;
  if (!tool_compose_build (
        state, compile_flags.c_str (), link_flags.c_str (),
        action->destination == DEST_HERE ? NULL : install_dir.c_str (),
        source, &plan, error))
    return false;

  echo_and_run (state, plan.directory, plan.command);
  return true;
}

bool
install_or_remove (ToolState *state, const Action *action, const char *file,
                   GError **error)
{
  /* A name that would reach beyond its destination is refused before
   * anything is looked up, created or run. */
  const bool plug_ins = action->kind == ACTION_INSTALL_BIN || action->kind == ACTION_UNINSTALL_BIN;
  // Plug-in names are checked for both installing and removing, because the name decides the
  // plug-in's own directory. An installed script has no check here: its `file` is only the source
  // of the copy, and the target is the script directory itself.
  if (plug_ins && !tool_check_plug_in_name (state->platform, file,
                                            action->kind == ACTION_INSTALL_BIN, error))
    return false;
  if (action->kind == ACTION_UNINSTALL_SCRIPT && !tool_check_script_name (state->platform, file, error))
    return false;

  std::string dir;
  if (!destination_dir (state, action->destination, plug_ins,
                        tool_separator (state->platform), dir, error))
    return false;

  // May be NULL; the composing functions then fall back to "cmd.exe", and on Unix they do not use
  // it.
  const char     *comspec = g_getenv ("COMSPEC");
  ToolInstallPlan plan;
  bool            composed = false;
  // A plug-in owns a directory, so removing one deletes that whole directory, and installing and
  // removing must derive it through the same tool_plug_in_dir_for() call. Scripts share one
  // directory, so only the named file is removed.
  switch (action->kind)
    {
    case ACTION_INSTALL_BIN:
      composed = tool_compose_install_file (
        state->platform, comspec,
        tool_plug_in_dir_for (state->platform, dir, file), file, &plan,
        error);
      break;
    case ACTION_UNINSTALL_BIN:
      composed = tool_compose_remove_directory (
        state->platform, comspec,
        tool_plug_in_dir_for (state->platform, dir, file), &plan, error);
      break;
    case ACTION_INSTALL_SCRIPT:
      composed = tool_compose_install_file (state->platform, comspec, dir,
                                            file, &plan, error);
      break;
    case ACTION_UNINSTALL_SCRIPT:
      composed = tool_compose_remove_file (state->platform, comspec, dir, file,
                                           &plan, error);
      break;
    case ACTION_BUILD:
      // Not reached from tool_main(), which sends builds to build().
      g_return_val_if_reached (false);
    }
  if (!composed)
    return false;

  // Stored only once a plan exists. This write is why `state` is not const here, unlike in
  // build().
  state->shell_prefix = plan.shell_prefix;
  echo_and_run (state, plan.directory, plan.command);
  return true;
}

bool
is_passed_over_in_second_pass (const char *arg)
{
  // These were dealt with before the loop and are skipped so that they do not end as unrecognized
  // switches. The "=" matters: "--prefix=/opt" is skipped, while a plain "--prefix" matches the
  // directory table and prints the prefix.
  return g_str_has_prefix (arg, "--prefix=") || g_str_has_prefix (arg, "--exec-prefix=") || strcmp (arg, "--msvc-syntax") == 0;
}

} // namespace

int
tool_main (int argc, char **argv)
{
  ToolState state;

  if (argc == 1)
    return print_usage (0);
  if (tool_state_first_pass (&state, argc, argv))
    return print_usage (0);
  tool_state_read_environment (
    &state, VESKTOOL_DEFAULT_CC,
    [] (const char *name) { return g_getenv (name); });

  for (int i = 1; i < argc; i++)
    {
      const char            *arg = argv[i];
      const ToolDirVariable *row;
      const char            *flag_arguments;
      const Action          *action;
      g_autoptr (GError) error = NULL;

      if ((row = tool_dir_variable_for_option (arg)) != NULL)
        {
          if (!print_directory (&state, row, &error))
            return fail (&state, error);
        }
      else if (strcmp (arg, "--quiet") == 0 || strcmp (arg, "--silent") == 0)
        state.silent = true;
      else if (strcmp (arg, "--version") == 0)
        {
          g_print ("%d.%d.%d\n", VESK_MAJOR_VERSION, VESK_MINOR_VERSION,
                   VESK_MICRO_VERSION);
          return finish (&state);
        }
      else if (tool_is_dry_run_option (arg))
        ;
      else if ((flag_arguments = tool_flag_option_arguments (arg)) != NULL)
        {
          if (!print_flags (&state, flag_arguments, &error))
            return fail (&state, error);
        }
      else if (is_passed_over_in_second_pass (arg))
        ;
      else if ((action = action_for_option (arg)) != NULL)
        {
          if (i + 1 >= argc)
            {
              g_printerr ("The option %s needs a file name after it\n", arg);
              return 1;
            }
          const char *file = argv[++i];
          bool        done = action->kind == ACTION_BUILD
                             ? build (&state, action, file, &error)
                             : install_or_remove (&state, action, file, &error);
          if (!done)
            return fail (&state, error);
        }
      else
        {
          g_printerr ("Unrecognized switch %s\n", arg);
          return print_usage (1);
        }
    }

  return finish (&state);
}

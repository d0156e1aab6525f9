/*
 * Fills a ToolState from the command line and then from the environment. The first pass must come
 * first, because the --msvc-syntax it records takes part in choosing the compiler. That choice can
 * in turn switch the MSVC syntax on.
 */
#include "toolstate.h"

#include "build.h"

#include <string.h>

bool
tool_is_dry_run_option (const char *arg)
{
  return strcmp (arg, "-n") == 0 || strcmp (arg, "--just-print") == 0 || strcmp (arg, "--dry-run") == 0 || strcmp (arg, "--recon") == 0;
}

bool
tool_state_first_pass (ToolState *state, int argc, char **argv)
{
  g_return_val_if_fail (state != NULL, false);
  g_return_val_if_fail (argc == 0 || argv != NULL, false);

  // Starts at 1 to skip the program name. A repeated --prefix= overwrites the earlier one, and one
  // with nothing after the "=" gives an empty string, not NULL.
  for (int i = 1; i < argc; i++)
    {
      const char *arg = argv[i];

      if (tool_is_dry_run_option (arg))
        state->dry_run = true;
      else if (strcmp (arg, "--help") == 0)
        return true;
      else if (g_str_has_prefix (arg, "--prefix="))
        state->prefix_override = arg + strlen ("--prefix=");
      else if (g_str_has_prefix (arg, "--exec-prefix="))
        state->exec_prefix_override = arg + strlen ("--exec-prefix=");
      else if (strcmp (arg, "--msvc-syntax") == 0)
        state->msvc_syntax = true;
    }

  return false;
}

void
tool_state_read_environment (ToolState *state, const char *default_cc,
                             const ToolGetenv &getenv_func)
{
  g_return_if_fail (state != NULL);
  g_return_if_fail (default_cc != NULL);

  const char *env_cc = getenv_func ("CC");
  state->cc = tool_choose_cc (env_cc, state->msvc_syntax, default_cc);
  // Must precede the next test, which may set msvc_syntax because of the compiler's name; here the
  // flag still means only what was set beforehand.
  state->cc_is_default = (env_cc == NULL || *env_cc == '\0') && !state->msvc_syntax;
  if (tool_cc_wants_msvc (state->cc.c_str ()))
    state->msvc_syntax = true;

  const char *value;
  state->cflags = (value = getenv_func ("CFLAGS")) != NULL ? value : "";
  state->ldflags = (value = getenv_func ("LDFLAGS")) != NULL ? value : "";
  state->libs = (value = getenv_func ("LIBS")) != NULL ? value : "";
}

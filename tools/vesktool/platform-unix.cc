/* Running commands without a shell: every command is an argument
 * vector, so that no file name can turn into another command. */
#include "platform.h"

#include "pkgconfig.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* The tool's own descriptors are only the standard streams, and GLib
 * opens its pipes close-on-exec: leaving the rest alone lets GLib start
 * the child with posix_spawn, which keeps the tool as quick as calling
 * the program directly. */
static const GSpawnFlags spawn_flags = (GSpawnFlags) (G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN | G_SPAWN_LEAVE_DESCRIPTORS_OPEN);

static char **
to_strv (const std::vector<std::string> &words)
{
  char **strv = g_new0 (char *, words.size () + 1);
  for (gsize i = 0; i < words.size (); i++)
    strv[i] = g_strdup (words[i].c_str ());
  return strv;
}

void
tool_platform_run (const ToolCommand &command)
{
  g_return_if_fail (!command.argv.empty ());

  g_auto (GStrv) argv = to_strv (command.argv);
  g_autoptr (GError) error = NULL;

  /* The echoed line must come before whatever the command prints. */
  fflush (stdout);
  if (!g_spawn_sync (NULL, argv, NULL, spawn_flags, NULL, NULL, NULL, NULL,
                     NULL, &error))
    g_printerr ("%s\n", error->message);
}

bool
tool_platform_read_first_line (const std::string &command, std::string &line,
                               GError **error)
{
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  g_auto (GStrv) argv = NULL;
  GPid pid;
  int  out_fd = -1;

  fflush (stdout);
  if (!g_shell_parse_argv (command.c_str (), NULL, &argv, NULL) || !g_spawn_async_with_pipes (
                                                                     NULL, argv, NULL,
                                                                     (GSpawnFlags) (spawn_flags | G_SPAWN_DO_NOT_REAP_CHILD), NULL, NULL,
                                                                     &pid, NULL, &out_fd, NULL, NULL))
    {
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_CANNOT_RUN, "Cannot run '%s'",
                   command.c_str ());
      return false;
    }

  /* Read no more than the first line can use; the child gets a broken
   * pipe if it has more to say, so that it cannot block us. */
  char  buffer[TOOL_PKG_CONFIG_LINE_MAX + 1];
  gsize filled = 0;
  while (filled < TOOL_PKG_CONFIG_LINE_MAX)
    {
      ssize_t n = read (out_fd, buffer + filled, TOOL_PKG_CONFIG_LINE_MAX - filled);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      bool has_newline = memchr (buffer + filled, '\n', (gsize) n) != NULL;
      filled += (gsize) n;
      if (has_newline)
        break;
    }
  close (out_fd);

  while (waitpid (pid, NULL, 0) < 0 && errno == EINTR)
    ;
  g_spawn_close_pid (pid);

  line = tool_first_line (buffer, filled);
  return true;
}

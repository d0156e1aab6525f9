/* Running commands without a shell: every command is an argument
 * vector, so that no file name can turn into another command. */
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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

static std::string
describe_wait_status (int wait_status)
{
  g_autofree char *reason = NULL;
  if (WIFEXITED (wait_status))
    reason = g_strdup_printf ("exit status %d", WEXITSTATUS (wait_status));
  else if (WIFSIGNALED (wait_status))
    reason = g_strdup_printf ("killed by signal %d", WTERMSIG (wait_status));
  else
    reason = g_strdup_printf ("wait status %d", wait_status);
  return reason;
}

ToolRunResult
tool_platform_run (const ToolCommand &command)
{
  ToolRunResult result;
  g_return_val_if_fail (!command.argv.empty (), result);

  g_auto (GStrv) argv = to_strv (command.argv);
  g_autoptr (GError) error = NULL;
  int wait_status = 0;

  /* The echoed line must come before whatever the command prints. */
  fflush (stdout);
  if (!g_spawn_sync (NULL, argv, NULL, spawn_flags, NULL, NULL, NULL, NULL,
                     &wait_status, &error))
    {
      g_printerr ("%s\n", error->message);
      result.reason = "it could not be started";
      return result;
    }
  result.ok = WIFEXITED (wait_status) && WEXITSTATUS (wait_status) == 0;
  if (!result.ok)
    result.reason = describe_wait_status (wait_status);
  return result;
}

/* posix_spawnp() directly rather than g_spawn_async_with_pipes(): the
 * flag queries run once per compile in a plug-in's build, and every
 * step between the tool's start and pkg-config's is paid each time. */
ToolReadStatus
tool_platform_read_output (const std::string &command, gsize max,
                           guint timeout_seconds, std::string &output)
{
  output.clear ();

  g_auto (GStrv) argv = NULL;
  int fds[2];
  if (!g_shell_parse_argv (command.c_str (), NULL, &argv, NULL) || pipe2 (fds, O_CLOEXEC) != 0)
    return TOOL_READ_CANNOT_RUN;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init (&actions);
  posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
  fflush (stdout);
  pid_t pid;
  int   spawn_error = posix_spawnp (&pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy (&actions);
  close (fds[1]);
  if (spawn_error != 0)
    {
      close (fds[0]);
      return TOOL_READ_CANNOT_RUN;
    }

  const gint64   deadline = g_get_monotonic_time () + (gint64) timeout_seconds * G_USEC_PER_SEC;
  ToolReadStatus status = TOOL_READ_DONE;
  char           buffer[16384];
  for (;;)
    {
      gint64 left = deadline - g_get_monotonic_time ();
      if (left <= 0)
        {
          status = TOOL_READ_TIMED_OUT;
          break;
        }
      struct pollfd ready = { fds[0], POLLIN, 0 };
      int           n = poll (&ready, 1, (int) MIN (left / 1000 + 1, G_MAXINT));
      if (n < 0 && errno == EINTR)
        continue;
      if (n == 0)
        continue; /* the deadline is checked above */
      ssize_t got = read (fds[0], buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (got <= 0)
        break;
      if (output.size () + (gsize) got > max)
        {
          output.append (buffer, max + 1 - output.size ());
          status = TOOL_READ_TOO_LONG;
          break;
        }
      output.append (buffer, (gsize) got);
    }
  close (fds[0]);

  if (status != TOOL_READ_DONE)
    {
      /* Given up on: it must not go on writing or waiting behind us. */
      kill (pid, SIGKILL);
      while (waitpid (pid, NULL, 0) < 0 && errno == EINTR)
        ;
    }
  else
    {
      /* It has answered and closed its output: that is all the tool
       * needs.  Reap it if it is gone already; one that lingers is not
       * waited for (it ends on its own, after the tool). */
      (void) waitpid (pid, NULL, WNOHANG);
    }
  return status;
}

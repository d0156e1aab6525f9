#include "test-connection.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

StartedPlugIn
start_plug_in (const std::string &program, vesk_wire::Native pixels, vesk_wire::Native shadow)
{
  int pair[2];
  g_assert_cmpint (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), ==, 0);
  const int   sources[] = { pair[1], static_cast<int> (pixels), static_cast<int> (shadow) };
  const int   targets[] = { 3, 4, 5 };
  const char *argv[] = { program.c_str (), "-vesk", "3", nullptr };
  GPid        pid = 0;
  GError     *error = nullptr;
  /* Without blocks, the connection alone. */
  gsize count = pixels >= 0 && shadow >= 0 ? G_N_ELEMENTS (sources) : 1;
  g_assert_true (g_spawn_async_with_pipes_and_fds (
    nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, -1, -1, -1, sources,
    targets, count, &pid, nullptr, nullptr, nullptr, &error));
  g_assert_no_error (error);
  close (pair[1]);
  return { pair[0], pid };
}

int
wait_plug_in (GPid process)
{
  int status = 0;
  g_assert_cmpint (waitpid (process, &status, 0), ==, process);
  g_spawn_close_pid (process);
  return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

std::string
program_beside (const char *argv0, const char *name)
{
  g_autofree gchar *directory = g_path_get_dirname (argv0);
  g_autofree gchar *path = g_build_filename (directory, name, nullptr);
  return path;
}

#include "sessionbus.h"

#include "interrupt.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* How long the daemon may take to say where it listens. */
constexpr int START_TIMEOUT_MS = 10 * 1000;

/* Whether something listens on the Unix socket; an abstract name starts
 * with a NUL.  A listener too busy to take us at once still counts. */
bool
socket_answers (const std::string &name, bool abstract)
{
  struct sockaddr_un where = {};
  where.sun_family = AF_UNIX;
  std::size_t offset = abstract ? 1 : 0;
  if (name.empty () || name.size () + offset >= sizeof where.sun_path)
    return false;
  std::memcpy (where.sun_path + offset, name.data (), name.size ());
  int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return false;
  socklen_t size = static_cast<socklen_t> (offsetof (struct sockaddr_un, sun_path) + offset +
                                           name.size ());
  int       result = connect (fd, reinterpret_cast<struct sockaddr *> (&where), size);
  bool      answers = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
  close (fd);
  return answers;
}

/* A value of a D-Bus address with its %XX escapes undone. */
std::string
unescape (const std::string &value)
{
  std::string out;
  for (std::size_t i = 0; i < value.size (); i++)
    {
      if (value[i] == '%' && i + 2 < value.size () && g_ascii_isxdigit (value[i + 1]) &&
          g_ascii_isxdigit (value[i + 2]))
        {
          out += static_cast<char> (g_ascii_xdigit_value (value[i + 1]) * 16 +
                                    g_ascii_xdigit_value (value[i + 2]));
          i += 2;
        }
      else
        out += value[i];
    }
  return out;
}

/* One address of a list: "unix:path=/run/user/1000/bus", say. */
bool
address_answers (const std::string &address)
{
  std::size_t colon = address.find (':');
  if (colon == std::string::npos)
    return false;
  if (address.compare (0, colon, "unix") != 0)
    return true;
  g_auto (GStrv) pairs = g_strsplit (address.c_str () + colon + 1, ",", -1);
  for (gchar **pair = pairs; *pair != nullptr; pair++)
    {
      if (g_str_has_prefix (*pair, "path="))
        return socket_answers (unescape (*pair + 5), false);
      if (g_str_has_prefix (*pair, "abstract="))
        return socket_answers (unescape (*pair + 9), true);
    }
  /* dir=, tmpdir=, runtime=: where a server listens, not one to reach. */
  return false;
}

void
end_with_parent (gpointer)
{
  /* Should the runner die without a word, the daemon goes with it. */
  prctl (PR_SET_PDEATHSIG, SIGTERM);
}

/* Waits for the process until deadline; false when it still runs. */
bool
wait_until (pid_t pid, gint64 deadline)
{
  for (;;)
    {
      pid_t done = waitpid (pid, nullptr, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR))
        return true;
      if (g_get_monotonic_time () >= deadline)
        return false;
      g_usleep (2000);
    }
}

} // namespace

bool
session_bus_reachable ()
{
  const char *given = g_getenv ("DBUS_SESSION_BUS_ADDRESS");
  if (given == nullptr || *given == '\0')
    {
      const char *runtime = g_getenv ("XDG_RUNTIME_DIR");
      if (runtime == nullptr || *runtime == '\0')
        return false;
      g_autofree gchar *bus = g_build_filename (runtime, "bus", nullptr);
      return socket_answers (bus, false);
    }
  g_auto (GStrv) addresses = g_strsplit (given, ";", -1);
  for (gchar **address = addresses; *address != nullptr; address++)
    if (**address != '\0' && address_answers (*address))
      return true;
  return false;
}

SessionBus::~SessionBus ()
{
  stop ();
}

bool
SessionBus::start (GError **error)
{
  g_autofree gchar *daemon = g_find_program_in_path ("dbus-daemon");
  if (daemon == nullptr)
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                           "dbus-daemon is not installed");
      return false;
    }

  /* A directory of its own keeps the socket from others' eyes; a socket
   * path must fit in 108 bytes, which a long TMPDIR may not leave. */
  /* TMPDIR is read here and not through g_get_tmp_dir (), whose first
   * call from here upset LeakSanitizer's check at the runner's exit in the
   * runs that save through GEGL. */
  const char *tmp = g_getenv ("TMPDIR");
  std::string directory = std::string (tmp != nullptr && g_path_is_absolute (tmp) ? tmp : "/tmp") +
                          "/vesk-bus-XXXXXX";
  if (directory.size () + 5 >= sizeof (sockaddr_un::sun_path))
    directory = "/tmp/vesk-bus-XXXXXX";
  if (mkdtemp (&directory[0]) == nullptr)
    {
      int saved = errno;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot make a directory for the bus: %s", g_strerror (saved));
      return false;
    }
  directory_ = directory;
  socket_ = directory_ + "/bus";
  interrupt_track_bus (0, socket_.c_str (), directory_.c_str ());

  g_autofree gchar *escaped = g_dbus_address_escape_value (socket_.c_str ());
  g_autofree gchar *listen = g_strdup_printf ("--address=unix:path=%s", escaped);
  const gchar      *argv[] = { daemon, "--session", "--nofork", "--nopidfile",
                               "--nosyslog", listen, "--print-address=3", nullptr };
  /* gvfs's daemons, started by the bus, mount nothing in the file system
   * for a bus that lives only as long as the run. */
  g_auto (GStrv) environment = g_environ_unsetenv (g_get_environ (), "DBUS_SESSION_BUS_ADDRESS");
  environment = g_environ_setenv (environment, "GVFS_DISABLE_FUSE", "1", TRUE);

  int pipe_fds[2];
  if (pipe2 (pipe_fds, O_CLOEXEC) != 0)
    {
      int saved = errno;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot make a pipe for the bus: %s", g_strerror (saved));
      stop ();
      return false;
    }
  int  source[] = { pipe_fds[1] };
  int  target[] = { 3 };
  GPid pid = 0;
  /* No signal between starting the daemon and knowing it. */
  interrupt_defer ();
  bool spawned = g_spawn_async_with_pipes_and_fds (
    nullptr, argv, environment,
    static_cast<GSpawnFlags> (G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                              G_SPAWN_STDERR_TO_DEV_NULL),
    end_with_parent, nullptr, -1, -1, -1, source, target, 1, &pid, nullptr, nullptr, nullptr,
    error);
  if (spawned)
    {
      pid_ = pid;
      interrupt_track_bus (pid_, socket_.c_str (), directory_.c_str ());
    }
  interrupt_resume ();
  close (pipe_fds[1]);
  if (!spawned)
    {
      close (pipe_fds[0]);
      stop ();
      return false;
    }

  /* The daemon prints its address once it listens. */
  std::string  line;
  const gint64 deadline = g_get_monotonic_time () + START_TIMEOUT_MS * 1000;
  while (line.find ('\n') == std::string::npos && line.size () < 4096)
    {
      gint64        left_ms = (deadline - g_get_monotonic_time ()) / 1000;
      struct pollfd fd = { pipe_fds[0], POLLIN, 0 };
      int           ready = left_ms > 0 ? poll (&fd, 1, static_cast<int> (left_ms)) : 0;
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0)
        break;
      char    chunk[512];
      ssize_t n = read (pipe_fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      line.append (chunk, static_cast<std::size_t> (n));
    }
  close (pipe_fds[0]);
  std::size_t end = line.find ('\n');
  if (end == std::string::npos || end == 0)
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED,
                           "dbus-daemon did not say where it listens");
      stop ();
      return false;
    }
  address_ = line.substr (0, end);
  return true;
}

void
SessionBus::stop ()
{
  if (pid_ > 0)
    {
      kill (pid_, SIGTERM);
      if (!wait_until (pid_, g_get_monotonic_time () + G_USEC_PER_SEC))
        {
          kill (pid_, SIGKILL);
          while (waitpid (pid_, nullptr, 0) < 0 && errno == EINTR)
            ;
        }
      pid_ = -1;
    }
  if (!socket_.empty ())
    g_unlink (socket_.c_str ());
  if (!directory_.empty ())
    g_rmdir (directory_.c_str ());
  interrupt_track_bus (0, nullptr, nullptr);
  socket_.clear ();
  directory_.clear ();
  address_.clear ();
}

bool
SessionBus::running () const
{
  return pid_ > 0;
}

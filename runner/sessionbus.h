/* A session bus for the plug-in's run when the user has none.
 *
 * GIO reaches remote files (http, sftp, ...) through gvfs, whose daemons
 * live on the session bus.  A runner started outside a desktop session
 * (a terminal on a server, a CI job) has no bus, and such a plug-in would
 * fail with "Operation not supported".  The runner then starts a
 * dbus-daemon of its own, as dbus-run-session does, gives its address to
 * the plug-in, and ends it with the run: when the run ends, on a timeout
 * or a crash of the plug-in, on SIGINT, SIGTERM and SIGHUP (interrupt.h),
 * and, should the runner itself die, by the kernel (the daemon gets
 * SIGTERM when its parent ends).  The daemons the bus starts for the
 * plug-in (gvfs's) end when it goes.  A user's bus is used as it is. */
#pragma once

#include <gio/gio.h>
#include <glib.h>
#ifndef G_OS_WIN32
#include <sys/types.h>
#endif

#include <string>

/* Whether the session bus that GIO would use answers: the addresses of
 * DBUS_SESSION_BUS_ADDRESS, or $XDG_RUNTIME_DIR/bus when that is unset.
 * Transports other than Unix sockets are taken as reachable. */
bool session_bus_reachable ();

class SessionBus
{
public:
  SessionBus () = default;
  ~SessionBus ();
  SessionBus (const SessionBus &) = delete;
  SessionBus &operator= (const SessionBus &) = delete;

  /* Starts dbus-daemon on a socket in a new directory of its own; false
   * with error when it cannot. */
  bool start (GError **error);
  /* Ends the daemon and removes its socket and directory; again is
   * nothing. */
  void stop ();

  bool running () const;

  const std::string &address () const { return address_; }

private:
#ifndef G_OS_WIN32
  pid_t pid_ = -1;
#endif
  std::string directory_;
  std::string socket_;
  std::string address_;
};

/* One wait of the session on Linux: poll on the connection, the pidfd of
 * the plug-in's process and the request input. */
#include "session-private.h"

#include <cerrno>
#include <poll.h>

Session::Woke
Session::wait_once (int wait_ms, bool watch_input)
{
  /* The plug-in's process is watched beside its connection: once it has
   * ended, what it sent is read, and then it has ended even if a child of
   * its holds the connection open. */
  struct pollfd fds[3] = { { connection_.fd (), connection_.events (), 0 },
                           { process_ended_ ? -1 : pid_fd_, POLLIN, 0 },
                           { -1, POLLIN, 0 } };
  nfds_t        count = 2;
  if (watch_input && requests_.fd () >= 0)
    {
      fds[2].fd = requests_.fd ();
      count = 3;
    }
  int ready = poll (fds, count, wait_ms);
  if (ready < 0)
    {
      if (errno == EINTR)
        return Woke::MOVED;
      g_printerr ("vesk-plug-in-runner: poll: %s\n", g_strerror (errno));
      return Woke::FAILED;
    }
  if (ready == 0)
    return Woke::NOTHING;
  if (fds[1].revents != 0)
    process_ended_ = true;
  if (count == 3 && fds[2].revents != 0)
    return Woke::INPUT;
  if (fds[0].revents & POLLOUT)
    connection_.write_some ();
  /* A hang-up is read even while the queue is full: what came before it
   * still counts, and the end is seen. */
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
    if (connection_.read_some (reader_))
      last_activity_ = g_get_monotonic_time ();
  return Woke::MOVED;
}

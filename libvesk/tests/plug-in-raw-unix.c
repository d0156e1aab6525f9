#include "plug-in-raw.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The runner's layout of descriptors: the connection, then the pixels and
 * the shadow of each drawable. */
#define PIXELS_FD 4
#define SHADOW_FD 5

static int channel_fd = -1;

void
raw_set_channel (const gchar *argument)
{
  channel_fd = atoi (argument);
}

gboolean
raw_write (const void *data, gsize size, gchar **error)
{
  const guint8 *bytes = data;

  while (size > 0)
    {
      ssize_t n = write (channel_fd, bytes, size);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        {
          *error = g_strdup (g_strerror (errno));
          return FALSE;
        }
      bytes += n;
      size -= (gsize) n;
    }
  return TRUE;
}

gsize
raw_read (void *buffer, gsize size)
{
  for (;;)
    {
      ssize_t n = read (channel_fd, buffer, size);
      if (n < 0 && errno == EINTR)
        continue;
      return n > 0 ? (gsize) n : 0;
    }
}

void
raw_wait_forever (void)
{
  for (;;)
    pause ();
}

void
raw_crash (void)
{
  raise (SIGSEGV);
  abort ();
}

static int
memory_fd (const gchar *memory)
{
  return g_strcmp0 (memory, "pixels") == 0 ? PIXELS_FD : SHADOW_FD;
}

void
raw_tamper_before_merge (const gchar *memory)
{
  int fd = memory_fd (memory);

  g_printerr ("hostile: shrinking the %s: %s\n", memory,
              ftruncate (fd, 0) == 0 ? "done" : g_strerror (errno));
  g_printerr ("hostile: adding a seal against writing: %s\n",
              fcntl (fd, F_ADD_SEALS, F_SEAL_WRITE) == 0 ? "done" : g_strerror (errno));
}

void
raw_tamper_after_merge (const gchar *memory)
{
  g_printerr ("hostile: growing the %s: %s\n", memory,
              ftruncate (memory_fd (memory), (off_t) 1 << 30) == 0 ? "done" : g_strerror (errno));
}

void
raw_maybe_leave_child (int argc, char **argv)
{
  if (g_getenv ("HOSTILE_LEAVE_CHILD") == NULL)
    return;
  int   channel = argc == 3 ? atoi (argv[2]) : 3;
  pid_t child = fork ();
  if (child == 0)
    {
      /* Only the connection is kept, so that the host's own pipes end. */
      for (int fd = 0; fd < 1024; fd++)
        if (fd != channel)
          close (fd);
      struct pollfd watch = { channel, POLLIN, 0 };
      /* The host's end closed, or two minutes at most. */
      for (int waited = 0; waited < 120; waited++)
        if (poll (&watch, 1, 1000) > 0 && (watch.revents & (POLLHUP | POLLERR)) != 0)
          break;
      _exit (0);
    }
  g_printerr ("hostile: exiting, with a child that holds the connection\n");
  _exit (1);
}

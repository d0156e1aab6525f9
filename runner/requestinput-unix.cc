/* The request input on Linux: a descriptor, polled with the plug-in
 * when it is not a regular file. */
#include "requests.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void
RequestSource::close_input ()
{
  if (own_fd_ && fd_ >= 0)
    close (fd_);
  fd_ = -1;
  own_fd_ = false;
}

bool
RequestSource::open_input (const std::string &path, GError **error)
{
  bool        standard_input = path == "-";
  const char *shown = standard_input ? "standard input" : path.c_str ();
  int         fd = 0;
  if (!standard_input)
    {
      /* Not blocking, so that a FIFO without a writer yet does not stop
       * the runner here; not a controlling terminal either. */
      fd = ::g_open (path.c_str (), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
      if (fd < 0)
        {
          int saved = errno;
          g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                       "cannot open the requests %s: %s", shown, g_strerror (saved));
          return false;
        }
    }

  struct stat info;
  const char *refused = nullptr;
  if (fstat (fd, &info) != 0)
    refused = g_strerror (errno);
  else if (S_ISDIR (info.st_mode))
    refused = "it is a directory";
  else if ((S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode)) && isatty (fd) != 1)
    refused = "it is a device, not a file";
  if (refused != nullptr)
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE,
                   "cannot read the requests %s: %s", shown, refused);
      if (!standard_input)
        close (fd);
      return false;
    }

  fd_ = fd;
  own_fd_ = !standard_input;
  path_ = shown;
  /* A regular file is read whenever a line is wanted; anything else may
   * wait for its writer, so the runner polls it with the plug-in. */
  interactive_ = !S_ISREG (info.st_mode);
  if (!interactive_)
    {
      int flags = fcntl (fd_, F_GETFL);
      if (flags >= 0)
        fcntl (fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
  return true;
}

bool
RequestSource::fill ()
{
  if (fd_ < 0)
    return false;
  char chunk[4096];
  for (;;)
    {
      ssize_t n = read (fd_, chunk, sizeof chunk);
      if (n > 0)
        {
          lines_.feed (chunk, static_cast<std::size_t> (n));
          return true;
        }
      if (n < 0 && errno == EINTR)
        continue;
      /* Nothing yet from a FIFO or pipe: the runner polls again. */
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
      if (n < 0)
        {
          g_autofree gchar *message = g_strdup_printf ("cannot read the requests %s: %s",
                                                       path_.c_str (), g_strerror (errno));
          read_error_ = message;
        }
      close_input ();
      lines_.end ();
      return false;
    }
}

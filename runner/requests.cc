#include "requests.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool
parse_request_line (const std::string &text, int line, Request *request, bool *blank,
                    GError **error)
{
  *blank = false;
  if (!g_utf8_validate (text.c_str (), static_cast<gssize> (text.size ()), nullptr) ||
      text.find ('\0') != std::string::npos)
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                   "line %d: not valid UTF-8", line);
      return false;
    }
  gchar **words = nullptr;
  GError *local = nullptr;
  if (!g_shell_parse_argv (text.c_str (), nullptr, &words, &local))
    {
      if (g_error_matches (local, G_SHELL_ERROR, G_SHELL_ERROR_EMPTY_STRING))
        {
          g_error_free (local);
          *blank = true;
          return true;
        }
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "line %d: %s", line,
                   local->message);
      g_error_free (local);
      return false;
    }
  if (words[0][0] == '#')
    {
      g_strfreev (words);
      *blank = true;
      return true;
    }

  request->line = line;
  request->procedure = words[0];
  request->arguments.clear ();
  bool ok = true;
  for (int i = 1; words[i] != nullptr && ok; i++)
    {
      const char *equals = strchr (words[i], '=');
      if (equals == nullptr || equals == words[i])
        {
          g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                       "line %d: \"%s\" is not NAME=VALUE", line, words[i]);
          ok = false;
          break;
        }
      request->arguments.emplace_back (std::string (static_cast<const char *> (words[i]), equals), std::string (equals + 1));
    }
  g_strfreev (words);
  return ok;
}

RequestSource::~RequestSource ()
{
  if (fd_ > 0)
    close (fd_);
}

bool
RequestSource::open (const std::string &path, GError **error)
{
  if (path == "-")
    {
      fd_ = 0;
      interactive_ = true;
      return true;
    }
  fd_ = ::g_open (path.c_str (), O_RDONLY | O_CLOEXEC, 0);
  if (fd_ < 0)
    {
      int saved = errno;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                   "cannot open the requests %s: %s", path.c_str (), g_strerror (saved));
      return false;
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
          buffer_.append (chunk, static_cast<size_t> (n));
          return true;
        }
      if (n < 0 && errno == EINTR)
        continue;
      /* The end of the input, or an error, which ends it all the same; a
       * last line without its newline still counts. */
      if (fd_ > 0)
        close (fd_);
      fd_ = -1;
      if (!buffer_.empty () && buffer_.back () != '\n')
        buffer_.push_back ('\n');
      return false;
    }
}

bool
RequestSource::next_line (std::string *line, int *number)
{
  size_t end = buffer_.find ('\n');
  if (end == std::string::npos)
    return false;
  line->assign (buffer_, 0, end);
  if (!line->empty () && line->back () == '\r')
    line->pop_back ();
  buffer_.erase (0, end + 1);
  *number = ++line_number_;
  return true;
}

#include "requests.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cstring>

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
  /* A comment is skipped before the line is split, so that its text
   * (an apostrophe, say) is never read as shell quoting. */
  std::size_t first = text.find_first_not_of (" \t");
  if (first != std::string::npos && text[first] == '#')
    {
      *blank = true;
      return true;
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

void
RequestLines::feed (const char *data, std::size_t size)
{
  if (ended_)
    return;
  if (skipping_)
    {
      /* The rest of a line over the limit is dropped as it comes. */
      const void *newline = memchr (data, '\n', size);
      if (newline == nullptr)
        return;
      std::size_t used = static_cast<const char *> (newline) - data + 1;
      data += used;
      size -= used;
      skipping_ = false;
    }
  /* Lines taken are dropped from the front once they are half of it, so
   * that taking lines one by one costs no more than reading them. */
  if (start_ > 0 && start_ >= buffer_.size () / 2)
    {
      buffer_.erase (0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
  buffer_.append (data, size);
}

void
RequestLines::end ()
{
  if (!skipping_ && start_ < buffer_.size () && buffer_.back () != '\n')
    buffer_.push_back ('\n');
  skipping_ = false;
  ended_ = true;
}

RequestLines::Next
RequestLines::next (std::string *line, int *number)
{
  /* What was searched before holds no line feed; bytes that come one at
   * a time are searched once each. */
  std::size_t end = buffer_.find ('\n', scanned_);
  if (end == std::string::npos)
    {
      scanned_ = buffer_.size ();
      /* One byte more than the limit may still be the carriage return of
       * a line of just the limit. */
      if (buffer_.size () - start_ <= REQUEST_LINE_MAX + 1)
        return Next::NEED_MORE;
      *number = ++line_number_;
      buffer_.clear ();
      start_ = scanned_ = 0;
      skipping_ = !ended_;
      return Next::TOO_LONG;
    }

  std::size_t length = end - start_;
  /* A carriage return before the line feed is not part of the line. */
  if (length > 0 && buffer_[end - 1] == '\r')
    length--;
  *number = ++line_number_;
  Next next = Next::TOO_LONG;
  if (length <= REQUEST_LINE_MAX)
    {
      line->assign (buffer_, start_, length);
      next = Next::LINE;
    }
  start_ = scanned_ = end + 1;
  return next;
}

RequestSource::~RequestSource ()
{
  close_input ();
}

bool
RequestSource::open (const std::string &path, GError **error)
{
  return open_input (path, error);
}

bool
RequestSource::next_line (std::string *line, int *number, GError **error)
{
  switch (lines_.next (line, number))
    {
    case RequestLines::Next::LINE:
      return true;
    case RequestLines::Next::TOO_LONG:
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE,
                   "line %d: longer than %zu bytes, the limit of a request line",
                   *number, REQUEST_LINE_MAX);
      return false;
    case RequestLines::Next::NEED_MORE:
      break;
    }
  if (!read_error_.empty () && lines_.empty ())
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, read_error_.c_str ());
      read_error_.clear ();
    }
  return false;
}

bool
RequestSource::requests_left ()
{
  for (;;)
    {
      std::string text;
      int         number = 0;
      g_autoptr (GError) error = nullptr;
      if (next_line (&text, &number, &error))
        {
          Request request;
          bool    blank = false;
          g_autoptr (GError) ignored = nullptr;
          if (!parse_request_line (text, number, &request, &blank, &ignored) || !blank)
            return true;
          continue;
        }
      if (error != nullptr)
        return true;
      if (interactive_ || fd_ < 0)
        return false;
      fill ();
    }
}

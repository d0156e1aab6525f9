/* The runner's event lines on standard output.  When standard output is a
 * terminal, progress shows as a live bar instead of its three lines.
 *
 * Every value that comes from the plug-in goes through escape_value()
 * before it joins a line, so that one event is always one line whatever
 * the plug-in sends. */
#pragma once

#include <glib.h>

#include <cstring>
#include <string>

/* The bytes with a backslash as two, line feed as backslash-n, carriage
 * return as backslash-r, and the other ASCII control characters (NUL
 * among them), DEL and every byte that is not part of a whole UTF-8
 * character as backslash-x and two lower-case hex digits; text, UTF-8
 * included, stays as it is. */
std::string escape_bytes (const char *data, std::size_t size);

inline std::string
escape_value (const char *text)
{
  return escape_bytes (text, strlen (text));
}

inline std::string
escape_value (const std::string &text)
{
  return escape_bytes (text.data (), text.size ());
}

class Events
{
public:
  Events ();

  void line (const std::string &text);
  void progress_init (const std::string &message);
  void progress_update (double fraction);
  void progress_end ();

private:
  void draw_bar ();
  void clear_bar ();

  bool        terminal_;
  bool        bar_shown_ = false;
  std::string message_;
  double      fraction_ = 0.0;
  int         pulse_ = 0;
};

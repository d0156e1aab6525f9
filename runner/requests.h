/* Requests for a persistent plug-in: one per line, words split by the
 * shell's quoting rules; the first word names a temporary procedure, each
 * other word is NAME=VALUE for one of its string arguments.  Empty lines
 * and lines whose first word starts with '#' are skipped. */
#pragma once

#include <glib.h>

#include <string>
#include <utility>
#include <vector>

struct Request
{
  int line = 0;
  std::string procedure;
  std::vector<std::pair<std::string, std::string>> arguments;
};

/* Splits one line; false with error for a line that is not a request;
 * *blank is set for a line that holds nothing to do. */
bool parse_request_line (const std::string &text, int line, Request *request,
                         bool *blank, GError **error);

/* A source of request lines: a file, or a descriptor read as its lines
 * come (standard input). */
class RequestSource
{
public:
  RequestSource () = default;
  ~RequestSource ();
  RequestSource (const RequestSource &) = delete;
  RequestSource &operator= (const RequestSource &) = delete;

  bool open (const std::string &path, GError **error);
  bool active () const { return fd_ >= 0 || !buffer_.empty (); }
  int fd () const { return fd_; }
  /* A whole line when one is buffered. */
  bool next_line (std::string *line, int *number);
  /* Reads what is there; false at the end of the input. */
  bool fill ();
  bool finished () const { return fd_ < 0 && buffer_.empty (); }
  bool interactive () const { return interactive_; }

private:
  int fd_ = -1;
  bool interactive_ = false;
  int line_number_ = 0;
  std::string buffer_;
};

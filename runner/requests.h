/* Requests for a persistent plug-in: one per line, words split by the
 * shell's quoting rules; the first word names a temporary procedure, each
 * other word is NAME=VALUE for one of its string arguments.  Empty lines
 * and lines whose first word starts with '#' are skipped. */
#pragma once

#include <glib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/* The longest request line, without its line feed.  A request travels as
 * one protocol frame (at most 16 MiB), and a line of this size stays far
 * below that whatever it holds. */
constexpr std::size_t REQUEST_LINE_MAX = 1024 * 1024;

struct Request
{
  int                                              line = 0;
  std::string                                      procedure;
  std::vector<std::pair<std::string, std::string>> arguments;
};

/* Splits one line; false with error for a line that is not a request;
 * *blank is set for a line that holds nothing to do. */
bool parse_request_line (const std::string &text, int line, Request *request,
                         bool *blank, GError **error);

/* Cuts bytes into numbered lines of at most REQUEST_LINE_MAX bytes.  A
 * longer line is reported once by its number and skipped up to its line
 * feed without being kept, so that no input makes the buffer grow past
 * the limit and what one feed adds. */
class RequestLines
{
public:
  enum class Next
  {
    LINE,
    NEED_MORE,
    TOO_LONG
  };

  void feed (const char *data, std::size_t size);
  /* The input has ended: a last line without its line feed still counts. */
  void end ();
  /* LINE with the line (carriage return and line feed removed) and its
   * number; TOO_LONG with the number of a line over the limit. */
  Next next (std::string *line, int *number);

  bool empty () const { return start_ == buffer_.size () && !skipping_; }

private:
  std::string buffer_;
  std::size_t start_ = 0;        /* where the next line begins */
  std::size_t scanned_ = 0;      /* no line feed from start_ up to here */
  bool        skipping_ = false; /* inside a line over the limit */
  bool        ended_ = false;
  int         line_number_ = 0;
};

/* A source of request lines: a regular file, read as needed, or a pipe,
 * FIFO, socket or terminal, read as its lines come (standard input is
 * "-").  Directories and other devices are refused when opened. */
class RequestSource
{
public:
  RequestSource () = default;
  ~RequestSource ();
  RequestSource (const RequestSource &) = delete;
  RequestSource &operator= (const RequestSource &) = delete;

  bool open (const std::string &path, GError **error);

  int fd () const { return fd_; }

  /* Input is still to come. */
  bool reading () const { return fd_ >= 0; }

#ifdef G_OS_WIN32
  /* Interactive input is read by a thread of its own, which sets this
   * event while what it read waits for fill(); nullptr for a file. */
  void *input_event () const;

  struct Reader; /* requestinput-win32.cc */
#endif

  /* A whole line when one is buffered.  False without an error when none
   * is; false with an error for a line over the limit or a failed read. */
  bool next_line (std::string *line, int *number, GError **error = nullptr);
  /* Reads what is there; false at the end of the input. */
  bool fill ();

  bool finished () const { return fd_ < 0 && lines_.empty () && read_error_.empty (); }

  /* Read as the lines come, with the runner polling for them. */
  bool interactive () const { return interactive_; }

  /* Whether a request is still to come: reads the rest of a regular file,
   * and looks at what is buffered of any other input. */
  bool requests_left ();

private:
  /* requestinput-unix.cc, requestinput-win32.cc */
  bool open_input (const std::string &path, GError **error);
  void close_input ();

#ifdef G_OS_WIN32
  std::shared_ptr<Reader> reader_;
#endif
  int          fd_ = -1;
  bool         own_fd_ = false;
  bool         interactive_ = false;
  std::string  path_;
  std::string  read_error_;
  RequestLines lines_;
};

/* What the plug-in prints.  Its standard output and standard error share
 * one pipe; a thread of the runner passes every byte on to the runner's
 * standard error as it comes (the runner's standard output holds only
 * event lines) and keeps the last few kilobytes, so that the runner can
 * quote what a plug-in said before it died: the dynamic loader's complaint
 * about a missing library, say. */
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>

/* How much of the plug-in's last output is kept for a message. */
constexpr std::size_t PLUG_IN_OUTPUT_KEPT = 2048;

class PlugInOutput
{
public:
  PlugInOutput ();
  ~PlugInOutput ();
  PlugInOutput (const PlugInOutput &) = delete;
  PlugInOutput &operator= (const PlugInOutput &) = delete;

#ifdef G_OS_WIN32
  /* Makes the pipe; its writing end, for the plug-in, is inheritable. */
  bool open (GError **error);

  void *child_handle () const { return write_; }
#else
  /* Makes the pipe; its writing end, for the plug-in, is numbered at
   * least lowest, above the descriptors the plug-in is given. */
  bool open (int lowest, GError **error);

  int child_fd () const { return write_fd_; }
#endif

  /* After the plug-in has started: the runner's copy of the writing end
   * is closed and the relay starts. */
  void start ();
  /* Waits until everything that holds the pipe (the plug-in, and what it
   * started) has closed it, or until deadline (monotonic time). */
  void wait_closed (gint64 deadline);
  /* When the runner ends: waits as wait_closed() does and stops the
   * relay.  A process the plug-in started that still holds the pipe (a
   * browser, say) keeps its output going to the runner's standard error
   * through a small process that relays it until it closes the pipe, as
   * it would have had without the runner in between (on Windows that
   * output is cut off instead: the pipe is closed).  Once is enough;
   * later calls do nothing. */
  void finish (gint64 deadline);
  /* The last output, escaped so that it stays on one line: "\\n" for a
   * line feed, "\\r", "\\\\", "\\xHH" for other control characters and
   * bytes that are not UTF-8; "..." in front when more came before it.
   * Line breaks and blanks at its end are left out. */
  std::string quoted_tail ();

private:
  static gpointer relay_thread (gpointer data);
  void            relay ();
  void            keep (const char *data, std::size_t size);
  void            mark_closed ();
  void            hand_over ();

#ifdef G_OS_WIN32
  void *read_ = nullptr;
  void *write_ = nullptr;
  bool  stopping_ = false; /* under mutex_ */
#else
  int read_fd_ = -1;
  int write_fd_ = -1;
  int wake_[2] = { -1, -1 };
#endif
  GThread    *thread_ = nullptr;
  GMutex      mutex_;
  GCond       closed_cond_;
  bool        closed_ = false;
  bool        cut_ = false;
  std::string tail_;
};

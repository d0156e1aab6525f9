/* The runner's event lines on standard output.  When standard output is a
 * terminal, progress shows as a live bar instead of its three lines. */
#pragma once

#include <glib.h>

#include <string>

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

  bool terminal_;
  bool bar_shown_ = false;
  std::string message_;
  double fraction_ = 0.0;
  int pulse_ = 0;
};

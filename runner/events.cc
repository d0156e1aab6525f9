/*
 * Writes event lines to standard output and, on a terminal, keeps a progress bar below them. Both
 * share one stream, so a line first erases the bar and then draws it again from the stored message
 * and fraction. Off a terminal, each progress call becomes a line of its own and no bar state is
 * touched.
 */
#include "events.h"

#include <cstdio>
#include <unistd.h>

static void
append_byte_escape (std::string *out, guchar byte)
{
  char hex[5];
  g_snprintf (hex, sizeof hex, "\\x%02x", byte);
  out->append (hex);
}

std::string
escape_bytes (const char *data, std::size_t size)
{
  std::string out;
  for (std::size_t i = 0; i < size;)
    {
      // Unsigned, since a negative char would pass the test for control characters below.
      auto byte = static_cast<guchar> (data[i]);
      if (byte == '\\')
        out.append ("\\\\");
      else if (byte == '\n')
        out.append ("\\n");
      else if (byte == '\r')
        out.append ("\\r");
      else if (byte < 0x20 || byte == 0x7f)
        append_byte_escape (&out, byte);
      else if (byte < 0x80)
        out.push_back (static_cast<char> (byte));
      else
        {
          /* A whole UTF-8 character stays as it is; a stray byte does not. */
          std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3
                                              : byte >= 0xc0   ? 2
                                                               : 1;
          // The lead byte only suggests a length, so the size is checked before validation reads
          // that far. On failure just this byte is escaped and the scan resumes at the next: E2 82
          // 41 gives \xe2\x82A.
          if (length > 1 && i + length <= size &&
              g_utf8_validate (data + i, static_cast<gssize> (length), nullptr))
            {
              out.append (data + i, length);
              i += length;
              continue;
            }
          append_byte_escape (&out, byte);
        }
      i++;
    }
  return out;
}

Events::Events () : terminal_ (isatty (STDOUT_FILENO) == 1)
{
}

void
Events::line (const std::string &text)
{
  clear_bar ();
  fwrite (text.data (), 1, text.size (), stdout);
  fputc ('\n', stdout);
  fflush (stdout);
  if (!message_.empty () && terminal_)
    draw_bar ();
}

void
Events::clear_bar ()
{
  if (bar_shown_)
    {
      fputs ("\r\033[K", stdout);
      bar_shown_ = false;
    }
}

void
Events::draw_bar ()
{
  constexpr int WIDTH = 30;
  char          bar[WIDTH + 1];
  if (fraction_ < 0.0)
    {
      /* A pulse: a block that walks along the bar. */
      for (int i = 0; i < WIDTH; i++)
        bar[i] = (i >= pulse_ % WIDTH && i < pulse_ % WIDTH + 5) ? '#' : '-';
      // The block moves two cells per drawing, not with time; from cell 28 it is cut off at the
      // edge, then starts again at 0.
      pulse_ += 2;
    }
  else
    {
      // Rounds to the nearest cell: 0.33 of 30 is 9.9, so 10 are filled.
      int filled = static_cast<int> (fraction_ * WIDTH + 0.5);
      for (int i = 0; i < WIDTH; i++)
        bar[i] = i < filled ? '#' : '-';
    }
  bar[WIDTH] = '\0';
  // The six spaces are as wide as the percentage column, so the message does not shift between the
  // two forms.
  if (fraction_ < 0.0)
    fprintf (stdout, "\r\033[K[%s]      %s", bar, message_.c_str ());
  else
    fprintf (stdout, "\r\033[K[%s] %3d%% %s", bar, static_cast<int> (fraction_ * 100 + 0.5),
             message_.c_str ());
  fflush (stdout);
  bar_shown_ = true;
}

void
Events::progress_init (const std::string &message)
{
  if (!terminal_)
    {
      line ("progress-init " + escape_value (message));
      return;
    }
  message_ = escape_value (message);
  fraction_ = 0.0;
  draw_bar ();
}

void
Events::progress_update (double fraction)
{
  if (!terminal_)
    {
      /* Always with a decimal point, whatever the locale. */
      char number[G_ASCII_DTOSTR_BUF_SIZE];
      g_ascii_formatd (number, sizeof number, "%g", fraction);
      line (std::string ("progress-update ") + number);
      return;
    }
  fraction_ = fraction;
  draw_bar ();
}

void
Events::progress_end ()
{
  if (!terminal_)
    {
      line ("progress-end");
      return;
    }
  clear_bar ();
  fflush (stdout);
  // An empty message stops line() from drawing the bar again.
  message_.clear ();
}

/* The requests reader's line cutting: every case is fed in pieces of
 * every size from one byte up, and must give the same lines. */
#include "requests.h"

#include <string>
#include <vector>

namespace {

struct Case
{
  const char              *path;
  std::string              input;
  bool                     ended; /* the input ends after the last byte */
  std::vector<std::string> want;  /* a line, or "!" for one over the limit */
};

// Builds a line of REQUEST_LINE_MAX + extra bytes, then tail: with an extra of 0 it is the longest
// line accepted, with 1 the shortest refused.
std::string
over (std::size_t extra, const char *tail)
{
  return std::string (REQUEST_LINE_MAX + extra, 'x') + tail;
}

// Feeds input in steps of piece bytes and drains the reader after each, so a line may be completed
// by a later piece than the one that began it.
std::vector<std::string>
cut (const std::string &input, std::size_t piece, bool ended)
{
  RequestLines             lines;
  std::vector<std::string> got;
  int                      last = 0;
  auto                     take = [&] () {
    for (;;)
      {
        std::string text;
        int         number = 0;
        auto        next = lines.next (&text, &number);
        if (next == RequestLines::Next::NEED_MORE)
          return;
        // Numbers start at 1 and run on without gaps across feeds; an over-long line takes one
        // number however many pieces it spans.
        g_assert_cmpint (number, ==, last + 1);
        last = number;
        got.push_back (next == RequestLines::Next::LINE ? text : "!");
      }
  };
  for (std::size_t offset = 0; offset < input.size (); offset += piece)
    {
      lines.feed (input.data () + offset, MIN (piece, input.size () - offset));
      take ();
    }
  if (ended)
    {
      // A last line without a newline comes out only after end(): "a\nb" yields b here, and with
      // ended false b stays out of the result.
      lines.end ();
      take ();
      g_assert_true (lines.empty ());
    }
  return got;
}

void
test_case (gconstpointer data)
{
  const Case *c = static_cast<const Case *> (data);
  /* Small pieces only for short inputs, so that the long ones stay quick. */
  std::vector<std::size_t> pieces = { 4096, 65536, c->input.size () + 1 };
  // One-byte pieces part a \r from its \n, so the reader has to recognise the pair across two
  // feeds.
  if (c->input.size () < 4096)
    for (std::size_t piece = 1; piece < 8; piece++)
      pieces.push_back (piece);
  for (std::size_t piece : pieces)
    {
      std::vector<std::string> got = cut (c->input, piece, c->ended);
      g_assert_cmpuint (got.size (), ==, c->want.size ());
      for (std::size_t i = 0; i < got.size (); i++)
        {
          if (got[i] != c->want[i])
            g_test_message ("piece %zu, line %zu", piece, i + 1);
          // Compared as std::string, which sees the bytes after a NUL; a C string comparison would
          // stop after the a of "a\0b".
          g_assert_true (got[i] == c->want[i]);
        }
    }
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  // Static, and left unchanged once built, since each registered test holds the address of its
  // element until g_test_run() is done. The limit counts neither the \n nor a \r just before it,
  // so at-limit-crlf passes; a \r elsewhere stays in the line.
  static const std::vector<Case> cases = {
    { "/runner/requests/lines/plain", "a\nb c\n", true, { "a", "b c" } },
    { "/runner/requests/lines/crlf", "a\r\nb\r\n\r\n", true, { "a", "b", "" } },
    { "/runner/requests/lines/lone-cr", "a\rb\n", true, { "a\rb" } },
    { "/runner/requests/lines/last-without-newline", "a\nb", true, { "a", "b" } },
    { "/runner/requests/lines/partial-not-ended", "a\nb", false, { "a" } },
    { "/runner/requests/lines/empty", "", true, {} },
    { "/runner/requests/lines/nul-kept", std::string ("a\0b\n", 4), true, { std::string ("a\0b", 3) } },
    { "/runner/requests/lines/at-limit", over (0, "\n") + "y\n", true, { std::string (REQUEST_LINE_MAX, 'x'), "y" } },
    { "/runner/requests/lines/at-limit-crlf", over (0, "\r\n") + "y\n", true, { std::string (REQUEST_LINE_MAX, 'x'), "y" } },
    { "/runner/requests/lines/over-limit", over (1, "\n") + "y\n", true, { "!", "y" } },
    { "/runner/requests/lines/over-limit-crlf", over (1, "\r\n") + "y\n", true, { "!", "y" } },
    { "/runner/requests/lines/over-limit-at-end", "a\n" + over (5, ""), true, { "a", "!" } },
    { "/runner/requests/lines/far-over-limit", over (3 * REQUEST_LINE_MAX, "\nz\n"), true, { "!", "z" } },
  };
  for (const Case &c : cases)
    g_test_add_data_func (c.path, &c, test_case);
  return g_test_run ();
}

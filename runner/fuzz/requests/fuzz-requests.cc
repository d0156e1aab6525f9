/* Fuzz target of the requests reader: the bytes of a requests file cut
 * into lines and each line split into a request.  The first byte picks
 * the size of the pieces the rest is fed in, so that lines cut at every
 * place are read too.  No line may exceed the limit, line numbers go up
 * one by one, and a request always names a procedure and only
 * NAME=VALUE arguments with a name. */
#include "requests.h"

#include <cstdint>
#include <cstdlib>

namespace {

void
check_line (const std::string &text, int number)
{
  if (text.size () > REQUEST_LINE_MAX || text.find ('\n') != std::string::npos)
    std::abort ();
  Request request;
  bool    blank = false;
  g_autoptr (GError) error = nullptr;
  bool ok = parse_request_line (text, number, &request, &blank, &error);
  if (ok != (error == nullptr))
    std::abort ();
  if (ok && !blank)
    {
      if (request.line != number || request.procedure.empty ())
        std::abort ();
      for (auto &[name, value] : request.arguments)
        if (name.empty () || name.find ('=') != std::string::npos)
          std::abort ();
    }
}

/* Takes every line there is; returns the number of the last. */
int
drain (RequestLines &lines, int last)
{
  for (;;)
    {
      std::string text;
      int         number = 0;
      auto        next = lines.next (&text, &number);
      if (next == RequestLines::Next::NEED_MORE)
        return last;
      if (number != last + 1)
        std::abort ();
      last = number;
      if (next == RequestLines::Next::LINE)
        check_line (text, number);
    }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
  if (size < 1)
    return 0;
  /* Up to 64 KiB pieces, so that a line over the limit is seen in parts. */
  const std::size_t piece = 1 + (static_cast<std::size_t> (data[0]) << 8);
  data++;
  size--;

  RequestLines lines;
  int          last = 0;
  for (std::size_t offset = 0; offset < size;)
    {
      const std::size_t n = size - offset < piece ? size - offset : piece;
      lines.feed (reinterpret_cast<const char *> (data) + offset, n);
      offset += n;
      last = drain (lines, last);
    }
  lines.end ();
  drain (lines, last);
  if (!lines.empty ())
    std::abort ();
  return 0;
}

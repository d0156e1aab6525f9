/* Fuzz target of the requests reader: the bytes of a requests file cut
 * into lines and each line split into a request.  The first byte picks
 * the size of the pieces the rest is fed in, so that lines cut at every
 * place are read too.  No line may exceed the limit, line numbers go up
 * one by one, and a request always names a procedure and only
 * NAME=VALUE arguments with a name.  The arguments are then read as the
 * runner reads them for a procedure with one argument of every kind:
 * either they are refused with a reason, or each value fits what its
 * argument declared. */
#include "arguments.h"
#include "requests.h"

#include <cstdint>
#include <cstdlib>

namespace {

ProcInfo
every_kind ()
{
  using vesk_wire::ArgumentKind;
  ProcInfo info;
  info.name = "p";
  ArgumentInfo argument;
  argument.name = "count";
  argument.kind = ArgumentKind::INT;
  argument.int_minimum = -5;
  argument.int_maximum = 100;
  info.arguments.push_back (argument);
  argument = ArgumentInfo ();
  argument.name = "scale";
  argument.kind = ArgumentKind::DOUBLE;
  argument.double_minimum = -1.5;
  argument.double_maximum = 2.5;
  info.arguments.push_back (argument);
  argument = ArgumentInfo ();
  argument.name = "sharpen";
  argument.kind = ArgumentKind::BOOLEAN;
  info.arguments.push_back (argument);
  argument = ArgumentInfo ();
  argument.name = "mode";
  argument.kind = ArgumentKind::CHOICE;
  argument.choices = { "fast", "good", "best" };
  argument.default_text = "good";
  info.arguments.push_back (argument);
  argument = ArgumentInfo ();
  argument.name = "label";
  info.arguments.push_back (argument);
  argument = ArgumentInfo ();
  argument.name = "tags";
  argument.kind = ArgumentKind::STRING_ARRAY;
  info.arguments.push_back (argument);
  return info;
}

void
check_arguments (const Request &request)
{
  static const ProcInfo      procedure = every_kind ();
  std::vector<GivenArgument> given;
  for (auto &[name, value] : request.arguments)
    given.push_back ({ name, value, false });
  std::vector<std::string> problems;
  GVariant                *arguments = arguments_from_text (procedure, given, ArgumentSource::REQUEST,
                                                            "", &problems);
  if ((arguments == nullptr) == problems.empty ())
    std::abort ();
  if (arguments == nullptr)
    return;
  g_variant_ref_sink (arguments);
  GVariantIter iter;
  g_variant_iter_init (&iter, arguments);
  const gchar *name;
  GVariant    *value;
  while (g_variant_iter_next (&iter, "{&sv}", &name, &value))
    {
      const ArgumentInfo *argument = procedure.find_argument (name);
      std::string         shown;
      if (argument == nullptr || !vesk_wire::argument_value_fits (*argument, value, &shown))
        std::abort ();
      g_variant_unref (value);
    }
  g_variant_unref (arguments);
}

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
      check_arguments (request);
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

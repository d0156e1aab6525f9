/* Fuzz target of the stack-trace cut.  The first three bytes pick the
 * bounds (bytes, lines, bytes of a line) and whether the file goes on;
 * the rest is the trace.  The text must be what g_utf8_make_valid() makes
 * of the bytes it stands for, with the direction controls shown as their
 * code point, and keep every bound. */
#include "config.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vesktrace.h"

/* Lines as a text view counts them. */
static gboolean
keeps_line_bounds (const gchar           *text,
                   const VeskTraceLimits *limits)
{
  guint lines = 0;
  gsize line_length = 0;

  for (const gchar *p = text; *p != '\0'; p = g_utf8_next_char (p))
    {
      gunichar c = g_utf8_get_char (p);

      if (c == '\r' && p[1] == '\n')
        continue;
      if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 ||
          c == 0x2029)
        {
          lines++;
          line_length = 0;
          continue;
        }
      line_length += c == '\t' ? 8 : (gsize) g_utf8_skip[(guchar) *p];
      if (line_length > limits->max_line_length)
        return FALSE;
    }
  /* A last line without its break counts as well. */
  return lines + (line_length > 0 ? 1 : 0) <= limits->max_lines;
}

/* VALID with each direction control as "<U+XXXX>"; the caller frees it. */
static gchar *
with_controls_shown (const gchar *valid)
{
  GString *out = g_string_new (NULL);

  for (const gchar *p = valid; *p != '\0'; p = g_utf8_next_char (p))
    {
      gunichar c = g_utf8_get_char (p);

      if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
          c == 0x200F || c == 0x061C)
        g_string_append_printf (out, "<U+%04X>", (guint) c);
      else
        g_string_append_unichar (out, c);
    }
  return g_string_free (out, FALSE);
}

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
  if (size < 3)
    return 0;

  const VeskTraceLimits limits = {
    (gsize) (data[0] & 0x7f) + 1, /* max_bytes */
    (guint) (data[1] & 0x0f),     /* max_lines */
    (gsize) (data[2] & 0x1f),     /* max_line_length */
    1000,
    1000,
  };
  const gboolean more = (data[0] & 0x80) != 0;
  const gchar   *trace = (const gchar *) data + 3;
  const gsize    length = size - 3;

  gsize              consumed = 0;
  VeskTraceCutReason reason;
  gboolean           at_line_start;
  gchar             *text = _vesk_trace_cut (trace, length, more, &limits, &consumed, &reason,
                                             &at_line_start);

  if (text == NULL || consumed > length || strlen (text) > limits.max_bytes)
    abort ();
  if (reason == VESK_TRACE_CUT_NONE && (more || consumed != length))
    abort ();
  if (!keeps_line_bounds (text, &limits))
    abort ();

  gchar *valid = g_utf8_make_valid (trace, (gssize) consumed);
  gchar *expected = with_controls_shown (valid);

  g_free (valid);

  if (strcmp (text, expected) != 0)
    abort ();

  gsize    text_length = strlen (text);
  gboolean ends_with_break = text_length == 0 || strchr ("\n\r\v\f", text[text_length - 1]) ||
                             g_str_has_suffix (text, "\302\205") ||
                             g_str_has_suffix (text, "\342\200\250") ||
                             g_str_has_suffix (text, "\342\200\251");
  if (at_line_start != ends_with_break)
    abort ();

  g_free (expected);
  g_free (text);
  return 0;
}

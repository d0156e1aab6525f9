/* The stack trace of the crashed program, read within bounds.
 *
 * A text view lays out every line it holds and cannot draw beyond about
 * 2^23 pixels, and one very long line costs gigabytes to lay out; so the
 * report keeps at most so many bytes, lines and bytes of one line, and
 * says what it left out. */
#include "config.h"

#include <string.h>

#include <glib/gi18n-lib.h>

#include "veskboundedread.h"
#include "vesktrace.h"

const VeskTraceLimits vesk_trace_default_limits = {
  64 * 1024 * 1024, /* max_bytes */
  200000,           /* max_lines */
  256 * 1024,       /* max_line_length */
  10 * 1000,        /* idle_ms */
  60 * 1000,        /* total_ms */
};

G_DEFINE_QUARK (vesk - trace - error - quark, vesk_trace_error)

static const gchar replacement[] = "\357\277\275"; /* U+FFFD */

/* Printable ASCII: copied as it stands, in runs. */
static inline gboolean
is_plain (guchar byte)
{
  return byte >= 0x20 && byte < 0x7f;
}

/* A tab is as wide as eight characters: in a line of many tabs it counts
 * eight bytes towards the line's length, or the line would grow wider
 * than the text's layout can measure. */
#define TAB_LENGTH 8

/* Characters that set the direction of the text around them stand as
 * their code point, as the dialog shows them in the rest of the report
 * (a trace can name files too); they are replaced here so that the
 * bounds count what is shown. */
static const struct
{
  gunichar    c;
  const gchar shown[9];
} bidi_controls[] = {
  { 0x061C, "<U+061C>" },
  { 0x200E, "<U+200E>" },
  { 0x200F, "<U+200F>" },
  { 0x202A, "<U+202A>" },
  { 0x202B, "<U+202B>" },
  { 0x202C, "<U+202C>" },
  { 0x202D, "<U+202D>" },
  { 0x202E, "<U+202E>" },
  { 0x2066, "<U+2066>" },
  { 0x2067, "<U+2067>" },
  { 0x2068, "<U+2068>" },
  { 0x2069, "<U+2069>" },
};

typedef struct
{
  gsize        in_length; /* bytes of the data */
  const gchar *out;       /* what stands for them in the text */
  gsize        out_length;
  gboolean     is_break;
} Unit;

/* The character or line break at DATA[I]; an invalid or zero byte is a
 * unit of its own, replaced by U+FFFD, as g_utf8_make_valid() does. */
static Unit
next_unit (const gchar *data,
           gsize        length,
           gsize        i)
{
  const guchar byte = (guchar) data[i];

  switch (byte)
    {
    case '\0':
      return { 1, replacement, 3, FALSE };
    case '\r':
      if (i + 1 < length && data[i + 1] == '\n')
        return { 2, data + i, 2, TRUE };
      return { 1, data + i, 1, TRUE };
    case '\n':
    case '\v':
    case '\f':
      return { 1, data + i, 1, TRUE };
    default:
      break;
    }

  if (byte < 0x80)
    return { 1, data + i, 1, FALSE };

  gsize skip = (gsize) g_utf8_skip[byte];

  if (skip > length - i || !g_utf8_validate_len (data + i, skip, NULL))
    return { 1, replacement, 3, FALSE };

  gunichar c = g_utf8_get_char (data + i);

  for (const auto &control : bidi_controls)
    if (control.c == c)
      return { skip, control.shown, sizeof control.shown - 1, FALSE };

  /* NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR end a line too. */
  return { skip, data + i, skip, c == 0x85 || c == 0x2028 || c == 0x2029 };
}

gchar *
_vesk_trace_cut (const gchar           *data,
                 gsize                  length,
                 gboolean               more,
                 const VeskTraceLimits *limits,
                 gsize                 *consumed,
                 VeskTraceCutReason    *reason,
                 gboolean              *at_line_start)
{
  g_return_val_if_fail (data != NULL || length == 0, NULL);
  g_return_val_if_fail (limits != NULL, NULL);
  g_return_val_if_fail (consumed != NULL, NULL);
  g_return_val_if_fail (reason != NULL, NULL);
  g_return_val_if_fail (at_line_start != NULL, NULL);

  GString *out = g_string_sized_new (MIN (length, limits->max_bytes) + 1);
  gsize    i = 0;
  guint    lines = 0;
  gsize    line_start = 0;     /* in OUT */
  gsize    line_tabs = 0;      /* on the line so far */
  gsize    last_break_out = 0; /* just after the last line break, in OUT */
  gsize    last_break_in = 0;  /* the same place in DATA */

  *reason = VESK_TRACE_CUT_NONE;

  while (i < length)
    {
      if (lines >= limits->max_lines)
        {
          *reason = VESK_TRACE_CUT_LINES;
          break;
        }

      gsize line_used = out->len - line_start + line_tabs * (TAB_LENGTH - 1);
      gsize line_room = limits->max_line_length - MIN (line_used, limits->max_line_length);
      gsize byte_room = limits->max_bytes - out->len;

      if (is_plain ((guchar) data[i]))
        {
          gsize run_end = i + MIN (MIN (line_room, byte_room), length - i);
          gsize j = i;

          while (j < run_end && is_plain ((guchar) data[j]))
            j++;
          if (j > i)
            {
              g_string_append_len (out, data + i, (gssize) (j - i));
              i = j;
              continue;
            }
        }

      Unit  unit = next_unit (data, length, i);
      gsize unit_length = data[i] == '\t' ? TAB_LENGTH : unit.out_length;

      if (!unit.is_break && unit_length > line_room)
        {
          *reason = VESK_TRACE_CUT_LINE_LENGTH;
          break;
        }
      if (unit.out_length > byte_room)
        {
          *reason = VESK_TRACE_CUT_BYTES;
          if (last_break_out > 0)
            {
              g_string_truncate (out, last_break_out);
              i = last_break_in;
            }
          break;
        }

      g_string_append_len (out, unit.out, (gssize) unit.out_length);
      i += unit.in_length;
      if (data[i - unit.in_length] == '\t')
        line_tabs++;

      if (unit.is_break)
        {
          line_tabs = 0;
          lines++;
          line_start = last_break_out = out->len;
          last_break_in = i;
        }
    }

  /* The file goes on past the data: its last line may be incomplete. */
  if (*reason == VESK_TRACE_CUT_NONE && more)
    {
      if (lines >= limits->max_lines && line_start == out->len)
        *reason = VESK_TRACE_CUT_LINES;
      else
        {
          *reason = VESK_TRACE_CUT_BYTES;
          if (last_break_out > 0)
            {
              g_string_truncate (out, last_break_out);
              i = last_break_in;
            }
        }
    }

  *consumed = i;
  *at_line_start = out->len == 0 || out->len == last_break_out;
  return g_string_free (out, FALSE);
}

/* Whole seconds, rounded up, so that a wait is never called 0 s. */
static guint
seconds (guint ms)
{
  return (ms + 999) / 1000;
}

/* The line that ends a trace cut short.  LEFT_OUT is the number of bytes
 * of the file that were left out, -1 when they are not known. */
static gchar *
cut_note (const gchar *why,
          gint64       left_out)
{
  g_autofree gchar *rest = NULL;

  if (left_out >= 0)
    {
      g_autofree gchar *size = g_format_size_full ((guint64) left_out,
                                                   (GFormatSizeFlags) (G_FORMAT_SIZE_LONG_FORMAT |
                                                                       G_FORMAT_SIZE_IEC_UNITS));

      rest = g_strdup_printf (_ ("%s of the file left out."), size);
    }
  else
    rest = g_strdup (_ ("the rest of the file was left out."));

  /* TRANSLATORS: the last line of a stack trace that was cut short; the
   * first %s says why ("it has more than 200000 lines"), the second how
   * much was left out ("1.2 MiB (1258291 bytes) of the file left out."). */
  return g_strdup_printf (_ ("[Stack trace cut here: %s; %s]"), why, rest);
}

static gchar *
cut_reason (VeskTraceCutReason     reason,
            VeskBoundedReadEnd     end,
            const VeskTraceLimits *limits)
{
  g_autofree gchar *size = NULL;

  switch (reason)
    {
    case VESK_TRACE_CUT_BYTES:
      size = g_format_size_full (limits->max_bytes, G_FORMAT_SIZE_IEC_UNITS);
      return g_strdup_printf (_ ("it is larger than %s"), size);
    case VESK_TRACE_CUT_LINES:
      return g_strdup_printf (g_dngettext (GETTEXT_PACKAGE, "it has more than %u line",
                                           "it has more than %u lines", limits->max_lines),
                              limits->max_lines);
    case VESK_TRACE_CUT_LINE_LENGTH:
      size = g_format_size_full (limits->max_line_length, G_FORMAT_SIZE_IEC_UNITS);
      return g_strdup_printf (_ ("a line is longer than %s"), size);
    case VESK_TRACE_CUT_NONE:
      break;
    }

  switch (end)
    {
    case VESK_BOUNDED_READ_IDLE:
      return g_strdup_printf (g_dngettext (GETTEXT_PACKAGE, "nothing more came for %u second",
                                           "nothing more came for %u seconds",
                                           seconds (limits->idle_ms)),
                              seconds (limits->idle_ms));
    case VESK_BOUNDED_READ_TIMEOUT:
      return g_strdup_printf (g_dngettext (GETTEXT_PACKAGE, "it did not end within %u second",
                                           "it did not end within %u seconds",
                                           seconds (limits->total_ms)),
                              seconds (limits->total_ms));
    case VESK_BOUNDED_READ_END_OF_FILE:
    case VESK_BOUNDED_READ_BOUND:
      break;
    }
  return NULL;
}

gchar *
vesk_trace_read (const gchar           *path,
                 const VeskTraceLimits *limits,
                 GError               **error)
{
  g_return_val_if_fail (path != NULL, NULL);
  g_return_val_if_fail (error == NULL || *error == NULL, NULL);

  if (limits == NULL)
    limits = &vesk_trace_default_limits;

  /* Every byte of the file gives at least one byte of text, so no more
   * than the text's bound is ever needed. */
  const VeskBoundedReadLimits read_limits = {
    limits->max_bytes, limits->idle_ms, limits->total_ms, FALSE
  };
  gchar             *raw = NULL;
  gsize              length = 0;
  gint64             file_size = -1;
  VeskBoundedReadEnd end;

  if (!_vesk_bounded_read (path, &read_limits, &raw, &length, &file_size, &end, error))
    return NULL;

  /* A trace that starts with a zero byte is as empty as one of no bytes:
   * the host writes text. */
  if (length == 0 || raw[0] == '\0')
    {
      g_autofree gchar *name = g_filename_display_name (path);

      g_free (raw);
      g_set_error (error, VESK_TRACE_ERROR, VESK_TRACE_ERROR_EMPTY,
                   "The stack trace “%s” is empty", name);
      return NULL;
    }

  gsize              consumed = 0;
  VeskTraceCutReason reason;
  gboolean           at_line_start;
  gchar             *text = _vesk_trace_cut (raw, length, end == VESK_BOUNDED_READ_BOUND,
                                             limits, &consumed, &reason, &at_line_start);

  g_free (raw);

  g_autofree gchar *why = cut_reason (reason, end, limits);

  if (why == NULL)
    return text;

  /* Whatever came of a pipe that ended is known whole; of a regular file
   * its size tells. */
  gint64 left_out = -1;

  if (end == VESK_BOUNDED_READ_END_OF_FILE)
    left_out = (gint64) (length - consumed);
  else if (file_size >= 0 && (guint64) file_size > consumed)
    left_out = file_size - (gint64) consumed;

  g_autofree gchar *note = cut_note (why, left_out);
  gchar            *noted = g_strconcat (text, at_line_start ? "" : "\n", note, nullptr);

  g_free (text);
  return noted;
}

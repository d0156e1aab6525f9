/* The stack trace of the crashed program, read within bounds that keep
 * the dialog usable. */
#ifndef __VESK_TRACE_H__
#define __VESK_TRACE_H__

#include <glib.h>

G_BEGIN_DECLS

typedef struct
{
  /* Of the text kept: bytes, lines and bytes of one line. */
  gsize max_bytes;
  guint max_lines;
  gsize max_line_length;
  /* Pipes and devices: the wait for the next data, and for the end. */
  guint idle_ms;
  guint total_ms;
} VeskTraceLimits;

/* The bounds of the tool: 64 MiB, 200000 lines, lines of 256 KiB; 10 s
 * for the next data and 60 s in all. */
extern const VeskTraceLimits vesk_trace_default_limits;

#define VESK_TRACE_ERROR (vesk_trace_error_quark ())
GQuark vesk_trace_error_quark (void);

typedef enum
{
  VESK_TRACE_ERROR_EMPTY /* nothing came, or the first byte is zero */
} VeskTraceError;

/* Reads the trace in the file at PATH (LIMITS NULL: the default ones).
 * Returns it as valid UTF-8 (invalid and zero bytes replaced by U+FFFD,
 * characters that set the text's direction by their code point, such as
 * "<U+202E>"), the caller frees it.  A trace cut at a bound ends with one line that
 * says so and how much of the file was left out.  Returns NULL and sets
 * ERROR when the file cannot be read (G_FILE_ERROR) or is empty
 * (VESK_TRACE_ERROR_EMPTY). */
gchar *vesk_trace_read (const gchar           *path,
                        const VeskTraceLimits *limits,
                        GError               **error);

typedef enum
{
  VESK_TRACE_CUT_NONE,
  VESK_TRACE_CUT_BYTES,
  VESK_TRACE_CUT_LINES,
  VESK_TRACE_CUT_LINE_LENGTH
} VeskTraceCutReason;

/* The text that the report shows of the LENGTH bytes at DATA; MORE tells
 * that the file goes on after them.  Line breaks are the ones a text
 * view breaks at (LF, CR, CR LF, VT, FF, NEL, U+2028, U+2029).  A trace
 * over max_bytes is cut after its last line that fits, one over
 * max_lines after that line, and a line over max_line_length (a tab
 * counts eight) at the last character that fits.  *CONSUMED receives the bytes of DATA that the
 * text stands for, *REASON the bound that cut it, *AT_LINE_START whether
 * the text ends with a line break (or is empty).  The caller frees the
 * result. */
gchar *_vesk_trace_cut (const gchar           *data,
                        gsize                  length,
                        gboolean               more,
                        const VeskTraceLimits *limits,
                        gsize                 *consumed,
                        VeskTraceCutReason    *reason,
                        gboolean              *at_line_start);

G_END_DECLS

#endif /* __VESK_TRACE_H__ */

/* The texts of the crash dialog and the pieces of its bug report. */
#include "config.h"

#include <glib/gi18n-lib.h>

#include "veskcriticaltexts.h"

/* The steps for reporting the bug.  The crash form quotes the two button
 * names and leaves out the closing advice to save and restart. */
static gchar *
steps_text (gboolean after_crash)
{
  const gchar *quote = after_crash ? "\"" : "";
  GString     *text = g_string_new (_ ("To help us improve VESK, you can report the bug with "
                                           "these simple steps:"));

  /* Each item is translated on its own; the formats only join them. */
  g_string_append_printf (text, "\n • %s %s%s%s",
                          _ ("Copy the bug information to the clipboard by clicking: "),
                          quote, _ ("Copy Bug Information"), quote);
  g_string_append_printf (text, "\n • %s %s%s%s",
                          _ ("Open our bug tracker in the browser by clicking: "),
                          quote, _ ("Open Bug Tracker"), quote);
  g_string_append_printf (text, "\n • %s\n • %s\n • %s",
                          _ ("Create a login if you don't have one yet."),
                          _ ("Paste the clipboard text in a new bug report."),
                          _ ("Add relevant information in English in the bug report "
                             "explaining what you were doing when this error occurred."));
  if (!after_crash)
    g_string_append_printf (text, "\n • %s",
                            _ ("This error may have left VESK in an inconsistent state. "
                               "It is advised to save your work and restart VESK."));

  return g_string_free (text, FALSE);
}

gchar *
_vesk_critical_texts_report_steps (void)
{
  return steps_text (FALSE);
}

gchar *
_vesk_critical_texts_crash_steps (void)
{
  return steps_text (TRUE);
}

/* Whether c sets the direction of the text around it: the embeddings,
 * overrides and isolates, their ends, and the direction marks. */
static gboolean
is_bidi_control (gunichar c)
{
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x200E || c == 0x200F || c == 0x061C;
}

/* The crashed program's texts may hold characters that turn the text
 * around them ("Crash in \u202Eexe.gnp\u202C viewer" would read "Crash
 * in png.exe viewer").  They are shown as their code point, "<U+202E>",
 * in the headline, the notice and the report alike: the text then reads
 * in the order it was written, the user sees that it held one, and a
 * pasted report carries no override into the page it is pasted into.
 * Takes valid UTF-8 and returns a new string. */
static gchar *
show_bidi_controls (const gchar *text)
{
  const gchar *p = text;

  while (*p != '\0' && !is_bidi_control (g_utf8_get_char (p)))
    p = g_utf8_next_char (p);
  if (*p == '\0')
    return g_strdup (text);

  GString *shown = g_string_new_len (text, p - text);

  for (; *p != '\0'; p = g_utf8_next_char (p))
    {
      gunichar c = g_utf8_get_char (p);

      if (is_bidi_control (c))
        g_string_append_printf (shown, "<U+%04X>", (guint) c);
      else
        g_string_append_unichar (shown, c);
    }

  return g_string_free (shown, FALSE);
}

/* The text as valid UTF-8 with its direction controls shown. */
static gchar *
shown_text (const gchar *text)
{
  g_autofree gchar *valid = g_utf8_make_valid (text, -1);

  return show_bidi_controls (valid);
}

/* A version comes as a few characters; a longer text (or one of several
 * lines) would make the label, and so the window, wider or taller than
 * any screen.  What is shown ends at its first line break (or other
 * control character), and after so many characters. */
#define VERSION_MAX_CHARS 64

static gchar *
shown_version (const gchar *last_version)
{
  g_autofree gchar *valid = g_utf8_make_valid (last_version, -1);
  const gchar      *p = valid;
  glong             chars = 0;

  /* Line breaks and other control characters end what is shown; a
   * direction control counts as the characters of its code point. */
  while (*p != '\0')
    {
      gunichar     c = g_utf8_get_char (p);
      GUnicodeType type = g_unichar_type (c);
      glong        width = is_bidi_control (c) ? (glong) strlen ("<U+202E>") : 1;

      if (type == G_UNICODE_CONTROL || type == G_UNICODE_LINE_SEPARATOR ||
          type == G_UNICODE_PARAGRAPH_SEPARATOR || chars + width > VERSION_MAX_CHARS)
        break;
      p = g_utf8_next_char (p);
      chars += width;
    }

  g_autofree gchar *head = g_strndup (valid, (gsize) (p - valid));
  g_autofree gchar *shown = show_bidi_controls (head);

  if (*p == '\0')
    return g_steal_pointer (&shown);

  return g_strconcat (shown, "\u2026", nullptr);
}

gchar *
_vesk_critical_texts_update_notice (const gchar *last_version,
                                    const gchar *release_date)
{
  g_return_val_if_fail (last_version != NULL, NULL);

  /* The version comes from the command line; the label would drop the
   * whole text if it were not UTF-8. */
  g_autofree gchar *version = shown_version (last_version);

  /* Without a usable release time there is no date to name. */
  if (release_date == NULL)
    return g_strdup_printf (_ ("A new version of VESK (%s) is available.\n"
                               "It is recommended to update."),
                            version);

  return g_strdup_printf (_ ("A new version of VESK (%s) was released on %s.\n"
                             "It is recommended to update."),
                          version, release_date);
}

gchar *
_vesk_critical_texts_report_header (const gchar *version_report)
{
  g_return_val_if_fail (version_report != NULL, NULL);

  return g_strdup_printf ("<!-- %s -->\n\n\n```\n%s\n```",
                          _ ("Copy-paste this whole debug data to report to developers"),
                          version_report);
}

gchar *
_vesk_critical_texts_message_block (const gchar *message,
                                    const gchar *trace)
{
  g_return_val_if_fail (message != NULL, NULL);

  /* Both come from a crashed process: invalid bytes would make the text
   * buffer refuse the whole block, so they are replaced. */
  g_autofree gchar *valid_message = shown_text (message);

  if (trace == NULL)
    return g_strdup_printf ("\n> %s\n", valid_message);

  g_autofree gchar *valid_trace = shown_text (trace);

  return g_strdup_printf ("\n> %s\n\nStack trace:\n```\n%s\n```",
                          valid_message, valid_trace);
}

gchar *
_vesk_critical_texts_headline (const gchar *message,
                               gboolean     is_fatal,
                               const gchar *previous)
{
  g_return_val_if_fail (message != NULL, NULL);

  g_autofree gchar *valid_message = shown_text (message);

  if (is_fatal)
    return g_strdup_printf (_ ("VESK crashed with a fatal error: %s"), valid_message);

  if (previous != NULL && previous[0] != '\0')
    return g_strdup (_ ("VESK encountered several critical errors!"));

  return g_strdup_printf (_ ("VESK encountered an error: %s"), valid_message);
}

gchar *
_vesk_critical_texts_release_date (gint64 timestamp)
{
  if (timestamp <= 0)
    return NULL;

  g_autoptr (GDateTime) date = g_date_time_new_from_unix_local (timestamp);

  if (date == NULL)
    return NULL;

  return g_date_time_format (date, "%x");
}

gboolean
_vesk_critical_color_is_dark (const GdkRGBA *color)
{
  if (color == NULL)
    return FALSE;

  return color->red < 0.5 && color->green < 0.5 && color->blue < 0.5;
}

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

  /* Line breaks and other control characters end what is shown. */
  while (*p != '\0' && chars < VERSION_MAX_CHARS)
    {
      GUnicodeType type = g_unichar_type (g_utf8_get_char (p));

      if (type == G_UNICODE_CONTROL || type == G_UNICODE_LINE_SEPARATOR ||
          type == G_UNICODE_PARAGRAPH_SEPARATOR)
        break;
      p = g_utf8_next_char (p);
      chars++;
    }

  if (*p == '\0')
    return g_steal_pointer (&valid);

  g_autofree gchar *head = g_strndup (valid, (gsize) (p - valid));

  return g_strconcat (head, "\u2026", nullptr);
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
  g_autofree gchar *valid_message = g_utf8_make_valid (message, -1);

  if (trace == NULL)
    return g_strdup_printf ("\n> %s\n", valid_message);

  g_autofree gchar *valid_trace = g_utf8_make_valid (trace, -1);

  return g_strdup_printf ("\n> %s\n\nStack trace:\n```\n%s\n```",
                          valid_message, valid_trace);
}

gchar *
_vesk_critical_texts_headline (const gchar *message,
                               gboolean     is_fatal,
                               const gchar *previous)
{
  g_return_val_if_fail (message != NULL, NULL);

  g_autofree gchar *valid_message = g_utf8_make_valid (message, -1);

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

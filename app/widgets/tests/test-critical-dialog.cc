/* Tests of VeskCriticalDialog and its texts; they need a display. */
#include "config.h"

#include <locale.h>
#include <string.h>

#include <gtk/gtk.h>

#include "veskcriticaldialog.h"
#include "veskcriticaltexts.h"

#include "vesk-test-cases.h"

// Checks the texts and the dialog from two sides: first the functions that build each string,
// called alone, then whole dialogs read back through their widgets. Table rows reach their test
// functions as plain data pointers, while the dialog tests build a dialog, add messages and
// compare labels, buttons and report text with literal strings. Small helpers walk the widget tree
// by position or type, so a change in the order of the dialog's children shows up here as a wrong
// label. Each dialog test that gets a dialog destroys it, so no state passes from one test to the
// next. GTK has to be initialised before the tests run, which main does ahead of registering them.
#define STEPS_INTRO "To help us improve VESK, you can report the bug with these simple steps:"

/* ---- texts ---- */

static void
test_report_steps (void)
{
  // g_autofree releases the string when the scope ends, so these tests need no cleanup of their
  // own for the texts they receive.
  g_autofree gchar *text = _vesk_critical_texts_report_steps ();

  g_assert_cmpstr (text, ==,
                   STEPS_INTRO "\n"
                               " \u2022 Copy the bug information to the clipboard by clicking:  Copy Bug Information\n"
                               " \u2022 Open our bug tracker in the browser by clicking:  Open Bug Tracker\n"
                               " \u2022 Create a login if you don't have one yet.\n"
                               " \u2022 Paste the clipboard text in a new bug report.\n"
                               " \u2022 Add relevant information in English in the bug report explaining "
                               "what you were doing when this error occurred.\n"
                               " \u2022 This error may have left VESK in an inconsistent state. "
                               "It is advised to save your work and restart VESK.");
}

// Kept outside the test because the reporting layout test expects the same text in the label after
// a fatal message. It differs from the steps above in two ways: the button names stand in quotes,
// and the bullet about an inconsistent state is absent, since the program it speaks of is already
// gone.
static const gchar crash_steps[] =
  STEPS_INTRO "\n"
              " \u2022 Copy the bug information to the clipboard by clicking:  \"Copy Bug Information\"\n"
              " \u2022 Open our bug tracker in the browser by clicking:  \"Open Bug Tracker\"\n"
              " \u2022 Create a login if you don't have one yet.\n"
              " \u2022 Paste the clipboard text in a new bug report.\n"
              " \u2022 Add relevant information in English in the bug report explaining "
              "what you were doing when this error occurred.";

static void
test_crash_steps (void)
{
  g_autofree gchar *text = _vesk_critical_texts_crash_steps ();

  g_assert_cmpstr (text, ==, crash_steps);
}

static void
test_report_header (void)
{
  // The input ends with a line break and the header adds its own before the closing fence, so an
  // empty line is expected there: "more\n" followed by "\n```". The report text goes in unchanged,
  // without trimming.
  g_autofree gchar *header = _vesk_critical_texts_report_header ("Quillmere version 1\nmore\n");

  g_assert_cmpstr (header, ==,
                   "<!-- Copy-paste this whole debug data to report to developers -->\n"
                   "\n\n```\nQuillmere version 1\nmore\n\n```");
}

// One message and trace pair and the exact block expected of it. The test function does not read
// the path; it is there for the registration in main.
typedef struct
{
  const gchar *path;
  const gchar *message;
  // NULL leaves out the whole "Stack trace:" section, heading and fences included.
  const gchar *trace;
  const gchar *expected;
} BlockCase;

// A block starts with a line break, which is what separates it from the text before it, because a
// block with a trace ends at its closing fence without one. In the invalid row, 0xC3 opens a
// two-byte sequence but 0x28 cannot continue it, so only the first byte becomes U+FFFD and "("
// stays.
static const BlockCase block_cases[] = {
  { "with-trace", "Segfault: boom", "#0 main ()\n#1 start ()",
    "\n> Segfault: boom\n\nStack trace:\n```\n#0 main ()\n#1 start ()\n```" },
  { "without-trace", "Critical: oops", NULL, "\n> Critical: oops\n" },
  /* Crashed processes hand over arbitrary bytes. */
  { "invalid-utf8", "bad \xff byte", "trace \xc3\x28 end",
    "\n> bad \uFFFD byte\n\nStack trace:\n```\ntrace \uFFFD( end\n```" },
  { "valid-utf8-kept", "Gr\u00fc\u00dfe \u2603", "\u00e9\n\u4e2d",
    "\n> Gr\u00fc\u00dfe \u2603\n\nStack trace:\n```\n\u00e9\n\u4e2d\n```" },
};

static void
test_message_block (gconstpointer data)
{
  const BlockCase  *c = (const BlockCase *) data;
  g_autofree gchar *block = _vesk_critical_texts_message_block (c->message, c->trace);

  g_assert_cmpstr (block, ==, c->expected);
  // GtkTextBuffer accepts only valid UTF-8, so this has to hold for the rows with stray bytes too,
  // whatever the comparison above says about their wording.
  g_assert_true (g_utf8_validate (block, -1, NULL));
}

static void
test_update_notice (void)
{
  // The date is passed as finished text, and NULL selects the wording "is available" in place of
  // "was released on". The third call has a version ending in a byte that can never occur in
  // UTF-8, so the result must carry U+FFFD inside the parentheses.
  g_autofree gchar *dated = _vesk_critical_texts_update_notice ("3.2.4", "01/02/27");
  g_autofree gchar *undated = _vesk_critical_texts_update_notice ("3.2.4", NULL);
  g_autofree gchar *invalid = _vesk_critical_texts_update_notice ("3.\xfe", NULL);

  g_assert_cmpstr (dated, ==, "A new version of VESK (3.2.4) was released on 01/02/27.\n"
                              "It is recommended to update.");
  g_assert_cmpstr (undated, ==, "A new version of VESK (3.2.4) is available.\n"
                                "It is recommended to update.");
  g_assert_true (g_utf8_validate (invalid, -1, NULL));
  g_assert_nonnull (strstr (invalid, "(3.\uFFFD)"));
}

// A version built by repetition, and what the notice may show of it. The ellipsis belongs to the
// expected text, because it appears only when something was cut.
typedef struct
{
  const gchar *path;
  const gchar *version;
  // Lets a row describe a long input briefly: "3.2." taken 25000 times is 100000 characters, of
  // which the first 16 copies, 64 characters, are shown.
  gsize        repeat; /* VERSION this many times */
  const gchar *shown;
} VersionCase;

// Two rules cut a version: the 65th character, or the first line break or tab. The first row is
// the boundary, 16 * 4 = 64 characters, and gets no ellipsis. The umlaut row has 65 characters in
// 130 bytes and keeps 64 of them, which shows that characters are counted and not bytes. With
// "3.2.4\n\nmore\n" the cut falls at the first break, and one ellipsis stands for all that
// follows.
static const VersionCase version_cases[] = {
  { "sixty-four-chars", "0123456789abcdef", 4,
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" },
  { "huge", "3.2.", 25000, "3.2.3.2.3.2.3.2.3.2.3.2.3.2.3.2.3.2.3.2.3.2.3.2.3.2.3.2.3.2.3.2.\u2026" },
  { "counted-in-characters", "\u00e4", 65,
    "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
    "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
    "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
    "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
    "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u2026" },
  { "lines", "3.2.4\n\nmore\n", 1, "3.2.4\u2026" },
  { "carriage-return", "3.2.4\rmore", 1, "3.2.4\u2026" },
  { "line-separator", "3.2.4\u2028more", 1, "3.2.4\u2026" },
  { "tab", "3.2\t4", 1, "3.2\u2026" },
};

/* The version in the notice is a few characters of one line, whatever
 * the host passed. */
static void
test_update_notice_version (gconstpointer data)
{
  const VersionCase *c = (const VersionCase *) data;
  GString           *version = g_string_new (NULL);

  // A count of 1 passes the row's text through as it is; higher counts join the copies without a
  // separator.
  for (gsize i = 0; i < c->repeat; i++)
    g_string_append (version, c->version);

  g_autofree gchar *notice = _vesk_critical_texts_update_notice (version->str, NULL);
  g_autofree gchar *expected = g_strdup_printf ("A new version of VESK (%s) is available.\n"
                                                "It is recommended to update.",
                                                c->shown);

  g_assert_cmpstr (notice, ==, expected);
  g_string_free (version, TRUE);
}

// The inputs that choose between the three headlines: whether the error is fatal, and the headline
// that was there before.
typedef struct
{
  const gchar *path;
  gboolean     is_fatal;
  const gchar *previous;
  const gchar *expected;
} HeadlineCase;

// Fatal wins over any previous headline, so a crash after earlier errors still names its own
// message. For other errors, NULL and "" both count as no previous headline, and any other text
// switches to the general "several" wording, which drops the message.
static const HeadlineCase headline_cases[] = {
  { "fatal", TRUE, "", "VESK crashed with a fatal error: Bus error: x" },
  { "fatal-after-critical", TRUE, "VESK encountered an error: y",
    "VESK crashed with a fatal error: Bus error: x" },
  { "critical-first", FALSE, "", "VESK encountered an error: Bus error: x" },
  { "critical-no-previous", FALSE, NULL, "VESK encountered an error: Bus error: x" },
  { "critical-several", FALSE, "VESK encountered an error: y",
    "VESK encountered several critical errors!" },
};

static void
test_headline (gconstpointer data)
{
  const HeadlineCase *c = (const HeadlineCase *) data;
  g_autofree gchar   *headline = _vesk_critical_texts_headline ("Bus error: x", c->is_fatal,
                                                                c->previous);

  g_assert_cmpstr (headline, ==, c->expected);
}

// One text that is tried in all the places where it can appear. The expected forms are the same
// everywhere except in the version, which has a length limit of its own.
typedef struct
{
  const gchar *path;
  const gchar *text;
  const gchar *shown;
  // Left out in most rows, which makes it NULL, and the test then falls back to the form in shown.
  const gchar *version; /* as the notice shows it, when not as shown */
} BidiCase;

static const BidiCase bidi_cases[] = {
  { "override", "Crash in \u202Eexe.gnp\u202C viewer", "Crash in <U+202E>exe.gnp<U+202C> viewer" },
  { "every-control",
    "\u202A\u202B\u202C\u202D\u202E|\u2066\u2067\u2068\u2069|\u200E\u200F|\u061C",
    "<U+202A><U+202B><U+202C><U+202D><U+202E>|<U+2066><U+2067><U+2068><U+2069>|"
    "<U+200E><U+200F>|<U+061C>",
    /* A version is cut at 64 characters, the code points counted as
     * shown, and never within one. */
    "<U+202A><U+202B><U+202C><U+202D><U+202E>|<U+2066><U+2067>\u2026" },
  /* Right-to-left letters, and the characters next to the controls,
   * stay as they are. */
  { "neighbours-kept", "\u05D0\u05D1 \u200D\u202F\u2065\u206A\u061B\u061D",
    "\u05D0\u05D1 \u200D\u202F\u2065\u206A\u061B\u061D" },
  { "after-invalid-bytes", "\xff\u202E\xc3", "\uFFFD<U+202E>\uFFFD" },
};

/* Direction controls show as their code point in the headline, in the
 * message and the trace of the report, and in the version of the
 * notice, so that none of them turns the text around it. */
static void
test_bidi_controls (gconstpointer data)
{
  const BidiCase   *c = (const BidiCase *) data;
  // The two calls differ in the fatal flag only, so both wordings that quote the message are
  // covered. NULL as the previous headline keeps the second call from giving the "several" text,
  // which would hold no message to check.
  g_autofree gchar *headline = _vesk_critical_texts_headline (c->text, TRUE, NULL);
  g_autofree gchar *critical = _vesk_critical_texts_headline (c->text, FALSE, NULL);
  // The same text serves as message and as trace, so one comparison covers both parts of the
  // block.
  g_autofree gchar *block = _vesk_critical_texts_message_block (c->text, c->text);
  g_autofree gchar *notice = _vesk_critical_texts_update_notice (c->text, NULL);
  g_autofree gchar *want_headline = g_strdup_printf ("VESK crashed with a fatal error: %s",
                                                     c->shown);
  g_autofree gchar *want_critical = g_strdup_printf ("VESK encountered an error: %s", c->shown);
  g_autofree gchar *want_block = g_strdup_printf ("\n> %s\n\nStack trace:\n```\n%s\n```",
                                                  c->shown, c->shown);
  g_autofree gchar *want_notice = g_strdup_printf ("A new version of VESK (%s) is available.\n"
                                                   "It is recommended to update.",
                                                   c->version ? c->version : c->shown);

  g_assert_cmpstr (headline, ==, want_headline);
  g_assert_cmpstr (critical, ==, want_critical);
  g_assert_cmpstr (block, ==, want_block);
  g_assert_cmpstr (notice, ==, want_notice);
}

static void
test_release_date (void)
{
  // None of these gives a date: zero and negative values count as unset, and the large ones lie
  // beyond the year 9999, where GDateTime ends. 1 << 40 seconds is about 34800 years, far too late
  // for a GDateTime yet well inside the 64-bit range. The cast comes before the shift because a
  // plain int could not hold the result.
  const gint64 no_date[] = { 0, -1, G_MININT64, G_MAXINT64, (gint64) 1 << 40 };

  for (gint64 timestamp : no_date)
    {
      g_autofree gchar *date = _vesk_critical_texts_release_date (timestamp);

      g_assert_null (date);
    }

  // The expected text is made with the local time zone and the locale's own date format, as the
  // function is expected to do, so the test holds in any zone and locale.
  g_autoptr (GDateTime) when = g_date_time_new_from_unix_local (1766000000);
  g_autofree gchar *expected = g_date_time_format (when, "%x");
  g_autofree gchar *date = _vesk_critical_texts_release_date (1766000000);

  g_assert_cmpstr (date, ==, expected);
}

// A colour and whether it counts as dark.
typedef struct
{
  const gchar *path;
  GdkRGBA      color;
  gboolean     dark;
} ColorCase;

// A colour is dark only while all three channels are below 0.5: grey at 0.49 is dark, and a single
// channel at exactly 0.5 is enough to make it light, whichever channel that is. Alpha plays no
// part, as the fully transparent black shows.
static const ColorCase color_cases[] = {
  { "grey-049", { 0.49, 0.49, 0.49, 1.0 }, TRUE },
  { "red-05", { 0.5, 0.2, 0.2, 1.0 }, FALSE },
  { "green-05", { 0.2, 0.5, 0.2, 1.0 }, FALSE },
  { "blue-05", { 0.2, 0.2, 0.5, 1.0 }, FALSE },
  { "black-transparent", { 0.0, 0.0, 0.0, 0.0 }, TRUE },
  { "white", { 1.0, 1.0, 1.0, 1.0 }, FALSE },
};

static void
test_color_is_dark (gconstpointer data)
{
  const ColorCase *c = (const ColorCase *) data;

  // Compared as integers, so a dark colour must give exactly TRUE, and not just some nonzero
  // value.
  g_assert_cmpint (_vesk_critical_color_is_dark (&c->color), ==, c->dark);
}

static void
test_color_unreadable (void)
{
  // Without a colour the answer is "not dark", so NULL is a valid argument here.
  g_assert_false (_vesk_critical_color_is_dark (NULL));
}

/* ---- the dialog ---- */

static GList *
content_children (GtkWidget *dialog)
{
  // Returns a new list that the caller frees, while the widgets in it stay owned by their
  // container. The tests rely on the order: 0 is the headline, 1 the steps or the update notice, 2
  // the closing remark.
  GtkWidget *area = gtk_dialog_get_content_area (GTK_DIALOG (dialog));
  g_autoptr (GList) outer = gtk_container_get_children (GTK_CONTAINER (area));

  /* The first child of the content area is the dialog's own box. */
  return gtk_container_get_children (GTK_CONTAINER (outer->data));
}

static const gchar *
label_text (GtkWidget *dialog,
            guint      index)
{
  // Only the list is freed on return. The string belongs to the label, so the caller must not free
  // it and should not keep it across a call that changes the label.
  g_autoptr (GList) children = content_children (dialog);

  return gtk_label_get_text (GTK_LABEL (g_list_nth_data (children, index)));
}

// Searches depth first and starts with the root itself, so the first match in child order is
// returned. Subclasses of the type match as well. NULL means that nothing was found, which the
// tests use to tell that a layout has no expander.
static GtkWidget *
find_widget (GtkWidget *root,
             GType      type)
{
  if (G_TYPE_CHECK_INSTANCE_TYPE (root, type))
    return root;
  if (!GTK_IS_CONTAINER (root))
    return NULL;

  // Freed on every way out of the function, including the early return from the loop, because the
  // cleanup is tied to the scope.
  g_autoptr (GList) children = gtk_container_get_children (GTK_CONTAINER (root));

  for (GList *l = children; l != NULL; l = l->next)
    {
      GtkWidget *found = find_widget (GTK_WIDGET (l->data), type);

      if (found != NULL)
        return found;
    }
  return NULL;
}

static gchar *
report_text (GtkWidget *dialog)
{
  // Reads the text from the view itself, so it covers what the user sees and not only what the
  // text functions return. The caller frees the result.
  GtkWidget     *view = find_widget (dialog, GTK_TYPE_TEXT_VIEW);
  GtkTextBuffer *buffer = gtk_text_view_get_buffer (GTK_TEXT_VIEW (view));
  GtkTextIter    start, end;

  gtk_text_buffer_get_bounds (buffer, &start, &end);
  return gtk_text_buffer_get_text (buffer, &start, &end, FALSE);
}

/* "label=response" of the action buttons, in their order. */
static gchar *
action_buttons (GtkWidget *dialog)
{
  // The action area is deprecated in GTK 3, but it is where the order of the buttons can be read.
  // The pair of macros silences the warning for this one call only.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget *area = gtk_dialog_get_action_area (GTK_DIALOG (dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_autoptr (GList) buttons = gtk_container_get_children (GTK_CONTAINER (area));
  // Collects, for example, "Go to _Download page=4,_Close=-7". The comma depends on what has been
  // written so far, so the first entry has none. Labels keep the underscore of their mnemonic, and
  // -7 is GTK_RESPONSE_CLOSE; the positive numbers are the dialog's own responses. The caller
  // frees the string.
  GString *out = g_string_new (NULL);

  for (GList *l = buttons; l != NULL; l = l->next)
    g_string_append_printf (out, "%s%s=%d", out->len ? "," : "",
                            gtk_button_get_label (GTK_BUTTON (l->data)),
                            gtk_dialog_get_response_for_widget (GTK_DIALOG (dialog),
                                                                GTK_WIDGET (l->data)));
  return g_string_free (out, FALSE);
}

/* The tool hands the dialog its version report; the tests hand it this. */
#define TEST_VERSION_REPORT "Quillmere version 9.9\nBuild: test\n"

static gchar *
expected_header (const gchar *version)
{
  // An empty version gives two fences with an empty line between them, which is the state of a
  // dialog before its report is set. TEST_VERSION_REPORT ends with a line break, so an empty line
  // comes before its closing fence.
  return g_strdup_printf ("<!-- Copy-paste this whole debug data to report to developers -->"
                          "\n\n\n```\n%s\n```",
                          version);
}

/* A dialog as the tool makes it: with the version report in place. */
static GtkWidget *
new_dialog (const gchar *title,
            const gchar *last_version,
            gint64       release_timestamp)
{
  // NULL as the last version gives the reporting layout, and any string, even an empty one, the
  // update layout. GTK holds the reference to a toplevel window, so callers end it with
  // gtk_widget_destroy and not with an unref.
  GtkWidget *dialog = vesk_critical_dialog_new (title, last_version, release_timestamp);

  vesk_critical_dialog_set_version_report (VESK_CRITICAL_DIALOG (dialog), TEST_VERSION_REPORT);
  return dialog;
}

static void
test_dialog_null_title (void)
{
  // The expectation has to be registered before the call, since a critical message that is not
  // expected aborts the test program. The pattern includes the function's name and the asserted
  // expression, so renaming either breaks the match.
  g_test_expect_message ("Vesk-Widgets", G_LOG_LEVEL_CRITICAL,
                         "vesk_critical_dialog_new: assertion 'title != NULL' failed");
  g_assert_null (vesk_critical_dialog_new (NULL, NULL, -1));
  g_test_assert_expected_messages ();
}

static void
test_dialog_reporting_layout (void)
{
  // The timestamp is a valid one but must have no effect: without a last version there is no
  // update to date, and the dialog keeps the reporting layout.
  GtkWidget        *dialog = new_dialog ("Crash", NULL, 1766000000);
  g_autofree gchar *header = expected_header (TEST_VERSION_REPORT);

  g_assert_cmpstr (gtk_window_get_title (GTK_WINDOW (dialog)), ==, "Crash");
  g_assert_cmpstr (gtk_window_get_role (GTK_WINDOW (dialog)), ==, "vesk-critical");
  // The expander exists only in the update layout, so its absence tells the two layouts apart.
  g_assert_null (find_widget (dialog, GTK_TYPE_EXPANDER));
  g_assert_cmpstr (label_text (dialog, 0), ==, "");
  g_assert_true (g_str_has_prefix (label_text (dialog, 1), STEPS_INTRO));
  g_assert_true (g_str_has_suffix (label_text (dialog, 1), "restart VESK."));
  g_assert_cmpstr (label_text (dialog, 2), ==,
                   "You can also close the dialog directly but reporting bugs is the best "
                   "way to make your software awesome.");

  // Taken before the message is added, so the comparison below shows that the fatal message is
  // what brings the restart button, placed after the others.
  g_autofree gchar *before = action_buttons (dialog);
  g_assert_cmpstr (before, ==, "Copy Bug Information=1,Open Bug Tracker=2,_Close=-7");

  g_autofree gchar *initial = report_text (dialog);
  g_assert_cmpstr (initial, ==, header);

  vesk_critical_dialog_add_message (VESK_CRITICAL_DIALOG (dialog), "Segfault: boom",
                                    "#0 main ()", TRUE, "/opt/vesk-3.2", 4242);

  g_autofree gchar *after = action_buttons (dialog);
  g_autofree gchar *report = report_text (dialog);
  // The header and the block are joined without a separator, as the block brings its own line
  // break. The list ends with nullptr because a variadic call needs a real pointer as its end
  // mark, and NULL in C++ may be an integer.
  g_autofree gchar *expected = g_strconcat (header,
                                            "\n> Segfault: boom\n\nStack trace:\n```\n"
                                            "#0 main ()\n```",
                                            nullptr);

  g_assert_cmpstr (after, ==,
                   "Copy Bug Information=1,Open Bug Tracker=2,_Close=-7,_Restart VESK=3");
  g_assert_cmpstr (label_text (dialog, 0), ==, "VESK crashed with a fatal error: Segfault: boom");
  // A fatal message also replaces the steps: the label ended with the advice to restart VESK and
  // now holds the text for a crash.
  g_assert_cmpstr (label_text (dialog, 1), ==, crash_steps);
  g_assert_cmpstr (report, ==, expected);

  gtk_widget_destroy (dialog);
}

static void
test_dialog_update_layout (void)
{
  /* An empty last version still asks for the update. */
  GtkWidget *dialog = vesk_critical_dialog_new ("Crash", "", 0);
  // Found from the dialog's root and then used as the root for the next searches, so the text view
  // and the copy button are shown to be inside the expander and not just somewhere in the dialog.
  GtkWidget *expander = find_widget (dialog, GTK_TYPE_EXPANDER);

  g_assert_nonnull (expander);
  g_assert_false (gtk_expander_get_expanded (GTK_EXPANDER (expander)));
  g_assert_cmpstr (gtk_expander_get_label (GTK_EXPANDER (expander)), ==, "See bug details");
  g_assert_nonnull (find_widget (expander, GTK_TYPE_TEXT_VIEW));

  GtkWidget *copy = find_widget (expander, GTK_TYPE_BUTTON);
  g_assert_nonnull (copy);
  g_assert_cmpstr (gtk_button_get_label (GTK_BUTTON (copy)), ==, "Copy Bug Information");

  g_autofree gchar *before = action_buttons (dialog);
  // Copy Bug Information is missing from this row because in this layout it sits in the expander,
  // next to the report.
  g_assert_cmpstr (before, ==, "Go to _Download page=4,_Close=-7");
  g_assert_cmpstr (label_text (dialog, 1), ==,
                   "A new version of VESK () is available.\nIt is recommended to update.");
  g_assert_cmpstr (label_text (dialog, 2), ==, "You are running an unsupported version!");

  vesk_critical_dialog_add_message (VESK_CRITICAL_DIALOG (dialog), "Abort: x", NULL, TRUE,
                                    "/opt/vesk-3.2", 1);

  g_autofree gchar *after = action_buttons (dialog);
  g_assert_cmpstr (after, ==, "Go to _Download page=4,_Close=-7,_Restart VESK=3");
  /* The notice stays in the update layout. */
  g_assert_true (g_str_has_prefix (label_text (dialog, 1), "A new version of VESK ()"));

  gtk_widget_destroy (dialog);
}

static void
test_dialog_update_dated (void)
{
  // The notice is built from the same date function that the text tests check, so this test only
  // covers that the dialog passes version and timestamp on to the label.
  GtkWidget        *dialog = vesk_critical_dialog_new ("Crash", "3.2.4", 1766000000);
  g_autofree gchar *date = _vesk_critical_texts_release_date (1766000000);
  g_autofree gchar *notice = g_strdup_printf ("A new version of VESK (3.2.4) was released on "
                                              "%s.\nIt is recommended to update.",
                                              date);

  g_assert_cmpstr (label_text (dialog, 1), ==, notice);
  gtk_widget_destroy (dialog);
}

static void
test_dialog_critical_messages (void)
{
  // Follows the headline through its states in one dialog: empty, one error, several errors, then
  // fatal. The order of the calls matters, since each headline depends on the ones before.
  GtkWidget        *dialog = new_dialog ("Errors", NULL, -1);
  g_autofree gchar *header = expected_header (TEST_VERSION_REPORT);

  vesk_critical_dialog_add_message (VESK_CRITICAL_DIALOG (dialog), "first", NULL, FALSE,
                                    NULL, 0);
  g_assert_cmpstr (label_text (dialog, 0), ==, "VESK encountered an error: first");
  vesk_critical_dialog_add_message (VESK_CRITICAL_DIALOG (dialog), "second", "t2", FALSE,
                                    NULL, 0);
  g_assert_cmpstr (label_text (dialog, 0), ==, "VESK encountered several critical errors!");

  /* No restart button, and the construction text stays. */
  g_autofree gchar *buttons = action_buttons (dialog);
  g_assert_cmpstr (buttons, ==, "Copy Bug Information=1,Open Bug Tracker=2,_Close=-7");
  g_assert_true (g_str_has_suffix (label_text (dialog, 1), "restart VESK."));

  g_autofree gchar *report = report_text (dialog);
  // Every message adds its block, in order, even when the headline no longer names it. The first
  // has no trace and ends with a line break, so an empty line separates it from the second.
  g_autofree gchar *expected = g_strconcat (header, "\n> first\n",
                                            "\n> second\n\nStack trace:\n```\nt2\n```", nullptr);
  g_assert_cmpstr (report, ==, expected);

  // Fatal takes the headline back from "several errors", and its message is named again.
  vesk_critical_dialog_add_message (VESK_CRITICAL_DIALOG (dialog), "third", NULL, TRUE,
                                    "p", 0);
  g_assert_cmpstr (label_text (dialog, 0), ==, "VESK crashed with a fatal error: third");

  gtk_widget_destroy (dialog);
}

/* A message that would turn the headline around shows its controls in
 * the headline label and in the report the copy button takes. */
static void
test_dialog_bidi_message (void)
{
  GtkWidget        *dialog = new_dialog ("Crash", NULL, -1);
  g_autofree gchar *header = expected_header (TEST_VERSION_REPORT);

  // Message and trace carry different controls, so the report shows that each of them is converted
  // on its own.
  vesk_critical_dialog_add_message (VESK_CRITICAL_DIALOG (dialog),
                                    "Crash in \u202Eexe.gnp\u202C viewer",
                                    "#0 \u2067open\u2069 ()", TRUE, "p", 0);
  g_assert_cmpstr (label_text (dialog, 0), ==,
                   "VESK crashed with a fatal error: Crash in <U+202E>exe.gnp<U+202C> viewer");

  g_autofree gchar *report = report_text (dialog);
  g_autofree gchar *expected = g_strconcat (header,
                                            "\n> Crash in <U+202E>exe.gnp<U+202C> viewer\n\n"
                                            "Stack trace:\n```\n#0 <U+2067>open<U+2069> ()\n```",
                                            nullptr);
  g_assert_cmpstr (report, ==, expected);

  gtk_widget_destroy (dialog);
}

/* The version report can come before or after the messages, and again:
 * it replaces the header only. */
static void
test_dialog_version_report (void)
{
  GtkWidget          *dialog = vesk_critical_dialog_new ("Crash", NULL, -1);
  VeskCriticalDialog *critical = VESK_CRITICAL_DIALOG (dialog);
  g_autofree gchar   *empty = expected_header ("");
  g_autofree gchar   *initial = report_text (dialog);

  g_assert_cmpstr (initial, ==, empty);

  // The calls alternate on purpose. The report is set when a block already follows the header,
  // then replaced by a longer one, and a further block comes after that; both blocks must survive
  // in order.
  vesk_critical_dialog_add_message (critical, "first", "t1", FALSE, NULL, 0);
  vesk_critical_dialog_set_version_report (critical, "one\n");
  vesk_critical_dialog_set_version_report (critical, TEST_VERSION_REPORT);
  vesk_critical_dialog_add_message (critical, "second", NULL, FALSE, NULL, 0);

  g_autofree gchar *header = expected_header (TEST_VERSION_REPORT);
  g_autofree gchar *expected = g_strconcat (header,
                                            "\n> first\n\nStack trace:\n```\nt1\n```",
                                            "\n> second\n", nullptr);
  g_autofree gchar *report = report_text (dialog);

  g_assert_cmpstr (report, ==, expected);

  // A NULL report or a NULL dialog is a programming error that is logged as critical and changes
  // nothing, as the comparison at the end shows. The wildcards keep the match to the asserted
  // expression alone.
  g_test_expect_message ("Vesk-Widgets", G_LOG_LEVEL_CRITICAL, "*version_report != NULL*");
  vesk_critical_dialog_set_version_report (critical, NULL);
  g_test_assert_expected_messages ();
  g_test_expect_message ("Vesk-Widgets", G_LOG_LEVEL_CRITICAL,
                         "*VESK_IS_CRITICAL_DIALOG (dialog)*");
  vesk_critical_dialog_set_version_report (NULL, "x");
  g_test_assert_expected_messages ();

  g_autofree gchar *after = report_text (dialog);
  g_assert_cmpstr (after, ==, expected);

  gtk_widget_destroy (dialog);
}

/* The natural size of a dialog made with LAST_VERSION and a fatal
 * MESSAGE. */
static void
natural_size (const gchar *last_version,
              const gchar *message,
              gint        *width,
              gint        *height)
{
  // Each measurement uses a dialog of its own and destroys it, so no earlier text can influence
  // the size. The window need not be shown, because the natural size follows from the request
  // alone. The minimum sizes are not wanted, hence NULL.
  GtkWidget *dialog = new_dialog ("Crash", last_version, -1);

  vesk_critical_dialog_add_message (VESK_CRITICAL_DIALOG (dialog), message, "#0 main ()",
                                    TRUE, "p", 0);
  gtk_widget_get_preferred_width (dialog, NULL, width);
  gtk_widget_get_preferred_height (dialog, NULL, height);
  gtk_widget_destroy (dialog);
}

/* Texts of the crashed host, however long, keep the dialog the size
 * that a short text gives: the buttons stay on the screen. */
static void
test_dialog_hostile_texts (void)
{
  GString *lines = g_string_new ("Segfault: line 0");

  for (guint i = 1; i < 500; i++)
    g_string_append_printf (lines, "\nline %u", i);

  gint width, height, lines_width, lines_height;

  /* Two lines against five hundred: a line break shows as a symbol. */
  natural_size (NULL, "Segfault: line 0\nline 1", &width, &height);
  natural_size (NULL, lines->str, &lines_width, &lines_height);
  g_assert_cmpint (lines_height, ==, height);
  g_string_free (lines, TRUE);

  /* A huge version shows as its first 64 characters and an ellipsis. */
  g_autofree gchar *huge = g_strnfill (100000, '9');
  g_autofree gchar *most = g_strnfill (64, '9');
  // This string has 65 characters, so the notice cuts it as well: 64 digits stay and the ellipsis
  // is replaced by another. Both dialogs therefore show the same version, and their width and
  // height must be equal.
  g_autofree gchar *shown = g_strconcat (most, "\u2026", nullptr);
  gint              most_width, most_height, huge_width, huge_height;

  natural_size (shown, "Abort: x", &most_width, &most_height);
  natural_size (huge, "Abort: x", &huge_width, &huge_height);
  g_assert_cmpint (huge_width, ==, most_width);
  g_assert_cmpint (huge_height, ==, most_height);

  // One line plus 500 more. All but the first fall away at the first break, so the notice is as
  // high as with a version of one line. Only the height is compared, because "3.2.4" is naturally
  // shorter than 64 digits.
  GString *version_lines = g_string_new ("3.2.4");

  for (guint i = 0; i < 500; i++)
    g_string_append (version_lines, "\n3.2.4");
  natural_size (version_lines->str, "Abort: x", &huge_width, &huge_height);
  g_assert_cmpint (huge_height, ==, most_height);
  g_string_free (version_lines, TRUE);
}

static void
test_dialog_ignores_bad_arguments (void)
{
  GtkWidget        *dialog = vesk_critical_dialog_new ("Errors", NULL, -1);
  GtkWidget        *label = gtk_label_new ("");
  g_autofree gchar *before = report_text (dialog);

  /* Silently: any warning would fail the test. */
  vesk_critical_dialog_add_message (NULL, "m", NULL, TRUE, "p", 0);
  // A plain C cast, since the checking macro VESK_CRITICAL_DIALOG would itself warn about a label
  // and end the test before the call is made.
  vesk_critical_dialog_add_message ((VeskCriticalDialog *) label, "m", NULL, TRUE, "p", 0);
  // Without a message the trace and the fatal flag are ignored as well: no block, no headline and
  // no restart button.
  vesk_critical_dialog_add_message (VESK_CRITICAL_DIALOG (dialog), NULL, "t", TRUE, "p", 0);

  g_autofree gchar *after = report_text (dialog);
  g_autofree gchar *buttons = action_buttons (dialog);
  g_assert_cmpstr (after, ==, before);
  g_assert_cmpstr (label_text (dialog, 0), ==, "");
  g_assert_cmpstr (buttons, ==, "Copy Bug Information=1,Open Bug Tracker=2,_Close=-7");

  // The label was never put in a container, so its first reference is still floating. Sinking it
  // turns it into an ordinary one, which the unref then drops.
  g_object_ref_sink (label);
  g_object_unref (label);
  gtk_widget_destroy (dialog);
}

static void
test_dialog_copy_huge_report (void)
{
  /* A trace of tens of megabytes, with invalid bytes in it. */
  const gsize       size = 24 * 1024 * 1024;
  g_autofree gchar *trace = (gchar *) g_malloc (size + 1);

  // Every 81st byte is a line break, which gives lines of 80 letters. The invalid byte goes in
  // after the loop, in the middle of the text, where an ordinary letter stood.
  for (gsize i = 0; i < size; i++)
    trace[i] = (i % 81 == 80) ? '\n' : (gchar) ('a' + i % 26);
  trace[size / 2] = '\xff';
  trace[size] = '\0';

  GtkWidget        *dialog = new_dialog ("Crash", NULL, -1);
  g_autofree gchar *header = expected_header (TEST_VERSION_REPORT);

  vesk_critical_dialog_add_message (VESK_CRITICAL_DIALOG (dialog), "Segfault: big", trace,
                                    TRUE, "p", 0);
  vesk_critical_dialog_copy_report (VESK_CRITICAL_DIALOG (dialog));

  GtkClipboard     *clipboard = gtk_clipboard_get (GDK_SELECTION_CLIPBOARD);
  // Waits in a main loop until the clipboard answers, and returns NULL when it holds no text.
  g_autofree gchar *copied = gtk_clipboard_wait_for_text (clipboard);

  // Ends the string where the invalid byte was, so the buffer can serve as two halves with U+FFFD
  // between them. This must come after the clipboard has been read, because it changes the buffer
  // that was handed to the dialog.
  trace[size / 2] = '\0';
  g_autofree gchar *expected = g_strconcat (header, "\n> Segfault: big\n\nStack trace:\n```\n",
                                            trace, "\uFFFD", trace + size / 2 + 1, "\n```",
                                            nullptr);
  g_assert_nonnull (copied);
  // The lengths come first, as a difference in size says more than a failed comparison. The
  // contents are then compared with strcmp inside g_assert_true, since g_assert_cmpstr would print
  // both texts of 24 MiB on failure.
  g_assert_cmpuint (strlen (copied), ==, strlen (expected));
  g_assert_true (strcmp (copied, expected) == 0);

  gtk_widget_destroy (dialog);
}

int
main (int    argc,
      char **argv)
{
  /* The texts are checked in English. */
  g_setenv ("LANGUAGE", "C", TRUE);
  // LANGUAGE is set ahead of this, so that no text is translated before it takes effect.
  setlocale (LC_ALL, "");
  // Must come before any test is registered. It also makes warnings and critical messages fatal,
  // which the tests for ignored and rejected arguments depend on.
  gtk_test_init (&argc, &argv, NULL);

  g_test_add_func ("/widgets/critical-dialog/texts/report-steps", test_report_steps);
  g_test_add_func ("/widgets/critical-dialog/texts/crash-steps", test_crash_steps);
  g_test_add_func ("/widgets/critical-dialog/texts/report-header", test_report_header);
  g_test_add_func ("/widgets/critical-dialog/texts/update-notice", test_update_notice);
  g_test_add_func ("/widgets/critical-dialog/texts/release-date", test_release_date);
  vesk_test_add_cases ("/widgets/critical-dialog/texts/update-version", version_cases, test_update_notice_version);
  vesk_test_add_cases ("/widgets/critical-dialog/texts/message-block", block_cases, test_message_block);
  vesk_test_add_cases ("/widgets/critical-dialog/texts/headline", headline_cases, test_headline);
  vesk_test_add_cases ("/widgets/critical-dialog/texts/bidi-controls", bidi_cases, test_bidi_controls);
  vesk_test_add_cases ("/widgets/critical-dialog/title-bar", color_cases, test_color_is_dark);
  g_test_add_func ("/widgets/critical-dialog/title-bar/unreadable", test_color_unreadable);

  g_test_add_func ("/widgets/critical-dialog/new/null-title", test_dialog_null_title);
  g_test_add_func ("/widgets/critical-dialog/layout/reporting", test_dialog_reporting_layout);
  g_test_add_func ("/widgets/critical-dialog/message/bidi-controls", test_dialog_bidi_message);
  g_test_add_func ("/widgets/critical-dialog/layout/update", test_dialog_update_layout);
  g_test_add_func ("/widgets/critical-dialog/layout/update-dated", test_dialog_update_dated);
  g_test_add_func ("/widgets/critical-dialog/message/critical", test_dialog_critical_messages);
  g_test_add_func ("/widgets/critical-dialog/message/version-report", test_dialog_version_report);
  g_test_add_func ("/widgets/critical-dialog/layout/hostile-texts", test_dialog_hostile_texts);
  g_test_add_func ("/widgets/critical-dialog/message/bad-arguments",
                   test_dialog_ignores_bad_arguments);
  g_test_add_func ("/widgets/critical-dialog/copy/huge-report", test_dialog_copy_huge_report);

  return g_test_run ();
}

/* The pkg-config queries: their texts and how their answer is read. */
#include "pkgconfig.h"
#include "testutil.h"

#include <glib/gstdio.h>
#include <string.h>

#include <string>

// Follows a pkg-config query from the option or flavour that selects its text, through the
// composed command line, to the one line kept of the answer. This first test compares fixed
// strings; an option must match exactly, and anything else yields NULL. The line_cases rows feed
// raw output to tool_first_line without starting a program. The last test does start programs:
// since tool_run_pkg_config takes the program's name, ordinary commands can play the part of
// pkg-config and produce silence, a long answer or a failure to start.
static void
test_flag_options (void)
{
  static const char *const expected[][2] = {
    { "--includedir", "--variable=includedir vesk-3.0" },
    { "--cflags", "--cflags veskui-3.0" },
    { "--cflags-noui", "--cflags vesk-3.0" },
    { "--cflags-noveskui", "--cflags vesk-3.0 gtk+-3.0" },
    { "--libs", "--libs veskui-3.0" },
    { "--libs-noui", "--libs vesk-3.0" },
    { "--libs-noveskui", "--libs vesk-3.0 gtk+-3.0" },
  };

  for (const auto &row : expected)
    g_assert_cmpstr (tool_flag_option_arguments (row[0]), ==, row[1]);
  for (const char *arg :
       { "--cflags=", "--CFLAGS", "cflags", "--libs-", "--build", "--prefix" })
    g_assert_null (tool_flag_option_arguments (arg));

  // The flavours ask for the same packages as the options --cflags, --libs, --cflags-noui and
  // --libs-noui above.
  g_assert_cmpstr (tool_compile_query (TOOL_FLAVOUR_VESKUI), ==,
                   "--cflags veskui-3.0");
  g_assert_cmpstr (tool_link_query (TOOL_FLAVOUR_VESKUI), ==,
                   "--libs veskui-3.0");
  g_assert_cmpstr (tool_compile_query (TOOL_FLAVOUR_VESK), ==,
                   "--cflags vesk-3.0");
  g_assert_cmpstr (tool_link_query (TOOL_FLAVOUR_VESK), ==, "--libs vesk-3.0");

  // The switch for the compiler's syntax belongs to the base, so the query text itself is the same
  // for both syntaxes.
  assert_cmpstring (tool_pkg_config_command (tool_pkg_config_base (true),
                                             "--cflags veskui-3.0"),
                    "pkg-config --msvc-syntax --cflags veskui-3.0");
  assert_cmpstring (
    tool_pkg_config_command (tool_pkg_config_base (false), "--libs vesk-3.0"),
    "pkg-config --libs vesk-3.0");
}

struct LineCase
{
  const char *path;
  // A std::string because the length matters: one row has a NUL byte in the middle.
  std::string output;
  std::string line;
};

// The line ends at the first newline or NUL, and at most one carriage return is dropped before
// that end: "one\r\r\n" keeps one of its two. The row with the NUL passes its length, 6, as the
// constructor would otherwise stop after "ab". In long-crlf the carriage return is byte 4096 and
// the newline byte 4097, so a reader working in pieces of 4096 bytes would meet them apart.
static const LineCase line_cases[] = {
  { "/vesktool/pkg-config/line/plain", "-I/a -DX\n", "-I/a -DX" },
  { "/vesktool/pkg-config/line/crlf", "-I/a\r\n", "-I/a" },
  { "/vesktool/pkg-config/line/first-only", "one\ntwo\n", "one" },
  { "/vesktool/pkg-config/line/no-newline", "one", "one" },
  { "/vesktool/pkg-config/line/lone-cr", "one\r", "one" },
  { "/vesktool/pkg-config/line/one-cr-only", "one\r\r\n", "one\r" },
  { "/vesktool/pkg-config/line/empty", "", "" },
  { "/vesktool/pkg-config/line/empty-line", "\nsecond\n", "" },
  { "/vesktool/pkg-config/line/nul", std::string ("ab\0cd\n", 6), "ab" },
  /* Lines of any length are kept whole: a cut flag would reach the
   * compiler as another flag. */
  { "/vesktool/pkg-config/line/long", std::string (300000, 'a') + "\n",
    std::string (300000, 'a') },
  { "/vesktool/pkg-config/line/long-crlf",
    std::string (4095, 'a') + "\r\nsecond", std::string (4095, 'a') },
};

static void
test_first_line (gconstpointer data)
{
  const LineCase *c = (const LineCase *) data;

  // Compared as std::string rather than as C strings, so that extra bytes after a NUL would count
  // as a difference.
  g_assert_true (tool_first_line (c->output.data (), c->output.size ()) == c->line);
}

/* The queries run real programs: one that cannot be started, and one
 * that prints nothing. */
static void
test_run_failures (void)
{
  std::string line;
  g_autoptr (GError) error = NULL;

#ifdef G_OS_WIN32
  /* _popen starts the command interpreter, which always starts: a
   * missing program is a run that prints nothing (the interpreter's
   * complaint goes to standard error). */
  g_assert_false (tool_run_pkg_config ("no-such-pkg-config-program",
                                       "--cflags veskui-3.0", line, &error));
  g_assert_error (error, TOOL_ERROR, TOOL_ERROR_NO_OUTPUT);
  g_assert_cmpstr (error->message, ==,
                   "No output from 'no-such-pkg-config-program --cflags "
                   "veskui-3.0'");
  // The error has to be NULL again before the next call may set it.
  g_clear_error (&error);

  // The interpreter's own remark command: it runs, but prints nothing.
  g_assert_false (tool_run_pkg_config ("rem", "--libs vesk-3.0", line, &error));
  g_assert_error (error, TOOL_ERROR, TOOL_ERROR_NO_OUTPUT);
  g_assert_cmpstr (error->message, ==, "No output from 'rem --libs vesk-3.0'");
  g_clear_error (&error);

  /* The first line of a long answer, and nothing of the rest. */
  g_autofree gchar *dir = g_dir_make_tmp ("vesktool-pkgconfig-XXXXXX", NULL);
  g_autofree gchar *path = g_build_filename (dir, "lines.txt", nullptr);
  std::string       lines;
  // Gives 688895 bytes, which stays below the bound of 1048576 that the other branch tests.
  for (int i = 1; i <= 100000; i++)
    lines += std::to_string (i) + "\r\n";
  g_assert_true (g_file_set_contents (path, lines.data (), lines.size (), NULL));
  // Quoted because the path of the temporary directory may contain spaces.
  g_autofree gchar *args = g_strdup_printf ("\"%s\"", path);
  g_assert_true (tool_run_pkg_config ("type", args, line, &error));
  g_assert_no_error (error);
  g_assert_cmpstr (line.c_str (), ==, "1");
  // The file goes first, since g_rmdir only removes an empty directory.
  g_remove (path);
  g_rmdir (dir);
#else
  // Here a program that is missing is told apart from one that prints nothing, by its own error
  // code.
  g_assert_false (tool_run_pkg_config ("no-such-pkg-config-program",
                                       "--cflags veskui-3.0", line, &error));
  g_assert_error (error, TOOL_ERROR, TOOL_ERROR_CANNOT_RUN);
  g_assert_cmpstr (error->message, ==,
                   "Cannot run 'no-such-pkg-config-program --cflags "
                   "veskui-3.0'");
  g_clear_error (&error);

  // The program true succeeds without output, so even a successful run counts as an error when
  // there is no answer.
  g_assert_false (
    tool_run_pkg_config ("true", "--libs vesk-3.0", line, &error));
  g_assert_error (error, TOOL_ERROR, TOOL_ERROR_NO_OUTPUT);
  g_assert_cmpstr (error->message, ==, "No output from 'true --libs vesk-3.0'");
  g_clear_error (&error);

  /* The first line of a long answer, and nothing of the rest. */
  g_assert_true (tool_run_pkg_config ("seq", "1 100000", line, &error));
  g_assert_no_error (error);
  g_assert_cmpstr (line.c_str (), ==, "1");

  /* An answer beyond the bound (2 MB) is an error, not a cut line. */
  g_assert_false (tool_run_pkg_config ("seq", "1 300000", line, &error));
  // The whole answer counts, although only its first line would be kept: seq writes 1988895 bytes
  // here, against 588895 in the run before.
  g_assert_error (error, TOOL_ERROR, TOOL_ERROR_ANSWER_TOO_LONG);
  g_assert_cmpstr (error->message, ==,
                   "The answer of 'seq 1 300000' is longer than 1048576 "
                   "bytes; no real one is");
  g_clear_error (&error);
#endif
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  g_test_add_func ("/vesktool/pkg-config/queries", test_flag_options);
  for (const LineCase &c : line_cases)
    g_test_add_data_func (c.path, &c, test_first_line);
  g_test_add_func ("/vesktool/pkg-config/run-failures", test_run_failures);

  return g_test_run ();
}

/* The rules for file names handed to other programs, on both
 * platforms: option-like names, names that reach beyond a destination
 * and texts the Windows command interpreter cannot be given. */
#include "names.h"
#include "testutil.h"

#include <string.h>

// Checks the rules that decide whether a file name may be handed on, and in what spelling. Two
// groups of functions are covered: those that rewrite a name, for an argument vector, a Windows
// command or a message, and those that accept or refuse it with a GError. The refusing tests walk
// tables in which a NULL reason or message means acceptance, and they compare the error code as
// well as the whole message text. The platform is an argument of the plug-in and script checks,
// since the same characters can be ordinary on Unix and special on Windows.
#define WIN  TOOL_PLATFORM_WIN32
#define UNIX TOOL_PLATFORM_UNIX

static void
test_argv_file (void)
{
  static const char *const cases[][2] = {
    { "-v.c", "./-v.c" },
    { "-", "./-" },
    { "--", "./--" },
    { "-o/x", "./-o/x" },
    { "v.c", "v.c" },
    { "", "" },
    { "/abs/-v.c", "/abs/-v.c" },
    { "sub/-v.c", "sub/-v.c" },
    { "./-v.c", "./-v.c" },
  };

  for (const auto &c : cases)
    assert_cmpstring (tool_argv_file (c[0]), c[1]);

  // The same rule with a backslash, for names that go into a Windows command.
  assert_cmpstring (tool_cmd_file ("-v.c"), ".\\-v.c");
  assert_cmpstring (tool_cmd_file ("C:\\-v.c"), "C:\\-v.c");
  assert_cmpstring (tool_cmd_file (""), "");
}

static void
test_printable_name (void)
{
  // Control characters become a short escape where there is one and three octal digits otherwise,
  // so byte 0x7f is shown as \177. Bytes from 0x80 up, quotes and backslashes pass unchanged, even
  // where the bytes are not valid UTF-8, as with 0xff.
  static const char *const cases[][2] = {
    { "a\nb", "a\\nb" },
    { "\t\r\x01\x7f", "\\t\\r\\001\\177" },
    { "caf\xc3\xa9 \xff\\\"", "caf\xc3\xa9 \xff\\\"" },
  };

  for (const auto &c : cases)
    assert_cmpstring (tool_printable_name (c[0]), c[1]);
}

// Shared by two tables that use the reason differently. The plug-in rows only need it to be NULL
// or not, so an empty string there means refused; the script rows give the exact end of the
// message.
struct NameCase
{
  ToolPlatform platform;
  const char  *name;
  const char  *reason; /* NULL: accepted */
};

// What counts is the name left after the directory and the last suffix are taken off: ".exe" and
// ".hidden" leave nothing, ".." leaves ".". Windows ignores dots and spaces at the end of a name,
// so "... .exe", which leaves "... ", is refused there but accepted on Unix.
static const NameCase plug_in_cases[] = {
  { UNIX, "", "" },
  { UNIX, "/", "" },
  { UNIX, ".exe", "" },
  { UNIX, "..", "" },
  { UNIX, "...", "" }, /* its name, without the suffix, is ".." */
  { UNIX, "x/..", "" },
  { UNIX, "C:\\work\\", "" },
  { UNIX, "/home/u/.exe", "" },
  { UNIX, ".hidden", "" },
  { WIN, "... .exe", "" },
  { WIN, ". .", "" },
  { WIN, "C:\\work\\ .exe", "" },
  { WIN, "C:\\work\\.. .exe", "" },
  { UNIX, "blur", NULL },
  { UNIX, "blur.exe", NULL },
  { UNIX, "a.b.c", NULL },
  { UNIX, "... .exe", NULL }, /* a real directory name here */
  { UNIX, "-rf", NULL },
  { WIN, "C:\\work\\blur.exe", NULL },
  { WIN, "..blur.exe", NULL },
};

static void
test_plug_in_name (void)
{
  // Both values of installing must give the same verdict; the flag only changes the wording of the
  // refusal.
  for (const NameCase &c : plug_in_cases)
    for (bool installing : { false, true })
      {
        // Declared inside the loop so that each pass starts with a NULL error, as GLib requires,
        // and frees its own.
        g_autoptr (GError) error = NULL;

        g_autofree char *shown = g_strescape (c.name, NULL);
        // One test covers the whole table, so this tells which row was being checked when an
        // assertion fails.
        g_test_message ("platform %d, file '%s'", c.platform, shown);
        bool ok = tool_check_plug_in_name (c.platform, c.name, installing, &error);
        g_assert_cmpint (ok, ==, c.reason == NULL);
        if (ok)
          continue;
        g_assert_error (error, TOOL_ERROR, TOOL_ERROR_EMPTY_PLUG_IN_NAME);
        g_autofree char *expected = g_strdup_printf (
          "No plug-in name in '%s': refusing to %s the plug-in directory "
          "itself",
          c.name, installing ? "install into" : "remove");
        g_assert_cmpstr (error->message, ==, expected);
      }
}

#define RELATIVE  "a script name must be relative to the script directory"
#define NO_FILE   "it names no script file"
// The part has to be a string literal, since it is joined to its neighbours at compile time. It is
// given as written in the name, so OUT (".. ") keeps the space.
#define OUT(part) "its part '" part "' leads out of the script directory"
#define DRIVE     RELATIVE ", without a drive or stream (':')"
#define WILDCARD(c) \
  "del would take '" c "' as a wildcard and delete every file it matches"

// A name can break several rules, and the row fixes which one is reported: sub/.. names no file
// either, yet the reason is its ".." part. On Windows a part made of dots and spaces leads out
// once it has two dots, so ". ." is refused for that, while ". " merely names no file.
static const NameCase script_cases[] = {
  { UNIX, "", NO_FILE },
  { UNIX, "sub/", NO_FILE },
  { UNIX, ".", NO_FILE },
  { UNIX, "sub/.", NO_FILE },
  { UNIX, "/etc/passwd", RELATIVE },
  { UNIX, "//x", RELATIVE },
  { UNIX, "..", OUT ("..") },
  { UNIX, "../../precious.txt", OUT ("..") },
  { UNIX, "sub/../../x.scm", OUT ("..") },
  { UNIX, "sub/..", OUT ("..") },
  { UNIX, "tool.scm", NULL },
  { UNIX, "sub/dir/tool.scm", NULL },
  { UNIX, "./tool.scm", NULL },
  { UNIX, "sub//tool.scm", NULL },
  { UNIX, "...", NULL },
  { UNIX, "..scm", NULL },
  { UNIX, "-rf", NULL },
  /* Backslashes, colons and wildcards are ordinary characters here. */
  { UNIX, "..\\x", NULL },
  { UNIX, "C:x.scm", NULL },
  { UNIX, "*.scm", NULL },
  { UNIX, "bad\xff.scm", NULL },
  { WIN, "", NO_FILE },
  { WIN, "sub\\", NO_FILE },
  { WIN, "sub/", NO_FILE },
  { WIN, "sub\\.", NO_FILE },
  { WIN, "sub\\ ", NO_FILE },
  { WIN, ". ", NO_FILE },
  { WIN, "\\Windows\\win.ini", RELATIVE },
  { WIN, "/Windows/win.ini", RELATIVE },
  { WIN, "\\\\server\\share\\x.scm", RELATIVE },
  { WIN, "C:\\x.scm", DRIVE },
  { WIN, "C:x.scm", DRIVE },
  { WIN, "d:/x.scm", DRIVE },
  { WIN, "tool.scm:stream", DRIVE },
  { WIN, "..\\x.scm", OUT ("..") },
  { WIN, "../x.scm", OUT ("..") },
  { WIN, "sub\\..\\..\\x.scm", OUT ("..") },
  { WIN, ".. \\x.scm", OUT (".. ") },
  { WIN, "...\\x.scm", OUT ("...") },
  { WIN, ". .\\x.scm", OUT (". .") },
  { WIN, "sub\\. . .", OUT (". . .") },
  { WIN, "*.scm", WILDCARD ("*") },
  { WIN, "sub\\tool?.scm", WILDCARD ("?") },
  { WIN, "a<b.scm", WILDCARD ("<") },
  { WIN, "a>b.scm", WILDCARD (">") },
  { WIN, "tool.scm", NULL },
  { WIN, "sub\\dir/tool.scm", NULL },
  { WIN, ".\\tool.scm", NULL },
  { WIN, "..scm", NULL },
  { WIN, "a..b\\tool.scm", NULL },
  { WIN, "tool.scm.", NULL },
};

static void
test_script_name (void)
{
  for (const NameCase &c : script_cases)
    {
      g_autoptr (GError) error = NULL;

      // Escapes bytes outside ASCII too, so the row with 0xff is logged as bad\377.scm.
      g_autofree char *shown = g_strescape (c.name, NULL);
      g_test_message ("platform %d, name '%s'", c.platform, shown);
      bool ok = tool_check_script_name (c.platform, c.name, &error);
      g_assert_cmpint (ok, ==, c.reason == NULL);
      if (ok)
        continue;
      g_assert_error (error, TOOL_ERROR, TOOL_ERROR_SCRIPT_NAME);
      // The name can be used unescaped because no refused row holds a control character.
      g_autofree char *expected = g_strdup_printf ("Refusing to remove '%s': %s", c.name, c.reason);
      g_assert_cmpstr (error->message, ==, expected);
    }

  /* A control character is shown escaped, so that the message stays one
   * line. */
  g_autoptr (GError) error = NULL;
  // Parts are judged one at a time, not by where the path ends up: this one would resolve to y
  // inside the directory, but its ".." is enough.
  g_assert_false (tool_check_script_name (UNIX, "x\n/../y", &error));
  g_assert_cmpstr (error->message, ==,
                   "Refusing to remove 'x\\n/../y': " OUT (".."));
}

static void
test_cmd_argument (void)
{
  // Each refused text has one cause. In the first row it is the quote, which would close the
  // quoted argument early and let the & start a second command; the same & is accepted further
  // down. A single percent sign is enough for a refusal, with no check for a matching one, as
  // C:\U\100%.scm shows.
  static const struct
  {
    const char *text;
    const char *message; /* NULL: accepted */
  } cases[] = {
    { "C:\\U\\scripts\\x\" & calc & \".scm",
      "Cannot give 'C:\\U\\scripts\\x\" & calc & \".scm' to the command "
      "interpreter: it holds a double quote" },
    { "a\nb", "Cannot give 'a\\nb' to the command interpreter: it holds a "
              "control character" },
    { "a\rb", "Cannot give 'a\\rb' to the command interpreter: it holds a "
              "control character" },
    { "\x1b[2J", "Cannot give '\\033[2J' to the command interpreter: it "
                 "holds a control character" },
    { "%PATH%.scm", "Cannot give '%PATH%.scm' to the command interpreter: it "
                    "holds a percent sign, which the interpreter expands even "
                    "between double quotes" },
    { "C:\\U\\100%.scm", "Cannot give 'C:\\U\\100%.scm' to the command "
                         "interpreter: it holds a percent sign, which the "
                         "interpreter expands even between double quotes" },
    { "!USERNAME!.scm", "Cannot give '!USERNAME!.scm' to the command interpreter: "
                        "it holds an exclamation mark, which the interpreter "
                        "expands between double quotes when delayed expansion "
                        "is on" },
    /* Between double quotes the interpreter takes these as they are. */
    { "C:\\Program Files\\a & b (x86)\\c;d^e|f<g>.scm", NULL },
    { "caf\xc3\xa9", NULL },
    { "", NULL },
  };

  for (const auto &c : cases)
    {
      g_autoptr (GError) error = NULL;

      g_autofree char *shown = g_strescape (c.text, NULL);
      g_test_message ("text '%s'", shown);
      bool ok = tool_check_cmd_argument (c.text, &error);
      g_assert_cmpint (ok, ==, c.message == NULL);
      if (!ok)
        {
          g_assert_error (error, TOOL_ERROR, TOOL_ERROR_UNSAFE_ARGUMENT);
          g_assert_cmpstr (error->message, ==, c.message);
        }
    }
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  g_test_add_func ("/vesktool/names/argv-file", test_argv_file);
  g_test_add_func ("/vesktool/names/printable", test_printable_name);
  g_test_add_func ("/vesktool/names/plug-in-name", test_plug_in_name);
  g_test_add_func ("/vesktool/names/script-name", test_script_name);
  g_test_add_func ("/vesktool/names/cmd-argument", test_cmd_argument);

  return g_test_run ();
}

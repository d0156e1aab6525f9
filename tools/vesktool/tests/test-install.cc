/* Installing and removing: the destinations, the plug-in directory of a
 * file, and the composed commands on both platforms. */
#include "install.h"
#include "testutil.h"

#include <string.h>

// Checks the strings that installing and removing are built from, beginning with the shell prefix
// and the target directories and ending with whole commands. The commands are only composed and
// compared, and the platform or separator is an argument, so the expectations for both platforms
// run in one program. The command rows go through compose(), which picks the composing function by
// the row's action number and fills a ToolInstallPlan with a text, an argument vector and a
// directory. The rows of command_cases are registered one by one under their own paths, while the
// other tables are walked inside a single test.
#define WIN  TOOL_PLATFORM_WIN32
#define UNIX TOOL_PLATFORM_UNIX

static void
test_shell_prefix (void)
{
  static const char *const comspec = "C:\\Windows\\system32\\cmd.exe";

  static const struct
  {
    ToolPlatform  platform;
    // NULL means that no interpreter is configured; the Windows rows then expect plain cmd.exe.
    // The first Unix row does pass one and still expects cp, so the value must have no effect
    // there.
    const char   *comspec;
    ToolShellVerb verb;
    const char   *expected;
  } cases[] = {
    { WIN, NULL, TOOL_VERB_COPY, "cmd.exe /c copy" },
    { WIN, comspec, TOOL_VERB_REMOVE_DIRECTORY,
      "C:\\Windows\\system32\\cmd.exe /c rd /s /q" },
    { WIN, NULL, TOOL_VERB_DELETE, "cmd.exe /c del" },
    /* No command interpreter elsewhere: the programs themselves. */
    { UNIX, comspec, TOOL_VERB_COPY, "cp" },
    { UNIX, NULL, TOOL_VERB_REMOVE_DIRECTORY, "rm -rf" },
    { UNIX, NULL, TOOL_VERB_DELETE, "rm" },
  };

  for (const auto &c : cases)
    assert_cmpstring (tool_shell_command_prefix (c.platform, c.comspec, c.verb),
                      c.expected);
}

// The result is dir plus the last component of file without its last suffix. Only one suffix goes,
// so blur.tar.gz gives blur.tar, and a dot in a directory part does not count: v1.2/blur gives
// blur. The Windows row C:/work\x/blur.tar.gz mixes both separators, and both must split the path.
static void
test_plug_in_dir (void)
{
  static const struct
  {
    ToolPlatform platform;
    const char  *dir;
    const char  *file;
    const char  *expected;
  } cases[] = {
    { WIN, "C:\\U\\plug-ins", "C:\\work\\blur.exe", "C:\\U\\plug-ins\\blur" },
    { WIN, "C:\\U\\plug-ins", "blur", "C:\\U\\plug-ins\\blur" },
    { WIN, "C:\\U\\plug-ins", "C:/work\\x/blur.tar.gz",
      "C:\\U\\plug-ins\\blur.tar" },
    { UNIX, "/u/plug-ins", "/src/blur.exe", "/u/plug-ins/blur" },
    { UNIX, "/u/plug-ins", "blur", "/u/plug-ins/blur" },
    { UNIX, "/u/plug-ins", "a b", "/u/plug-ins/a b" },
    { UNIX, "/u/plug-ins", "v1.2/blur", "/u/plug-ins/blur" },
  };

  for (const auto &c : cases)
    assert_cmpstring (tool_plug_in_dir_for (c.platform, c.dir, c.file),
                      c.expected);
}

static void
test_destinations (void)
{
  assert_cmpstring (tool_user_plug_in_dir (WIN, "C:\\Users\\u\\VESK\\3.2"),
                    "C:\\Users\\u\\VESK\\3.2\\plug-ins");
  // A user directory that already ends in a separator must not get a second one.
  assert_cmpstring (tool_user_script_dir (WIN, "C:\\Users\\u\\VESK\\3.2\\"),
                    "C:\\Users\\u\\VESK\\3.2\\scripts");
  assert_cmpstring (tool_user_plug_in_dir (UNIX, "/home/u/VESK/3.2/"),
                    "/home/u/VESK/3.2/plug-ins");
  // Machine-wide plug-ins go below lib and scripts below share. This function takes the separator
  // itself, so a drive path written with forward slashes keeps them to the end.
  assert_cmpstring (tool_machine_plug_in_dir ('/', "C:/Program Files/Host"),
                    "C:/Program Files/Host/lib/vesk/3.0/plug-ins");
  assert_cmpstring (tool_machine_plug_in_dir ('\\', "C:\\Program Files\\Host"),
                    "C:\\Program Files\\Host\\lib\\vesk\\3.0\\plug-ins");
  assert_cmpstring (tool_machine_script_dir (WIN, "C:\\Program Files\\Host"),
                    "C:\\Program Files\\Host\\share\\vesk\\3.0\\scripts");
  assert_cmpstring (tool_machine_script_dir (UNIX, "/opt/host"),
                    "/opt/host/share/vesk/3.0/scripts");
  /* A host in /bin has the root as its prefix. */
  assert_cmpstring (tool_machine_plug_in_dir ('/', ""),
                    "/lib/vesk/3.0/plug-ins");
}

// One composition and what the plan must hold after it. Members left out at the end of a row
// become NULL, so a Windows row without argv expects an empty argument vector.
struct CommandCase
{
  const char  *path;
  ToolPlatform platform;
  const char  *comspec;
  int          action; /* 0 install file, 1 remove directory, 2 remove file */
  const char  *dir;
  // NULL for action 1, which works on dir alone.
  const char  *file;
  const char  *text;
  // The destination with a trailing separator for an install, an empty string for both kinds of
  // removal. Without that separator, cp would create a plain file called blur if the directory
  // blur were missing.
  const char  *directory;
  // Read up to the first NULL. The longest rows use four of the five places.
  const char  *argv[5];
};

// In the Unix rows, text and argv describe one command in two ways. The text puts the name between
// double quotes as it is; argv holds it bare, after "--" and with "./" before a leading dash. So
// the file -r is "-r" in the text and ./-r in argv.
static const CommandCase command_cases[] = {
  { "/vesktool/install/command/win32/install-bin", WIN, NULL, 0,
    "C:\\U\\plug-ins\\blur", "C:\\work\\blur.exe",
    "cmd.exe /c copy \"C:\\work\\blur.exe\" \"C:\\U\\plug-ins\\blur\\\"",
    "C:\\U\\plug-ins\\blur\\" },
  { "/vesktool/install/command/win32/comspec", WIN,
    "C:\\Windows\\system32\\cmd.exe", 0, "C:\\Program Files\\H\\scripts",
    "scripts\\tool.scm",
    "C:\\Windows\\system32\\cmd.exe /c copy \"scripts\\tool.scm\" "
    "\"C:\\Program Files\\H\\scripts\\\"",
    "C:\\Program Files\\H\\scripts\\" },
  { "/vesktool/install/command/win32/uninstall-bin", WIN, NULL, 1,
    "C:\\U\\plug-ins\\blur", NULL,
    "cmd.exe /c rd /s /q \"C:\\U\\plug-ins\\blur\"", "" },
  { "/vesktool/install/command/win32/uninstall-script", WIN, NULL, 2,
    "C:\\U\\scripts", "sub\\tool.scm",
    "cmd.exe /c del \"C:\\U\\scripts\\sub\\tool.scm\"", "" },
  { "/vesktool/install/command/unix/install-bin",
    UNIX,
    NULL,
    0,
    "/u/plug-ins/a b",
    "a b",
    "cp \"a b\" \"/u/plug-ins/a b/\"",
    "/u/plug-ins/a b/",
    { "cp", "--", "a b", "/u/plug-ins/a b/" } },
  { "/vesktool/install/command/unix/install-option-like",
    UNIX,
    NULL,
    0,
    "/u/scripts",
    "-r",
    "cp \"-r\" \"/u/scripts/\"",
    "/u/scripts/",
    { "cp", "--", "./-r", "/u/scripts/" } },
  /* A destination below a relative user directory that looks like an
   * option. */
  { "/vesktool/install/command/unix/install-into-option-like",
    UNIX,
    NULL,
    0,
    "-u/plug-ins/-v",
    "-v",
    "cp \"-v\" \"-u/plug-ins/-v/\"",
    "-u/plug-ins/-v/",
    { "cp", "--", "./-v", "./-u/plug-ins/-v/" } },
  { "/vesktool/install/command/unix/uninstall-option-like",
    UNIX,
    NULL,
    1,
    "-u/plug-ins/-rf",
    NULL,
    "rm -rf \"-u/plug-ins/-rf\"",
    "",
    { "rm", "-rf", "--", "./-u/plug-ins/-rf" } },
  { "/vesktool/install/command/unix/uninstall-script-option-like",
    UNIX,
    NULL,
    2,
    "-u/scripts",
    "-f.scm",
    "rm \"-u/scripts/-f.scm\"",
    "",
    { "rm", "--", "./-u/scripts/-f.scm" } },
  { "/vesktool/install/command/unix/uninstall-bin",
    UNIX,
    "cmd.exe",
    1,
    "/u/plug-ins/blur",
    NULL,
    "rm -rf \"/u/plug-ins/blur\"",
    "",
    { "rm", "-rf", "--", "/u/plug-ins/blur" } },
  { "/vesktool/install/command/unix/uninstall-script",
    UNIX,
    NULL,
    2,
    "/u/scripts",
    "$(touch PWNED).scm",
    "rm \"/u/scripts/$(touch PWNED).scm\"",
    "",
    { "rm", "--", "/u/scripts/$(touch PWNED).scm" } },
};

// Any action other than 0 and 1 is taken as the removal of a file. The result and the error pass
// through untouched, so a caller can check both, or give NULL for the error.
static bool
compose (const CommandCase *c, ToolInstallPlan *plan, GError **error)
{
  if (c->action == 0)
    return tool_compose_install_file (c->platform, c->comspec, c->dir, c->file,
                                      plan, error);
  if (c->action == 1)
    return tool_compose_remove_directory (c->platform, c->comspec, c->dir,
                                          plan, error);
  return tool_compose_remove_file (c->platform, c->comspec, c->dir, c->file,
                                   plan, error);
}

static void
test_command (gconstpointer data)
{
  // The row lies in a static table, so the pointer stored by main is still valid when g_test_run
  // gets here.
  const CommandCase *c = (const CommandCase *) data;
  ToolInstallPlan    plan;
  g_autoptr (GError) error = NULL;

  g_assert_true (compose (c, &plan, &error));
  g_assert_no_error (error);
  g_assert_cmpstr (plan.command.text.c_str (), ==, c->text);
  g_assert_cmpstr (plan.directory.c_str (), ==, c->directory);
  /* The prefix kept is the one the text starts with, up to the first
   * quoted argument. */
  const std::string quoted_start = plan.shell_prefix + " \"";
  // The opening quote makes a prefix that is too short fail as well: for rm -rf "/u/plug-ins/blur"
  // a prefix of rm would look for rm " and not find it.
  g_assert_true (g_str_has_prefix (c->text, quoted_start.c_str ()));

  // The bound is tested before the element, so a row that filled all five places would not be read
  // past its end.
  gsize n = 0;
  while (n < G_N_ELEMENTS (c->argv) && c->argv[n] != NULL)
    n++;
  // A wrong size stops the test here, before the loop indexes the vector.
  g_assert_cmpuint (plan.command.argv.size (), ==, n);
  for (gsize i = 0; i < n; i++)
    g_assert_cmpstr (plan.command.argv[i].c_str (), ==, c->argv[i]);
}

/* What cannot be put between double quotes for the command interpreter
 * fails the composition; the same names are plain arguments elsewhere. */
static void
test_unquotable (void)
{
  // Inputs only: the loop does not read the expected members, and the path is NULL because these
  // rows are not registered as tests.
  static const CommandCase cases[] = {
    { NULL, WIN, NULL, 0, "C:\\U\\scripts", "x\" & calc & \".scm" },
    { NULL, WIN, NULL, 0, "C:\\U\\sc\"ripts", "x.scm" },
    { NULL, WIN, NULL, 1, "C:\\U\\plug-ins\\a\nb" },
    { NULL, WIN, NULL, 2, "C:\\U\\scripts", "x\" & calc & \".scm" },
  };

  for (const CommandCase &c : cases)
    {
      ToolInstallPlan plan;
      g_autoptr (GError) error = NULL;

      g_assert_false (compose (&c, &plan, &error));
      g_assert_error (error, TOOL_ERROR, TOOL_ERROR_UNSAFE_ARGUMENT);
      // A failed composition must not leave half a command or a directory behind in the plan.
      g_assert_true (plan.command.text.empty ());
      g_assert_true (plan.directory.empty ());

      // The rows are const, so a copy takes the other platform. Everything else stays, quotes and
      // newline included.
      CommandCase unix_case = c;
      unix_case.platform = UNIX;
      g_assert_true (compose (&unix_case, &plan, NULL));
      g_assert_false (plan.command.argv.empty ());
    }
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  g_test_add_func ("/vesktool/install/shell-prefix", test_shell_prefix);
  g_test_add_func ("/vesktool/install/plug-in-dir", test_plug_in_dir);
  g_test_add_func ("/vesktool/install/destinations", test_destinations);
  // The loop variable has to be a reference: GLib keeps the address, and that of a by-value copy
  // would dangle after its iteration.
  for (const CommandCase &c : command_cases)
    g_test_add_data_func (c.path, &c, test_command);
  g_test_add_func ("/vesktool/install/command/win32/unquotable",
                   test_unquotable);

  return g_test_run ();
}

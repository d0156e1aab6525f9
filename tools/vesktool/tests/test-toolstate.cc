/* The first pass over the command line and the settings taken from the
 * environment. */
#include "toolstate.h"

#include <map>
#include <string.h>

// Checks how a ToolState gets its first settings, from the command line and then from the
// environment. FirstPassCase rows become an argv for tool_state_first_pass, which returns whether
// help was asked for and records dry run, syntax and prefixes. EnvironmentCase rows go to
// tool_state_read_environment, which fetches variables through a function given by the caller, so
// the tests do not depend on the real environment. The syntax flag links the two: it can be set
// before the environment is read and then affects the choice of compiler. Members left out at the
// end of a row are false or NULL.
struct FirstPassCase
{
  const char *path;
  const char *args[4];
  // When true, the other expectations of the row are not looked at.
  bool        help;
  bool        dry_run;
  bool        msvc_syntax;
  const char *prefix_override;      /* NULL: none */
  const char *exec_prefix_override; /* NULL: none */
};

// The pass looks at arguments singly and does not know which option takes a file name: in "--build
// -n" the -n stands where the file belongs and still turns on dry run. The match is on the whole
// argument and its case, so -nx and -N do nothing.
static const FirstPassCase first_pass_cases[] = {
  { "/vesktool/first-pass/dry-run/short", { "-n" }, false, true },
  { "/vesktool/first-pass/dry-run/just-print",
    { "--just-print" },
    false,
    true },
  { "/vesktool/first-pass/dry-run/dry-run", { "--dry-run" }, false, true },
  { "/vesktool/first-pass/dry-run/recon", { "--recon" }, false, true },
  { "/vesktool/first-pass/dry-run/whole-argument-only",
    { "-nx", "-N" },
    false,
    false },
  { "/vesktool/first-pass/dry-run/after-build-file",
    { "--build", "foo.c", "-n" },
    false,
    true },
  { "/vesktool/first-pass/dry-run/as-build-file",
    { "--build", "-n" },
    false,
    true },
  { "/vesktool/first-pass/help/after-unknown", { "--bogus", "--help" }, true },
  { "/vesktool/first-pass/help/after-version",
    { "--version", "--help" },
    true },
  { "/vesktool/first-pass/help/as-file-name", { "--build", "--help" }, true },
  { "/vesktool/first-pass/msvc-syntax",
    { "--cflags", "--msvc-syntax" },
    false,
    false,
    true },
  { "/vesktool/first-pass/prefix/value",
    { "--prefix=/opt/x" },
    false,
    false,
    false,
    "/opt/x" },
  { "/vesktool/first-pass/prefix/empty",
    { "--prefix=" },
    false,
    false,
    false,
    "" },
  { "/vesktool/first-pass/prefix/directory-option",
    { "--prefix" },
    false,
    false,
    false,
    NULL },
  { "/vesktool/first-pass/exec-prefix/empty",
    { "--exec-prefix=" },
    false,
    false,
    false,
    NULL,
    "" },
  { "/vesktool/first-pass/exec-prefix/last-wins",
    { "--exec-prefix=/a", "--exec-prefix=/b" },
    false,
    false,
    false,
    NULL,
    "/b" },
  { "/vesktool/first-pass/exec-prefix/case-sensitive",
    { "--Exec-prefix=/a", "--quiet" },
    false,
    false,
    false,
    NULL,
    NULL },
};

static void
test_first_pass (gconstpointer data)
{
  const FirstPassCase *c = (const FirstPassCase *) data;
  // Room for the program's name, four arguments and the closing NULL; the initializer clears all
  // the places it does not name.
  char                *argv[6] = { (char *) "vesktool-3.2" };
  int                  argc = 1;
  ToolState            state;

  for (const char *arg : c->args)
    if (arg != NULL)
      argv[argc++] = (char *) arg;

  g_assert_cmpint (tool_state_first_pass (&state, argc, argv), ==, c->help);
  if (c->help)
    return;
  g_assert_cmpint (state.dry_run, ==, c->dry_run);
  g_assert_cmpint (state.msvc_syntax, ==, c->msvc_syntax);
  // Also holds for the row that passes --quiet, so this pass must leave that option alone.
  g_assert_false (state.silent);
  // g_assert_cmpstr tells NULL from an empty string, which separates --prefix (no override) from
  // --prefix= (an empty one).
  g_assert_cmpstr (state.prefix_override, ==, c->prefix_override);
  g_assert_cmpstr (state.exec_prefix_override, ==, c->exec_prefix_override);
}

struct EnvironmentCase
{
  const char *path;
  const char *cc_env; /* NULL: not set */
  // The syntax flag as it stands before the environment is read.
  bool        msvc_before;
  const char *default_cc;
  const char *cc;
  bool        msvc_after;
};

// An unset or empty CC gives the default compiler, or "cl -MD" when the syntax flag is already on.
// A CC that names cl, in any case and with or without .exe, turns the flag on; clang-cl does not.
// Reading the environment does not turn it off again, as the row with clang and the flag set
// shows.
static const EnvironmentCase environment_cases[] = {
  { "/vesktool/environment/cc/default", NULL, false, "clang", "clang", false },
  { "/vesktool/environment/cc/empty-is-unset", "", false, "gcc", "gcc", false },
  { "/vesktool/environment/cc/msvc-without-cc", NULL, true, "gcc", "cl -MD",
    true },
  { "/vesktool/environment/cc/upper-case-cl", "CL", false, "gcc", "CL", true },
  { "/vesktool/environment/cc/cl-exe", "cl.exe", false, "gcc", "cl.exe", true },
  { "/vesktool/environment/cc/clang-cl", "clang-cl", false, "gcc", "clang-cl",
    false },
  { "/vesktool/environment/cc/clang-any-case", "CLANG", false, "gcc", "CLANG",
    false },
  { "/vesktool/environment/cc/never-switched-off", "clang", true, "gcc",
    "clang", true },
  { "/vesktool/environment/cc/with-options", "gcc -m32", false, "clang",
    "gcc -m32", false },
};

static void
test_environment (gconstpointer data)
{
  const EnvironmentCase *c = (const EnvironmentCase *) data;
  ToolState              state;

  // Has to come before the call, which reads the flag to choose the compiler.
  state.msvc_syntax = c->msvc_before;
  tool_state_read_environment (
    &state, c->default_cc, [c] (const char *name) -> const char * {
      // Every variable but CC is reported as unset, which is why the three flag strings are
      // expected to be empty below.
      return strcmp (name, "CC") == 0 ? c->cc_env : NULL;
    });
  g_assert_cmpstr (state.cc.c_str (), ==, c->cc);
  g_assert_cmpint (state.msvc_syntax, ==, c->msvc_after);
  /* Only the tool's own default may turn into its C++ driver. */
  g_assert_cmpint (state.cc_is_default, ==,
                   (c->cc_env == NULL || *c->cc_env == '\0') && strcmp (c->cc, c->default_cc) == 0);
  // An unset variable ends up as an empty string, not as NULL.
  g_assert_cmpstr (state.cflags, ==, "");
  g_assert_cmpstr (state.ldflags, ==, "");
  g_assert_cmpstr (state.libs, ==, "");
}

static void
test_environment_flags (void)
{
  // LDFLAGS is set but empty, and CC is missing, so it must fall back to the default gcc.
  std::map<std::string, const char *> env = { { "CFLAGS", "-O2 -g" }, { "LDFLAGS", "" }, { "LIBS", "-lz" } };
  ToolState                           state;

  tool_state_read_environment (&state, "gcc",
                               [&env] (const char *name) -> const char * {
                                 auto it = env.find (name);
                                 // Looked up with find, as the map's operator[] would insert an
                                 // entry for a missing name.
                                 return it != env.end () ? it->second : NULL;
                               });
  g_assert_cmpstr (state.cflags, ==, "-O2 -g");
  g_assert_cmpstr (state.ldflags, ==, "");
  g_assert_cmpstr (state.libs, ==, "-lz");
  g_assert_cmpstr (state.cc.c_str (), ==, "gcc");
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  // With a path for each row, a single one can be run by giving that path to the test program's -p
  // option.
  for (const FirstPassCase &c : first_pass_cases)
    g_test_add_data_func (c.path, &c, test_first_pass);
  for (const EnvironmentCase &c : environment_cases)
    g_test_add_data_func (c.path, &c, test_environment);
  g_test_add_func ("/vesktool/environment/flags", test_environment_flags);

  return g_test_run ();
}

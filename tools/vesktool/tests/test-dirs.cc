/* The installation directories: the host search, the directory table
 * and its expansion onto the prefix found. */
#include "config.h"

#include "dirs.h"
#include "testutil.h"

#include <string.h>

#include <map>

// Checks how the host's installation prefix is found and how directories are moved onto it, with
// made-up paths and search results, so that no installed host is needed. The tests go from the
// inside out: the prefix taken from a program's path, the order in which program names are asked
// for, the directory table, the expansion of one value, and finally all of these together for a
// Windows host. Names asked for and searches made are recorded, so that the tests can check how
// often the search ran as well as what it gave.
struct HostPathCase
{
  const char  *path;
  ToolPlatform platform;
  const char  *found;
  // The separator the resulting prefix is written with; how the found path is taken apart depends
  // on the platform instead.
  char         separator;
  // An empty string is a success, the prefix of a program in /bin, and must not be confused with
  // NULL.
  const char  *prefix; /* NULL: not a host installation */
};

// The directory holding the program must be named exactly bin, in any letter case, with a
// separator before it: sbin, cabin and "bin\vesk.exe" are refused. What precedes it is the prefix,
// so "C:\Apps\Host\BIN\vesk.exe" gives "C:/Apps/Host" with a slash as separator. Windows paths are
// taken apart at backslashes only and Unix paths at slashes only; a doubled slash before the
// program does no harm.
static const HostPathCase host_path_cases[] = {
  { "/vesktool/dirs/host-path/win32/forward", TOOL_PLATFORM_WIN32,
    "C:\\Apps\\Host\\bin\\vesk-3.2.exe", '/', "C:/Apps/Host" },
  { "/vesktool/dirs/host-path/win32/backslash", TOOL_PLATFORM_WIN32,
    "C:\\Apps\\Host\\bin\\vesk-3.2.exe", '\\', "C:\\Apps\\Host" },
  { "/vesktool/dirs/host-path/win32/upper-case", TOOL_PLATFORM_WIN32,
    "C:\\Apps\\Host\\BIN\\vesk.exe", '/', "C:/Apps/Host" },
  { "/vesktool/dirs/host-path/win32/mixed-case", TOOL_PLATFORM_WIN32,
    "D:\\Host\\Bin\\vesk.exe", '\\', "D:\\Host" },
  { "/vesktool/dirs/host-path/win32/root-bin", TOOL_PLATFORM_WIN32,
    "\\bin\\vesk.exe", '/', "" },
  { "/vesktool/dirs/host-path/win32/not-bin", TOOL_PLATFORM_WIN32,
    "C:\\Apps\\Host\\vesk-3.2.exe", '/', NULL },
  { "/vesktool/dirs/host-path/win32/sbin", TOOL_PLATFORM_WIN32,
    "C:\\Apps\\Host\\sbin\\vesk.exe", '/', NULL },
  { "/vesktool/dirs/host-path/win32/no-backslash", TOOL_PLATFORM_WIN32,
    "C:/Apps/Host/bin/vesk.exe", '/', NULL },
  { "/vesktool/dirs/host-path/win32/short", TOOL_PLATFORM_WIN32,
    "bin\\vesk.exe", '/', NULL },
  { "/vesktool/dirs/host-path/unix/plain", TOOL_PLATFORM_UNIX,
    "/opt/Host/bin/vesk-3.2", '/', "/opt/Host" },
  { "/vesktool/dirs/host-path/unix/upper-case", TOOL_PLATFORM_UNIX,
    "/opt/Host/BIN/vesk", '/', "/opt/Host" },
  { "/vesktool/dirs/host-path/unix/trailing-slash-in-path", TOOL_PLATFORM_UNIX,
    "/opt/Host/bin//vesk-3.2", '/', "/opt/Host" },
  { "/vesktool/dirs/host-path/unix/root-bin", TOOL_PLATFORM_UNIX, "/bin/vesk",
    '/', "" },
  { "/vesktool/dirs/host-path/unix/cabin", TOOL_PLATFORM_UNIX,
    "/opt/cabin/vesk", '/', NULL },
  { "/vesktool/dirs/host-path/unix/backslash-is-no-separator",
    TOOL_PLATFORM_UNIX, "/opt/Host\\bin\\vesk", '/', NULL },
  { "/vesktool/dirs/host-path/unix/no-directory", TOOL_PLATFORM_UNIX, "vesk",
    '/', NULL },
};

static void
test_host_path (gconstpointer data)
{
  const HostPathCase *c = (const HostPathCase *) data;
  // A value that no row expects, to show that a refused path leaves the caller's string alone.
  std::string         prefix = "unchanged";

  bool ok = tool_prefix_from_host_path (c->platform, c->found, c->separator,
                                        prefix);
  if (c->prefix == NULL)
    {
      g_assert_false (ok);
      g_assert_cmpstr (prefix.c_str (), ==, "unchanged");
    }
  else
    {
      g_assert_true (ok);
      g_assert_cmpstr (prefix.c_str (), ==, c->prefix);
    }
}

/* A search path holding the programs of `found`. */
static ToolProgramLookup
fake_lookup (std::map<std::string, std::string> found,
             std::vector<std::string>          *asked)
{
  // The map is copied into the function, which may outlive this call. `asked` is only a pointer,
  // so the caller's vector has to live as long as the lookup is used.
  return [found, asked] (const char *program) -> char * {
    // Recorded before the map is consulted, so names that are not found are listed too.
    asked->push_back (program);
    auto it = found.find (program);
    // A hit returns newly allocated text and a miss returns NULL, in the manner of
    // g_find_program_in_path().
    return it != found.end () ? g_strdup (it->second.c_str ()) : NULL;
  };
}

static void
test_search_order (void)
{
  std::vector<std::string> asked;
  std::string              prefix;
  g_autoptr (GError) error = NULL;

  /* Both present: the versioned name wins. */
  g_assert_true (tool_find_install_prefix (
    TOOL_PLATFORM_WIN32, '/',
    fake_lookup ({ { "vesk-3.2.exe", "C:\\A\\bin\\vesk-3.2.exe" },
                   { "vesk.exe", "C:\\B\\bin\\vesk.exe" } },
                 &asked),
    prefix, &error));
  g_assert_no_error (error);
  g_assert_cmpstr (prefix.c_str (), ==, "C:/A");
  // One entry means that the search stopped at the versioned name and did not ask for the plain
  // one.
  g_assert_cmpuint (asked.size (), ==, 1);

  /* Only the plain name. */
  asked.clear ();
  // The Unix names carry no .exe, and the plain name is asked for only after the versioned one was
  // missed.
  g_assert_true (tool_find_install_prefix (
    TOOL_PLATFORM_UNIX, '/',
    fake_lookup ({ { "vesk", "/opt/B/bin/vesk" } }, &asked), prefix, &error));
  g_assert_cmpstr (prefix.c_str (), ==, "/opt/B");
  g_assert_true (asked == (std::vector<std::string>{ "vesk-3.2", "vesk" }));

  /* A versioned host in the wrong place is not passed over for the
   * plain one. */
  g_assert_false (tool_find_install_prefix (
    TOOL_PLATFORM_UNIX, '/',
    fake_lookup (
      { { "vesk-3.2", "/opt/A/vesk-3.2" }, { "vesk", "/opt/B/bin/vesk" } },
      &asked),
    prefix, &error));
  // "/opt/A/vesk-3.2" does not lie in a bin directory, and that ends the search with an error even
  // though "/opt/B/bin/vesk" would have given a prefix.
  g_assert_error (error, TOOL_ERROR, TOOL_ERROR_NO_INSTALLATION);
  g_assert_cmpstr (error->message, ==,
                   "Cannot determine VESK 3.2 installation location");
  g_clear_error (&error);

  /* Neither. */
  asked.clear ();
  // The cleared list and the empty map show the full sequence of names on Windows, each tried
  // once.
  g_assert_false (tool_find_install_prefix (
    TOOL_PLATFORM_WIN32, '/', fake_lookup ({}, &asked), prefix, &error));
  g_assert_error (error, TOOL_ERROR, TOOL_ERROR_NO_INSTALLATION);
  g_assert_true (asked == (std::vector<std::string>{ "vesk-3.2.exe", "vesk.exe" }));
}

static void
test_table (void)
{
  // The row order is part of what is checked. datadir is the one relative value, "share", while
  // datarootdir holds the full path.
  static const char *const expected[][2] = {
    { "prefix", "/p" },
    { "exec-prefix", "/p" },
    { "bindir", "/p/bin" },
    { "sbindir", "/p/sbin" },
    { "libexecdir", "/p/libexec" },
    { "datadir", "share" },
    { "datarootdir", "/p/share" },
    { "sysconfdir", "/p/etc" },
    { "sharedstatedir", "/p/com" },
    { "localstatedir", "/p/var" },
    { "libdir", "/p/lib" },
    { "infodir", "/p/share/info" },
    { "mandir", "/p/share/man" },
    { "veskplugindir", "/p/lib/vesk/3.0" },
    { "veskdatadir", "/p/share/vesk/3.0" },
  };

  // Has to come before the loop: it keeps the index inside both tables, and a variable added to
  // only one of them fails here.
  g_assert_cmpuint (tool_n_dir_variables, ==, G_N_ELEMENTS (expected));
  for (gsize i = 0; i < G_N_ELEMENTS (expected); i++)
    {
      const ToolDirVariable *row = &tool_dir_variables[i];
      g_autofree char       *option = g_strconcat ("--", expected[i][0], nullptr);

      g_assert_cmpstr (row->name, ==, expected[i][0]);
      assert_cmpstring (tool_dir_variable_value (row, "/p"), expected[i][1]);
      // Compares addresses: the lookup has to return the table's own row, not merely one with the
      // same name.
      g_assert_true (tool_dir_variable_for_option (option) == row);
    }

  // Near misses, all refused: the option must match in full, with two hyphens, in lower case and
  // with nothing after the name.
  for (const char *arg :
       { "--bindir=", "bindir", "-bindir", "--BINDIR", "--includedir", "--" })
    g_assert_null (tool_dir_variable_for_option (arg));

  /* The configured prefix, without a trailing separator: what is cut off
   * is separators alone. */
  const std::string &build_prefix = tool_build_prefix ();
  g_assert_true (g_str_has_prefix (VESK_PREFIX, build_prefix.c_str ()));
  const char *cut = &VESK_PREFIX[build_prefix.size ()];
  // strspn() counts the slashes at the start of the remainder, and this equals its length only if
  // nothing else is there. For a configured "/usr/local/" the remainder is "/" and both are 1;
  // with nothing cut off both are 0.
  g_assert_cmpuint (strspn (cut, "/"), ==, strlen (cut));
  // The empty case is tested first because back() must not be called on an empty string.
  g_assert_true (build_prefix.empty () || build_prefix.back () != '/');
}

struct ExpandCase
{
  const char *path;
  const char *value;
  // An empty string is an override too: it turns the build prefix plus "/bin" into plain "/bin".
  const char *override; /* NULL: none */
  const char *found;    /* what the host search gives; NULL: it fails */
  const char *expected; /* NULL: the search failure */
  // How many times the host search has to run; 0 means the value was settled without it.
  int         searches;
};

#define BUILD "/usr/local/vesk"

// The build prefix is replaced only as a whole path component, so "/usr/local/vesker/bin" stays as
// it is. The result of one replacement can be matched again. An override below the build prefix
// first gives "/usr/local/vesk/sub/bin", and the search then makes it "/new/sub/bin". When the
// host is found in "/usr/local/vesk/x", both replacements apply, which gives "/x/x/bin" at the end
// and two searches.
static const ExpandCase expand_cases[] = {
  { "/vesktool/dirs/expand/prefix-placeholder", "${prefix}/bin", NULL, "/new",
    "/new/bin", 1 },
  { "/vesktool/dirs/expand/prefix-placeholder-alone", "${prefix}", NULL, "/new",
    "/new", 1 },
  { "/vesktool/dirs/expand/exec-prefix-placeholder", "${exec_prefix}/lib", NULL,
    "/new", "/new/lib", 1 },
  { "/vesktool/dirs/expand/not-a-placeholder", "${prefixes}/x", NULL, "/new",
    "${prefixes}/x", 0 },
  { "/vesktool/dirs/expand/relative", "share", NULL, NULL, "share", 0 },
  { "/vesktool/dirs/expand/expanded-value", BUILD "/lib/vesk/3.0", NULL,
    "C:/Apps/Host", "C:/Apps/Host/lib/vesk/3.0", 1 },
  { "/vesktool/dirs/expand/prefix-as-text-only", BUILD "er/bin", NULL, NULL,
    BUILD "er/bin", 0 },
  { "/vesktool/dirs/expand/override", BUILD "/bin", "D:\\x", NULL, "D:\\x/bin",
    0 },
  { "/vesktool/dirs/expand/empty-override", BUILD "/bin", "", NULL, "/bin", 0 },
  { "/vesktool/dirs/expand/override-below-build-prefix", BUILD "/bin",
    BUILD "/sub", "/new", "/new/sub/bin", 1 },
  { "/vesktool/dirs/expand/found-below-build-prefix", BUILD "/bin", NULL,
    BUILD "/x", BUILD "/x/x/bin", 2 },
  { "/vesktool/dirs/expand/no-host", BUILD "/bin", NULL, NULL, NULL, 1 },
};

static void
test_expand (gconstpointer data)
{
  const ExpandCase *c = (const ExpandCase *) data;
  int               searches = 0;
  std::string       expanded = "unchanged";
  g_autoptr (GError) error = NULL;

  // BUILD is given twice, as the build's prefix and exec-prefix, which are the same in these
  // cases.
  bool ok = tool_expand_dir_value (
    c->value, BUILD, BUILD, c->override,
    [c, &searches] (std::string &prefix, GError **err) {
      // Counted before the outcome is known, so the failing search of the no-host row counts as
      // one.
      searches++;
      if (c->found == NULL)
        {
          g_set_error_literal (err, TOOL_ERROR, TOOL_ERROR_NO_INSTALLATION,
                               "none");
          return false;
        }
      prefix = c->found;
      return true;
    },
    expanded, &error);

  if (c->expected != NULL)
    {
      g_assert_no_error (error);
      g_assert_true (ok);
      g_assert_cmpstr (expanded.c_str (), ==, c->expected);
    }
  else
    {
      g_assert_false (ok);
      g_assert_error (error, TOOL_ERROR, TOOL_ERROR_NO_INSTALLATION);
      // A failed search must leave the output string as it was, not half expanded.
      g_assert_cmpstr (expanded.c_str (), ==, "unchanged");
    }
  g_assert_cmpint (searches, ==, c->searches);
}

/* The whole road on Windows: the host found on the search path, every
 * directory moved onto its prefix. */
static void
test_windows_host (void)
{
  std::vector<std::string> asked;
  // Shared by all rows, so `asked` adds up over the whole loop. The versioned name is found at
  // once, so each search adds exactly one entry.
  ToolProgramLookup        lookup = fake_lookup (
           { { "vesk-3.2.exe", "C:\\Apps\\Host\\bin\\vesk-3.2.exe" } }, &asked);
  // datadir is relative and needs no search, which makes it the one row left out of the count at
  // the end.
  static const char *const expected[][2] = {
    { "--prefix", "C:/Apps/Host" },
    { "--exec-prefix", "C:/Apps/Host" },
    { "--bindir", "C:/Apps/Host/bin" },
    { "--datadir", "share" },
    { "--veskplugindir", "C:/Apps/Host/lib/vesk/3.0" },
    { "--veskdatadir", "C:/Apps/Host/share/vesk/3.0" },
  };

  for (const auto &row : expected)
    {
      std::string expanded;
      g_autoptr (GError) error = NULL;
      const ToolDirVariable *variable = tool_dir_variable_for_option (row[0]);

      g_assert_nonnull (variable);
      // The value is first built on "C:/build" and then moved: "C:/build/bin" becomes
      // "C:/Apps/Host/bin".
      g_assert_true (tool_expand_dir_value (
        tool_dir_variable_value (variable, "C:/build"), "C:/build",
        "C:/build", NULL,
        [&lookup] (std::string &prefix, GError **err) {
          // The real search runs here, with only the program lookup replaced, so the path is also
          // taken apart and its backslashes turned into slashes.
          return tool_find_install_prefix (TOOL_PLATFORM_WIN32, '/', lookup,
                                           prefix, err);
        },
        expanded, &error));
      g_assert_no_error (error);
      g_assert_cmpstr (expanded.c_str (), ==, row[1]);
    }
  /* Searched afresh for every directory under the prefix. */
  g_assert_cmpuint (asked.size (), ==, G_N_ELEMENTS (expected) - 1);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  // Taken by reference so that the test receives the address of the static row, which is still
  // valid when g_test_run() starts it.
  for (const HostPathCase &c : host_path_cases)
    g_test_add_data_func (c.path, &c, test_host_path);
  g_test_add_func ("/vesktool/dirs/search-order", test_search_order);
  g_test_add_func ("/vesktool/dirs/table", test_table);
  for (const ExpandCase &c : expand_cases)
    g_test_add_data_func (c.path, &c, test_expand);
  g_test_add_func ("/vesktool/dirs/windows-host", test_windows_host);

  return g_test_run ();
}

/* Building a plug-in: the compiler families, the language switch, the
 * output name and the composed command on both platforms. */
#include "build.h"
#include "testutil.h"

#include <string.h>

// Checks how a plug-in build is turned into a command, by setting up inputs by hand and comparing
// the results with fixed strings and words. The first tests cover the pieces: compiler family,
// language switch and output name. The later ones call tool_compose_build() and inspect the plan
// it fills: echoed text, text to run, argument vector and install directory. main() registers one
// GLib test for each row of the language, compose and driver tables and hands over the row's
// address, so those tables are static; the remaining tests loop over rows of their own.
struct FamilyCase
{
  // The whole CC text, options included, since the family is decided on the full text and not on
  // its first word.
  const char        *cc;
  ToolCompilerFamily family;
};

static void
test_families (void)
{
  // A known name counts alone or followed by a hyphen and more, which is why clang-cl lands in the
  // same family as clang-14. Other trailing text ("gccx", "gcc -m32"), a directory in front or
  // upper case gives TOOL_FAMILY_OTHER.
  static const FamilyCase cases[] = {
    { "g++", TOOL_FAMILY_CXX_DRIVER },
    { "g++-12", TOOL_FAMILY_CXX_DRIVER },
    { "clang++", TOOL_FAMILY_CXX_DRIVER },
    { "clang++-14", TOOL_FAMILY_CXX_DRIVER },
    { "gcc", TOOL_FAMILY_GCC },
    { "gcc-12", TOOL_FAMILY_GCC },
    { "clang", TOOL_FAMILY_CLANG },
    { "clang-14", TOOL_FAMILY_CLANG },
    { "clang-cl", TOOL_FAMILY_CLANG },
    { "gcc -m32", TOOL_FAMILY_OTHER },
    { "cl -MD", TOOL_FAMILY_OTHER },
    { "GCC", TOOL_FAMILY_OTHER },
    { "gccx", TOOL_FAMILY_OTHER },
    { "g++x", TOOL_FAMILY_OTHER },
    { "cc", TOOL_FAMILY_OTHER },
    { "/usr/bin/gcc", TOOL_FAMILY_OTHER },
  };

  for (const FamilyCase &c : cases)
    {
      // The assertion below prints only two numbers when it fails; this message tells which row
      // they belong to.
      g_test_message ("cc: %s", c.cc);
      g_assert_cmpint (tool_compiler_family (c.cc), ==, c.family);
    }
}

/* The language switch by suffix, one column per family: C++ drivers,
 * gcc, clang, other; NULL where the language cannot be settled. */
struct LanguageCase
{
  const char *source;
  // Indexed by the numeric value of ToolCompilerFamily, so the columns must keep the order of that
  // enum. An empty string means the language is settled without a switch, which is not the same as
  // NULL.
  const char *by_family[4];
};

// The trailing blank belongs to the value: the switch is put straight in front of CFLAGS in the
// command text, as in "g++ -x c++ -O2".
#define CXX "-x c++ "
#define C   "-x c "

// Only the exact lower-case suffixes .c, .cc and .cpp do without a switch in every family. The
// last suffix decides, so foo.c.txt is treated like foo.m. A dot in a directory part does not
// count: "../foo" and "v1.2\foo" give the same results as plain "foo".
static const LanguageCase language_cases[] = {
  { "foo.c", { "", "", "", "" } },
  { "foo.cc", { "", "", "", "" } },
  { "foo.cpp", { "", "", "", "" } },
  { "foo.CPP", { CXX, "", "", NULL } },
  { "foo.cxx", { CXX, "", "", NULL } },
  { "foo.CC", { CXX, C, "", NULL } },
  { "foo.CXX", { CXX, C, "", NULL } },
  { "foo.C", { CXX, C, C, NULL } },
  { "foo.m", { CXX, C, C, NULL } },
  { "foo.c.txt", { CXX, C, C, NULL } },
  { "foo", { CXX, "", "", NULL } },
  { "../foo", { CXX, "", "", NULL } },
  { "v1.2\\foo", { CXX, "", "", NULL } },
};

static void
test_language (gconstpointer data)
{
  const LanguageCase *c = (const LanguageCase *) data;

  // The bound is the number of columns in by_family; a new compiler family needs a new column here
  // and in each row.
  for (int family = 0; family < 4; family++)
    {
      // No row expects "unset", so a call that reports success without writing the switch fails
      // the comparison below.
      const char *language = "unset";
      bool        ok = tool_language_switch (tool_source_suffix (c->source),
                                             (ToolCompilerFamily) family, &language);

      g_test_message ("family %d", family);
      // Success is expected exactly where the column is not NULL. After a refusal the switch is
      // not looked at.
      g_assert_cmpint (ok, ==, c->by_family[family] != NULL);
      if (ok)
        g_assert_cmpstr (language, ==, c->by_family[family]);
    }
}

static void
test_output_names (void)
{
  // Both slashes and backslashes end a directory part, whatever the platform, as the function is
  // not told one. Then only the last suffix of the file name is cut: "a.b.c" gives "a.b", while
  // the dots of "../foo" and "v1.2/foo" go away with their directories. Blanks, quotes and shell
  // characters stay in the name unchanged.
  static const char *const cases[][2] = {
    { "foo.c", "foo" },
    { "src\\dir\\foo.cpp", "foo" },
    { "src/dir/foo.CC", "foo" },
    { "C:\\work/src\\foo.c", "foo" },
    { "src/dir\\foo.c", "foo" },
    { "foo", "foo" },
    { "../foo", "foo" },
    { "v1.2/foo", "foo" },
    { "a.b.c", "a.b" },
    { "a b.c", "a b" },
    { "x\";touch PWNED;\".c", "x\";touch PWNED;\"" },
    { "$(touch PWNED).c", "$(touch PWNED)" },
  };

  for (const auto &c : cases)
    assert_cmpstring (tool_plug_in_name (c[0]), c[1]);
}

// One call of tool_compose_build(): the fields up to source are the test's name and the inputs,
// those from text on are what the plan must hold.
struct ComposeCase
{
  const char  *path;
  ToolPlatform platform;
  const char  *cc;
  // Chooses "-Fe" and "-link" in place of "-o", independently of platform and compiler: the
  // unix/msvc row combines it with gcc.
  bool         msvc_syntax;
  const char  *cflags, *ldflags, *libs;
  // With NULL the output is the bare plug-in name in the current directory. Otherwise the plug-in
  // gets a subdirectory of its own name, so blur.c ends up as blur/blur below this directory.
  const char  *install_dir;
  const char  *source;
  const char  *text;
  // The plug-in's own subdirectory with its trailing separator, or an empty string when nothing is
  // installed.
  const char  *directory;
  const char  *run_text; /* NULL: the text is what runs */
};

// The texts are compared blank by blank. In the environment-flags row the order is compiler,
// language switch, CFLAGS (-O2), compile flags (-IH), output, source, LDFLAGS (-static),
// -mwindows, library flags (-lH) and LIBS (-lz). An empty piece leaves its separating blank
// behind, hence the two blanks in "clang  -IH" and the one at the end of most rows. On Windows the
// install directory is kept as given, joined with a slash, and the plug-in's own part follows with
// backslashes.
static const ComposeCase compose_cases[] = {
  { "/vesktool/build/compose/win32/clang", TOOL_PLATFORM_WIN32, "clang", false,
    "", "", "", NULL, "foo.c",
    "clang  -IH -o \"foo\" \"foo.c\"  -mwindows -lH ", "" },
  { "/vesktool/build/compose/win32/msvc", TOOL_PLATFORM_WIN32, "cl -MD", true,
    "", "", "", NULL, "foo.c",
    "cl -MD  -IH -Fe\"foo\" \"foo.c\" -link  -subsystem:windows -lH ", "" },
  { "/vesktool/build/compose/win32/directories-in-source", TOOL_PLATFORM_WIN32,
    "gcc", false, "", "", "", NULL, "src\\dir\\foo.cpp",
    "gcc  -IH -o \"foo\" \"src\\dir\\foo.cpp\"  -mwindows -lH ", "" },
  { "/vesktool/build/compose/win32/environment-flags", TOOL_PLATFORM_WIN32,
    "g++", false, "-O2", "-static", "-lz", NULL, "foo.C",
    "g++ -x c++ -O2 -IH -o \"foo\" \"foo.C\" -static -mwindows -lH -lz", "" },
  { "/vesktool/build/compose/win32/install", TOOL_PLATFORM_WIN32, "clang",
    false, "", "", "", "C:\\Users\\u\\VESK\\3.2\\plug-ins", "blur.c",
    "clang  -IH -o \"C:\\Users\\u\\VESK\\3.2\\plug-ins/blur\\blur\" "
    "\"blur.c\"  -mwindows -lH ",
    "C:\\Users\\u\\VESK\\3.2\\plug-ins/blur\\" },
  { "/vesktool/build/compose/win32/install-admin", TOOL_PLATFORM_WIN32, "clang",
    false, "", "", "", "C:/Program Files/Host/lib/vesk/3.0/plug-ins", "blur.c",
    "clang  -IH -o \"C:/Program Files/Host/lib/vesk/3.0/plug-ins/blur\\blur\" "
    "\"blur.c\"  -mwindows -lH ",
    "C:/Program Files/Host/lib/vesk/3.0/plug-ins/blur\\" },
  /* The compiler would read "-v.c" as an option, quoted or not: the line
   * run names the files as paths, the echoed one as typed. */
  { "/vesktool/build/compose/win32/option-like", TOOL_PLATFORM_WIN32, "gcc",
    false, "", "", "", NULL, "-v.c",
    "gcc  -IH -o \"-v\" \"-v.c\"  -mwindows -lH ", "",
    "gcc  -IH -o \".\\-v\" \".\\-v.c\"  -mwindows -lH " },
  { "/vesktool/build/compose/win32/option-like-msvc", TOOL_PLATFORM_WIN32,
    "cl -MD", true, "", "", "", NULL, "-v.c",
    "cl -MD  -IH -Fe\"-v\" \"-v.c\" -link  -subsystem:windows -lH ", "",
    "cl -MD  -IH -Fe\"-v\" \".\\-v.c\" -link  -subsystem:windows -lH " },
  { "/vesktool/build/compose/unix/gcc", TOOL_PLATFORM_UNIX, "gcc", false, "",
    "", "", NULL, "foo.c", "gcc  -IH -o \"foo\" \"foo.c\"  -lH ", "" },
  { "/vesktool/build/compose/unix/msvc", TOOL_PLATFORM_UNIX, "gcc", true, "",
    "", "", NULL, "foo.c", "gcc  -IH -Fe\"foo\" \"foo.c\" -link  -lH ", "" },
  { "/vesktool/build/compose/unix/install", TOOL_PLATFORM_UNIX, "gcc", false,
    "-g", "-Wl,-z,now", "-lm", "/home/u/.config/VESK/3.2/plug-ins",
    "src/blur.c",
    "gcc -g -IH -o \"/home/u/.config/VESK/3.2/plug-ins/blur/blur\" "
    "\"src/blur.c\" -Wl,-z,now -lH -lm",
    "/home/u/.config/VESK/3.2/plug-ins/blur/" },
  { "/vesktool/build/compose/unix/hostile-name", TOOL_PLATFORM_UNIX, "gcc",
    false, "", "", "", NULL, "x\";touch PWNED;\".c",
    "gcc  -IH -o \"x\";touch PWNED;\"\" \"x\";touch PWNED;\".c\"  -lH ", "" },
};

static void
test_compose (gconstpointer data)
{
  const ComposeCase *c = (const ComposeCase *) data;
  ToolState          state;
  ToolBuildPlan      plan;
  g_autoptr (GError) error = NULL;

  // The state is filled by hand, including the platform, so the Windows rows are checked on Unix
  // builds too and the other way round.
  state.platform = c->platform;
  state.cc = c->cc;
  state.msvc_syntax = c->msvc_syntax;
  state.cflags = c->cflags;
  state.ldflags = c->ldflags;
  state.libs = c->libs;

  // The fixed words -IH and -lH take the place of the host's compile and library flags, which
  // keeps the expected texts independent of what is installed.
  g_assert_true (tool_compose_build (&state, "-IH", "-lH", c->install_dir,
                                     c->source, &plan, &error));
  g_assert_no_error (error);
  g_assert_cmpstr (plan.command.text.c_str (), ==, c->text);
  g_assert_cmpstr (plan.directory.c_str (), ==, c->directory);
  // An empty run_text is the signal that the text itself is to be run; tool_platform_run() on
  // Windows makes that choice. Rows with NULL therefore expect an empty string, not a copy of the
  // text.
  g_assert_cmpstr (plan.command.run_text.c_str (), ==,
                   c->run_text != NULL ? c->run_text : "");
  /* Windows programs split their own command line. */
  if (c->platform == TOOL_PLATFORM_WIN32)
    g_assert_true (plan.command.argv.empty ());
}

/* The default compiler builds a C++ source with its family's C++
 * driver, which links the C++ runtime; a "CC" of the user's is kept. */
struct DriverCase
{
  const char *path;
  const char *cc;
  // True when the tool chose the compiler itself. Only then may the C++ driver replace it: p.cpp
  // gives g++ for a default gcc, but stays with gcc in the user rows.
  bool        cc_is_default;
  const char *source;
  // Compared as a prefix ending after "-IH ", because later parts such as the output name and
  // -mwindows are not this test's concern and can differ by platform.
  const char *start; /* of the command text */
};

// Whether a file is C++ follows from the family of the compiler given, while the switch follows
// from the driver finally used. For p.cxx, gcc needs no switch and takes it as C++, so the driver
// becomes g++, whose column asks for "-x c++". For p.CC, clang also moves to clang++, but gcc has
// "-x c" and stays. A version is carried over: gcc-12 becomes g++-12.
static const DriverCase driver_cases[] = {
  { "/vesktool/build/driver/gcc/cpp", "gcc", true, "p.cpp", "g++  -IH " },
  { "/vesktool/build/driver/gcc/cc", "gcc", true, "p.cc", "g++  -IH " },
  { "/vesktool/build/driver/gcc/cxx", "gcc", true, "p.cxx", "g++ -x c++  -IH " },
  { "/vesktool/build/driver/gcc/CPP", "gcc", true, "p.CPP", "g++ -x c++  -IH " },
  /* gcc is told that these are C, so they stay C. */
  { "/vesktool/build/driver/gcc/CC", "gcc", true, "p.CC", "gcc -x c  -IH " },
  { "/vesktool/build/driver/gcc/C", "gcc", true, "p.C", "gcc -x c  -IH " },
  { "/vesktool/build/driver/gcc/c", "gcc", true, "p.c", "gcc  -IH " },
  { "/vesktool/build/driver/gcc/none", "gcc", true, "p", "gcc  -IH " },
  { "/vesktool/build/driver/gcc/versioned", "gcc-12", true, "p.cpp",
    "g++-12  -IH " },
  { "/vesktool/build/driver/clang/cpp", "clang", true, "p.cpp", "clang++  -IH " },
  { "/vesktool/build/driver/clang/CC", "clang", true, "p.CC",
    "clang++ -x c++  -IH " },
  { "/vesktool/build/driver/clang/C", "clang", true, "p.C", "clang -x c  -IH " },
  { "/vesktool/build/driver/clang/versioned", "clang-14", true, "src/p.cc",
    "clang++-14  -IH " },
  { "/vesktool/build/driver/user/gcc", "gcc", false, "p.cpp", "gcc  -IH " },
  { "/vesktool/build/driver/user/clang", "clang", false, "p.cc", "clang  -IH " },
};

static void
test_driver (gconstpointer data)
{
  const DriverCase *c = (const DriverCase *) data;
  ToolState         state;
  ToolBuildPlan     plan;
  g_autoptr (GError) error = NULL;

  // The platform is not set here, so each build checks the one ToolState starts with; the test's
  // end has to handle both kinds.
  state.cc = c->cc;
  state.cc_is_default = c->cc_is_default;
  g_assert_true (tool_compose_build (&state, "-IH", "-lH", NULL, c->source,
                                     &plan, &error));
  g_assert_no_error (error);
  g_assert_true (g_str_has_prefix (plan.command.text.c_str (), c->start));
  /* On Windows the text is what runs; elsewhere the vector, whose
   * program is the one echoed. */
  if (state.platform == TOOL_PLATFORM_WIN32)
    {
      g_assert_true (plan.command.argv.empty ());
      return;
    }
  // Cutting at the first blank yields the whole program name, because each cc in the table is a
  // single word. The driver has to be replaced in the vector as well as in the echoed text.
  std::string echoed_cc = plan.command.text.substr (0, plan.command.text.find (' '));
  g_assert_cmpuint (plan.command.argv.size (), >, 0);
  g_assert_cmpstr (plan.command.argv[0].c_str (), ==, echoed_cc.c_str ());
}

/* The argument vector: what the user gave as one word stays one word,
 * the flag texts are split by the shell's quoting rules and nothing is
 * expanded. */
static void
test_argv (void)
{
  ToolState     state;
  ToolBuildPlan plan;
  g_autoptr (GError) error = NULL;

  /* The words a POSIX shell would see, on every build platform. */
  state.platform = TOOL_PLATFORM_UNIX;
  // CC may carry options: this becomes the program "gcc" and a separate word "-m64".
  state.cc = "gcc -m64";
  // The single quotes are removed and protect what is inside, so the double quotes and the blank
  // reach the compiler as part of one word: -DNAME="a b".
  state.cflags = "-DNAME='\"a b\"' -Wall";
  state.ldflags = "";
  // $HOME has to arrive literally, and the run of three blanks separates two words without
  // producing empty ones.
  state.libs = "-L$HOME/lib   -lz";
  // The compile flags follow the same splitting rules: the escaped blank stays inside the word
  // -I/opt/a b. The source name is never split, though it holds blanks and shell syntax.
  g_assert_true (tool_compose_build (&state, "-I/opt/a\\ b -pthread", "-lm",
                                     "/u/plug-ins", "$(touch PWNED) x.c", &plan,
                                     &error));
  g_assert_no_error (error);

  // The empty LDFLAGS adds no word at all between the source and -lm. The output repeats the
  // plug-in name, once as its directory and once as the file.
  const std::vector<std::string> expected = {
    "gcc",
    "-m64",
    "-DNAME=\"a b\"",
    "-Wall",
    "-I/opt/a b",
    "-pthread",
    "-o",
    "/u/plug-ins/$(touch PWNED) x/$(touch PWNED) x",
    "$(touch PWNED) x.c",
    "-lm",
    "-L$HOME/lib",
    "-lz",
  };
  // Equal sizes are established first, so that the loop cannot index past the end of either
  // vector.
  g_assert_cmpuint (plan.command.argv.size (), ==, expected.size ());
  for (gsize i = 0; i < expected.size (); i++)
    g_assert_cmpstr (plan.command.argv[i].c_str (), ==, expected[i].c_str ());

  /* The language switch is two words; the MSVC output switch and the
   * output path are one. */
  state.cc = "gcc";
  // LDFLAGS is still empty from the first part, so no flag text of the user's is left in the
  // vector that follows.
  state.cflags = state.libs = "";
  state.msvc_syntax = true;
  // The plan from the first build is passed in again; the comparison with the whole vector holds
  // only if its earlier words are gone.
  g_assert_true (
    tool_compose_build (&state, "", "", NULL, "a.CC", &plan, &error));
  // For a.CC gcc's switch "-x c" is split into two words, "-Fe" and the name "a" are joined into
  // "-Fea", and "-link" is present even with nothing after it.
  const std::vector<std::string> msvc = { "gcc", "-x", "c", "-Fea", "a.CC", "-link" };
  g_assert_true (plan.command.argv == msvc);

  /* A source or output that looks like an option is given as a path;
   * the echoed text keeps the names as typed. */
  state.msvc_syntax = false;

  // What matters is how the finished path begins. "-v.c" alone gives "./-v", and the relative
  // install directory "-u/plug-ins" gets the same "./" in front. Under "/u/plug-ins" the output
  // already starts with a slash and stays as it is, although the plug-in's name begins with a
  // hyphen.
  static const struct
  {
    const char *install_dir;
    const char *source;
    const char *output;
  } option_like[] = {
    { NULL, "-v.c", "./-v" },
    { NULL, "--help", "./--help" },
    { "-u/plug-ins", "-v.c", "./-u/plug-ins/-v/-v" },
    { "/u/plug-ins", "-v.c", "/u/plug-ins/-v/-v" },
  };

  for (const auto &c : option_like)
    {
      g_assert_true (tool_compose_build (&state, "", "", c.install_dir,
                                         c.source, &plan, &error));
      // Each source in the table starts with a hyphen, so "./" is expected in front of all of
      // them, whatever the install directory.
      const std::string              source = std::string ("./") + c.source;
      const std::vector<std::string> words = { "gcc", "-o", c.output, source };
      g_assert_true (plan.command.argv == words);
      g_assert_nonnull (strstr (plan.command.text.c_str (),
                                (std::string (" \"") + c.source + "\" ").c_str ()));
    }
}

/* The environment's words are checked before a build runs anything;
 * on Windows the compiler splits its own command line. */
static void
test_user_words (void)
{
  static const struct
  {
    const char *cc, *cflags, *ldflags, *libs;
    // Positions in these messages count from 1: in "gcc " followed by a quote, the quote is
    // character 5.
    const char *message; /* NULL: fine */
  } cases[] = {
    { "gcc", "-O2 -g", "-Wl,-z,now", "-lz", NULL },
    { "gcc", "-O2 #", "", "", NULL },
    { "\t ", "", "", "", "CC names no compiler: it holds only blanks" },
    { "gcc \"", "", "", "",
      "Cannot split CC into words: the double quote (\") at character 5 is "
      "never closed" },
    { "gcc", "-O2 '#", "", "",
      "Cannot split CFLAGS into words: the single quote (') at character 5 "
      "is never closed" },
    { "gcc", "", "-L\\", "",
      "Cannot split LDFLAGS into words: it ends in a backslash, which "
      "escapes nothing" },
    { "gcc", "", "", "-l\"z",
      "Cannot split LIBS into words: the double quote (\") at character 3 "
      "is never closed" },
  };

  for (const auto &c : cases)
    {
      // State and error are new for each row; the error is freed at the end of the turn, so a
      // failure cannot carry over to the next row.
      ToolState state;
      g_autoptr (GError) error = NULL;

      state.platform = TOOL_PLATFORM_UNIX;
      state.cc = c.cc;
      state.cflags = c.cflags;
      state.ldflags = c.ldflags;
      state.libs = c.libs;
      g_test_message ("CC '%s' CFLAGS '%s'", c.cc, c.cflags);
      // The check has to succeed exactly for the rows without a message. A lone # in "-O2 #" is no
      // reason to refuse.
      g_assert_cmpint (tool_check_user_words (&state, &error), ==,
                       c.message == NULL);
      if (c.message != NULL)
        {
          g_assert_error (error, TOOL_ERROR, TOOL_ERROR_WORDS);
          g_assert_cmpstr (error->message, ==, c.message);
        }

      state.platform = TOOL_PLATFORM_WIN32;
      // Even the rows refused above pass here. NULL is given for the error because `error` may
      // still hold the previous failure, and GLib does not allow a set error to be passed on.
      g_assert_true (tool_check_user_words (&state, NULL));
    }
}

static void
test_failures (void)
{
  ToolState     state;
  ToolBuildPlan plan;
  g_autoptr (GError) error = NULL;

  /* The Unix rules first, on every build platform; Windows below. */
  state.platform = TOOL_PLATFORM_UNIX;
  // This text belongs to TOOL_FAMILY_OTHER, the family without a switch for .cxx, so the language
  // remains unsettled.
  state.cc = "cl -MD";
  g_assert_false (tool_compose_build (&state, "", "", "/u/plug-ins", "foo.cxx",
                                      &plan, &error));
  g_assert_error (error, TOOL_ERROR, TOOL_ERROR_LANGUAGE);
  g_assert_cmpstr (error->message, ==,
                   "The source file (foo.cxx) doesn't have a \"standard\" C "
                   "or C++ suffix, and the tool failed to confirm the "
                   "language of the file.\nPlease be explicit about the "
                   "language of the file by renaming it with one of the "
                   "suffixes: .c .cc .cpp");
  // No directory may be left in the plan after a failure, although an install directory was given.
  g_assert_true (plan.directory.empty ());
  // GLib requires the error to be NULL before it is set again, and the same variable serves all
  // the cases below.
  g_clear_error (&error);

  /* Texts that cannot be split fail before anything is created, with a
   * message that names the text. */
  static const char *const unsplittable[][3] = {
    /* cc, CFLAGS, compile flags */
    { "gcc", "-DX=\"open", "" },
    { "gcc '", "", "" },
    { "gcc", "", "-I'/a" },
    { "  ", "", "" },
    { "'' -m32", "", "" },
  };
  // Paired with unsplittable by index, so rows must be added to both tables at the same place. The
  // last pair is special: "'' -m32" splits without trouble, but its first word, the program, is
  // empty.
  static const char *const messages[] = {
    "Cannot split CFLAGS into words: the double quote (\") at character 5 "
    "is never closed",
    "Cannot split CC into words: the single quote (') at character 5 is "
    "never closed",
    "Cannot split the compiler flags from pkg-config into words: the single "
    "quote (') at character 3 is never closed",
    "CC names no compiler: it holds only blanks",
    "CC names no compiler: its first word is empty",
  };
  for (gsize i = 0; i < G_N_ELEMENTS (unsplittable); i++)
    {
      const auto &c = unsplittable[i];
      // CC and CFLAGS are both set anew in each turn, so the faulty text of one row cannot cause
      // the failure of the next.
      state.cc = c[0];
      state.cflags = c[1];
      g_assert_false (tool_compose_build (&state, c[2], "", "/u/plug-ins",
                                          "foo.c", &plan, &error));
      g_assert_error (error, TOOL_ERROR, TOOL_ERROR_WORDS);
      g_assert_cmpstr (error->message, ==, messages[i]);
      g_assert_true (plan.directory.empty ());
      g_clear_error (&error);
    }
  state.cflags = "";

  /* A name the command interpreter cannot be given between double
   * quotes. */
  state.platform = TOOL_PLATFORM_WIN32;
  // The last row above left a CC without a program name; a valid one makes sure that the source
  // name alone is refused.
  state.cc = "gcc";
  // One name holds a double quote, the other a line break. The Windows text goes to the command
  // interpreter as a whole, while on Unix the hostile-name row accepts a quote because there the
  // name is a word of its own.
  for (const char *source : { "x\" & calc & \".c", "a\nb.c" })
    {
      g_assert_false (tool_compose_build (&state, "", "", NULL, source, &plan,
                                          &error));
      g_assert_error (error, TOOL_ERROR, TOOL_ERROR_UNSAFE_ARGUMENT);
      g_clear_error (&error);
    }

  /* On Windows nothing is split here: the compiler splits its own
   * command line. */
  state.cflags = "-DX=\"open";
  g_assert_true (
    tool_compose_build (&state, "", "", NULL, "foo.c", &plan, &error));
  g_assert_no_error (error);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  g_test_add_func ("/vesktool/build/families", test_families);
  // The reference matters: &c is then the address of the table's row, which is still valid when
  // g_test_run() calls the test later, and not that of a loop variable.
  for (const LanguageCase &c : language_cases)
    {
      g_autofree char *path = g_strdup_printf ("/vesktool/build/language/%s", c.source);
      // A slash would add a level to the GLib test path, so separators in the file name become
      // underscores: "../foo" is registered as ".._foo". The fixed part in front keeps its own
      // slashes.
      g_strdelimit (path + strlen ("/vesktool/build/language/"), "/\\", '_');
      g_test_add_data_func (path, &c, test_language);
    }
  g_test_add_func ("/vesktool/build/output-names", test_output_names);
  for (const ComposeCase &c : compose_cases)
    g_test_add_data_func (c.path, &c, test_compose);
  for (const DriverCase &c : driver_cases)
    g_test_add_data_func (c.path, &c, test_driver);
  g_test_add_func ("/vesktool/build/argv", test_argv);
  g_test_add_func ("/vesktool/build/failures", test_failures);
  g_test_add_func ("/vesktool/build/user-words", test_user_words);

  return g_test_run ();
}

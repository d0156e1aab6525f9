/*
 * Turns a compiler command, the user's flags and two pkg-config answers into one command that
 * compiles and links a single source file. tool_compose_build first sorts the compiler into a
 * family, then settles the language from that family and the source suffix, and finally writes the
 * same command as text and, off Windows, as an argument vector too. The order of the parts must
 * agree in both forms, because the text is what stands for the vector when it is shown. Nothing is
 * run here and no state is kept between calls.
 */
#include "build.h"

#include "names.h"
#include "words.h"

#include <string.h>

std::string
tool_choose_cc (const char *env_cc, bool msvc_syntax, const char *default_cc)
{
  g_return_val_if_fail (default_cc != NULL, std::string ());

  if (env_cc != NULL && *env_cc != '\0')
    return env_cc;
  if (msvc_syntax)
    return "cl -MD";
  return default_cc;
}

bool
tool_cc_wants_msvc (const char *cc)
{
  g_return_val_if_fail (cc != NULL, false);

  // The second test is needed because "clang" also begins with "cl": "CL.exe" gives true,
  // "clang-14" gives false.
  return g_ascii_strncasecmp (cc, "cl", 2) == 0 && g_ascii_strncasecmp (cc, "clang", 5) != 0;
}

/* `cc` is `name` or begins with `name` and "-". */
static bool
is_named (const char *cc, const char *name)
{
  size_t len = strlen (name);
  // cc[len] is read only after the first len characters matched, so it lies within the string.
  // "gcc-12" counts as "gcc", while "gcc -m32" does not, since a blank follows the name.
  return strncmp (cc, name, len) == 0 && (cc[len] == '\0' || cc[len] == '-');
}

ToolCompilerFamily
tool_compiler_family (const char *cc)
{
  g_return_val_if_fail (cc != NULL, TOOL_FAMILY_OTHER);

  if (is_named (cc, "g++") || is_named (cc, "clang++"))
    return TOOL_FAMILY_CXX_DRIVER;
  if (is_named (cc, "gcc"))
    return TOOL_FAMILY_GCC;
  if (is_named (cc, "clang"))
    return TOOL_FAMILY_CLANG;
  return TOOL_FAMILY_OTHER;
}

const char *
tool_source_suffix (const char *source)
{
  g_return_val_if_fail (source != NULL, NULL);

  /* Only the file's own name: a "." in a directory name ("../foo",
   * "v1.2/foo") is no suffix. */
  return strrchr (tool_last_component (source), '.');
}

bool
tool_language_switch (const char *suffix, ToolCompilerFamily family,
                      const char **language_switch)
{
  g_return_val_if_fail (language_switch != NULL, false);

  static const char *const none = "";
  // The trailing blank belongs to the switch: the command text puts CFLAGS directly after it, and
  // an empty switch then adds nothing.
  static const char *const c = "-x c ";
  static const char *const cxx = "-x c++ ";

  /* Columns: C++ drivers, gcc, clang, other (NULL: cannot be settled). */
  static const struct
  {
    const char *suffixes[2];
    // Indexed by ToolCompilerFamily, so the columns here and in the two fallback arrays must keep
    // the order of that enum.
    const char *by_family[4];
  } rows[] = {
    { { ".c", ".cc" }, { none, none, none, none } },
    { { ".cpp", NULL }, { none, none, none, none } },
    { { ".CPP", ".cxx" }, { cxx, none, none, NULL } },
    { { ".CC", ".CXX" }, { cxx, c, none, NULL } },
  };

  static const char *const other_suffix[4] = { cxx, c, c, NULL };
  static const char *const no_suffix[4] = { cxx, none, none, NULL };

  // Start from the fallback and let a matching row replace it. The comparison is case-sensitive:
  // with gcc, ".cc" needs no switch, but ".CC" gets "-x c ".
  const char *const *by_family = suffix == NULL ? no_suffix : other_suffix;
  if (suffix != NULL)
    for (const auto &row : rows)
      for (const char *s : row.suffixes)
        if (s != NULL && strcmp (suffix, s) == 0)
          by_family = row.by_family;

  *language_switch = by_family[family];
  // On false the caller's pointer has been set to NULL, so it must not be used as a string.
  return *language_switch != NULL;
}

bool
tool_source_is_cxx (const char *suffix, ToolCompilerFamily family)
{
  if (suffix == NULL || (family != TOOL_FAMILY_GCC && family != TOOL_FAMILY_CLANG))
    return false;
  for (const char *cxx : { ".cc", ".cpp", ".CPP", ".cxx" })
    if (strcmp (suffix, cxx) == 0)
      return true;
  return family == TOOL_FAMILY_CLANG && (strcmp (suffix, ".CC") == 0 || strcmp (suffix, ".CXX") == 0);
}

std::string
tool_cxx_driver (const std::string &cc)
{
  switch (tool_compiler_family (cc.c_str ()))
    {
    case TOOL_FAMILY_GCC:
      // Only the leading name is exchanged, so a version stays: "gcc-12" becomes "g++-12".
      return "g++" + cc.substr (strlen ("gcc"));
    case TOOL_FAMILY_CLANG:
      return "clang++" + cc.substr (strlen ("clang"));
    default:
      return cc;
    }
}

/* The compiler command as the first words of the vector.  Only a "CC"
 * of the user's can fail here. */
static bool
split_cc (const char *cc, std::vector<std::string> &argv, GError **error)
{
  // Split into a local vector first, so that argv gains nothing when CC is refused.
  std::vector<std::string> words;

  if (!tool_split_words ("CC", cc, words, error))
    return false;
  if (words.empty () || words[0].empty ())
    {
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_WORDS,
                   "CC names no compiler: %s",
                   words.empty () ? "it holds only blanks"
                                  : "its first word is empty");
      return false;
    }
  argv.insert (argv.end (), words.begin (), words.end ());
  return true;
}

bool
tool_check_user_words (const ToolState *state, GError **error)
{
  g_return_val_if_fail (state != NULL, false);
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  if (state->platform == TOOL_PLATFORM_WIN32)
    return true;

  std::vector<std::string> words;
  // The words are thrown away; only success counts. The chain stops at the first failure, so error
  // is set at most once.
  return split_cc (state->cc.c_str (), words, error) && tool_split_words ("CFLAGS", state->cflags, words, error) && tool_split_words ("LDFLAGS", state->ldflags, words, error) && tool_split_words ("LIBS", state->libs, words, error);
}

bool
tool_compose_build (const ToolState *state, const char *compile_flags,
                    const char *link_flags, const char *install_dir,
                    const char *source, ToolBuildPlan *plan, GError **error)
{
  g_return_val_if_fail (state != NULL, false);
  g_return_val_if_fail (compile_flags != NULL, false);
  g_return_val_if_fail (link_flags != NULL, false);
  g_return_val_if_fail (source != NULL, false);
  g_return_val_if_fail (plan != NULL, false);
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  const char *suffix = tool_source_suffix (source);
  std::string compiler = state->cc;
  // Only the default compiler is exchanged; a CC of the user's is kept even for a C++ source.
  if (state->cc_is_default && tool_source_is_cxx (suffix, tool_compiler_family (compiler.c_str ())))
    compiler = tool_cxx_driver (compiler);
  // Taken after the exchange, because cc points into compiler and the family may have changed.
  // With default "clang" and "foo.CC", compiler is now "clang++" and the switch becomes "-x c++ ";
  // default "gcc" stays and gets "-x c ".
  const char *cc = compiler.c_str ();
  const char *language;
  if (!tool_language_switch (suffix, tool_compiler_family (cc), &language))
    {
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_LANGUAGE,
                   "The source file (%s) doesn't have a \"standard\" C or "
                   "C++ suffix, and the tool failed to confirm the language "
                   "of the file.\nPlease be explicit about the language of "
                   "the file by renaming it with one of the suffixes: .c "
                   ".cc .cpp",
                   source);
      return false;
    }

  std::string base = tool_plug_in_name (source);
  std::string directory;
  // With install_dir "/p", base "foo" and separator "/", directory is "/p/foo/" and output
  // "/p/foo/foo". Without install_dir, directory stays empty and output is just "foo".
  if (install_dir != NULL)
    directory = std::string (install_dir) + "/" + base + tool_separator (state->platform);
  std::string output = directory + base;

  const bool  msvc = state->msvc_syntax;
  const char *subsystem = "";
  if (state->platform == TOOL_PLATFORM_WIN32)
    subsystem = msvc ? " -subsystem:windows" : " -mwindows";

  // Filled locally and moved to the caller at the end, so a failure on the way leaves *plan as it
  // was.
  ToolBuildPlan result;
  result.directory = directory;
  ToolCommand &command = result.command;
  auto         compose_text = [&] (const std::string &out, const std::string &src) {
    return compiler + " " + language + state->cflags + " " + compile_flags + " " + (msvc ? "-Fe" : "-o ") + tool_quoted (out) + " " + tool_quoted (src) + (msvc ? " -link" : "") + " " + state->ldflags + subsystem + " " + link_flags + " " + state->libs;
  };
  command.text = compose_text (output, source);
  command.what = "compiling " + tool_printable_name (source);

  /* Windows programs split their command line themselves; the vector is
   * for the platforms that start programs with one. */
  if (state->platform == TOOL_PLATFORM_WIN32)
    {
      if (!tool_check_cmd_argument (output, error) || !tool_check_cmd_argument (source, error))
        return false;
      // After "-o" the output is a word of its own and needs the file spelling; under MSVC syntax
      // it is joined to "-Fe" and stays unchanged.
      if (!msvc)
        output = tool_cmd_file (output);
      // run_text is set only when it differs from the echoed text; otherwise it stays empty.
      std::string run_text = compose_text (output, tool_cmd_file (source));
      if (run_text != command.text)
        command.run_text = std::move (run_text);
    }
  else
    {
      std::vector<std::string> &argv = command.argv;

      if (!split_cc (cc, argv, error) || !tool_split_words ("the language switch", language, argv, error) || !tool_split_words ("CFLAGS", state->cflags, argv, error) || !tool_split_words ("the compiler flags from pkg-config", compile_flags, argv, error))
        return false;
      // The paths are pushed whole, not split, so a blank in a file name does not break it into
      // two arguments.
      if (msvc)
        argv.push_back ("-Fe" + output);
      else
        argv.insert (argv.end (), { "-o", tool_argv_file (output) });
      argv.push_back (tool_argv_file (source));
      if (msvc)
        argv.push_back ("-link");
      // Libraries follow the source because many linkers resolve symbols from left to right and
      // would pass over a library named before the code that uses it.
      if (!tool_split_words ("LDFLAGS", state->ldflags, argv, error) || !tool_split_words ("the linker flags from pkg-config", link_flags, argv, error) || !tool_split_words ("LIBS", state->libs, argv, error))
        return false;
    }

  *plan = std::move (result);
  return true;
}

/* vesktool: building a plug-in from one C or C++ source file with one
 * command that compiles and links. */
#ifndef VESKTOOL_BUILD_H
#define VESKTOOL_BUILD_H

#include "toolcommon.h"
#include "toolstate.h"

enum ToolCompilerFamily
{
  TOOL_FAMILY_CXX_DRIVER, /* g++, clang++ and their versioned names */
  TOOL_FAMILY_GCC,
  TOOL_FAMILY_CLANG,
  TOOL_FAMILY_OTHER, /* cl -MD, and any command with options in it */
};

/* "CC" when it is set and not empty, else "cl -MD" under MSVC syntax,
 * else `default_cc`. */
std::string tool_choose_cc (const char *env_cc, bool msvc_syntax,
                            const char *default_cc);

/* Whether `cc` is Microsoft's compiler: it begins with "cl" but not
 * with "clang", in any case. */
bool tool_cc_wants_msvc (const char *cc);

ToolCompilerFamily tool_compiler_family (const char *cc);

/* The suffix of `source`: from the last "." of its last component to
 * the end, or NULL when that component has no ".". */
const char *tool_source_suffix (const char *source);

/* The language switch ("", "-x c " or "-x c++ ") that the family needs
 * for the suffix (NULL: none).  Returns false when the language cannot
 * be settled. */
bool tool_language_switch (const char *suffix, ToolCompilerFamily family,
                           const char **language_switch);

/* Whether the default compiler `cc`, of the gcc or clang family,
 * compiles a source of `suffix` as C++ by itself: ".cc", ".cpp", ".CPP"
 * and ".cxx" for both, ".CC" and ".CXX" for clang too (gcc is told "-x c"
 * for those). */
bool tool_source_is_cxx (const char *suffix, ToolCompilerFamily family);

/* The C++ driver of a gcc or clang compiler name: "g++" for "gcc",
 * "clang++-14" for "clang-14"; any other name is kept. */
std::string tool_cxx_driver (const std::string &cc);

struct ToolBuildPlan
{
  std::string directory; /* to create first; empty for none */
  ToolCommand command;
};

/* Splits "CC", "CFLAGS", "LDFLAGS" and "LIBS" as a build will, so that
 * a value that cannot be split stops the build before any query runs.
 * On Windows nothing is split: the compiler splits its own command
 * line. */
bool tool_check_user_words (const ToolState *state, GError **error);

/* Composes the build of `source` with the two pkg-config answers, into
 * `install_dir` (a plug-in directory of its own below it) or, when it is
 * NULL, into the current directory.  With the default compiler a C++
 * source builds with the family's C++ driver, which links the C++
 * runtime. */
bool tool_compose_build (const ToolState *state, const char *compile_flags,
                         const char *link_flags, const char *install_dir,
                         const char *source, ToolBuildPlan *plan,
                         GError **error);

#endif /* VESKTOOL_BUILD_H */

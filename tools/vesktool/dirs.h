/* vesktool: the host's installation directories.
 *
 * The tool knows the directories as they were when it was built, below
 * the build prefix; the host may be installed anywhere, so they are moved
 * onto the prefix found from the host executable on the program search
 * path. */
#ifndef VESKTOOL_DIRS_H
#define VESKTOOL_DIRS_H

#include "toolcommon.h"

#include <functional>

/* One row of the directory table. */
struct ToolDirVariable
{
  const char *name;     /* "bindir"; the option is "--" followed by it */
  const char *suffix;   /* "/bin", appended to the build prefix */
  bool        relative; /* true: `suffix` alone is the value ("share") */
};

/* The fifteen rows, "prefix" to "veskdatadir", and their count. */
extern const ToolDirVariable tool_dir_variables[];
extern const gsize           tool_n_dir_variables;

/* The row whose option is `arg` (the whole argument), or NULL. */
const ToolDirVariable *tool_dir_variable_for_option (const char *arg);

/* The build-time value of `row` below `build_prefix`. */
std::string tool_dir_variable_value (const ToolDirVariable *row,
                                     const std::string     &build_prefix);

/* The prefix this tool was configured with, "/"-separated, without a
 * trailing separator. */
const std::string &tool_build_prefix (void);

/* Looks a program up on the search path; returns a newly allocated path
 * or NULL, as g_find_program_in_path() does. */
using ToolProgramLookup = std::function<char *(const char *program)>;

/* The names looked up for the host executable, in order ("vesk-3.2",
 * "vesk", with ".exe" on Windows). */
std::vector<const char *> tool_host_program_names (ToolPlatform platform);

/* The prefix of a host found at `path`: the directory above the "bin"
 * directory that holds it, with every platform separator written as
 * `separator`.  Returns false when the path does not lie in a "bin"
 * directory. */
bool tool_prefix_from_host_path (ToolPlatform platform, const char *path,
                                 char separator, std::string &prefix);

/* Searches the host and returns its prefix; searches again at every
 * call. */
bool tool_find_install_prefix (ToolPlatform platform, char separator,
                               const ToolProgramLookup &lookup,
                               std::string &prefix, GError **error);

/* Finds the actual prefix when the expansion needs it. */
using ToolPrefixFinder = std::function<bool (std::string &prefix, GError **error)>;

/* `value` with "${prefix}" and "${exec_prefix}" expanded and the build
 * prefix replaced by the actual one: `exec_prefix_override` when it is
 * present (empty counts), else what `find_prefix` gives.  `find_prefix`
 * is called only when a replacement needs it. */
bool tool_expand_dir_value (const std::string      &value,
                            const std::string      &build_prefix,
                            const std::string      &build_exec_prefix,
                            const char             *exec_prefix_override,
                            const ToolPrefixFinder &find_prefix,
                            std::string &expanded, GError **error);

#endif /* VESKTOOL_DIRS_H */

/* vesktool: compiler and linker flags through pkg-config. */
#ifndef VESKTOOL_PKGCONFIG_H
#define VESKTOOL_PKGCONFIG_H

#include "toolcommon.h"

/* The flags of a plug-in built against the UI library ("veskui-3.0")
 * or against the base plug-in library alone ("vesk-3.0"). */
enum ToolFlavour
{
  TOOL_FLAVOUR_VESKUI,
  TOOL_FLAVOUR_VESK,
};

/* The longest answer of pkg-config that is read: a real one is a few
 * KiB even with dozens of packages; one longer than this is an error, not
 * something to cut. */
#define TOOL_PKG_CONFIG_ANSWER_MAX (1024 * 1024)

/* How long a query may keep its output open: a real one answers in
 * milliseconds. */
#define TOOL_PKG_CONFIG_TIMEOUT_SECONDS 10

/* "pkg-config", or "pkg-config --msvc-syntax". */
const char *tool_pkg_config_base (bool msvc_syntax);

/* The pkg-config arguments of a flag option ("--cflags" gives
 * "--cflags veskui-3.0"), or NULL when `option` is not one. */
const char *tool_flag_option_arguments (const char *option);

/* The compile-flag and link-flag arguments of a build. */
const char *tool_compile_query (ToolFlavour flavour);
const char *tool_link_query (ToolFlavour flavour);

/* `base`, a blank and `arguments`. */
std::string tool_pkg_config_command (const char *base, const char *arguments);

/* The first line of `length` bytes of output, however long: up to the
 * first line feed or NUL, then one carriage return taken off its end. */
std::string tool_first_line (const char *data, gsize length);

/* Runs `base` with `arguments` (see tool_platform_read_output()), reads
 * its whole answer and returns the first line of it; an empty line, an
 * answer longer than TOOL_PKG_CONFIG_ANSWER_MAX and one that does not end
 * within TOOL_PKG_CONFIG_TIMEOUT_SECONDS are errors.  Never echoed, and
 * run under a dry run too. */
bool tool_run_pkg_config (const char *base, const char *arguments,
                          std::string &line, GError **error);

#endif /* VESKTOOL_PKGCONFIG_H */

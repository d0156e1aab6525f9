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

/* The longest first line of pkg-config's answer that is kept. */
#define TOOL_PKG_CONFIG_LINE_MAX 4095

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

/* The first line of `length` bytes of output as one line read from it
 * into a 4096-byte buffer would hold it: at most 4095 characters, up to
 * a NUL, then one line feed and then one carriage return taken off its
 * end. */
std::string tool_first_line (const char *data, gsize length);

/* Runs `base` with `arguments` (see tool_platform_read_first_line())
 * and returns the first line of its output; an empty line is an error.
 * Never echoed, and run under a dry run too. */
bool tool_run_pkg_config (const char *base, const char *arguments,
                          std::string &line, GError **error);

#endif /* VESKTOOL_PKGCONFIG_H */

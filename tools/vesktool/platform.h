/* vesktool: the layer that runs things.  One implementation per
 * platform: platform-unix.cc runs argument vectors, platform-win32.cc
 * hands the composed text to the command interpreter. */
#ifndef VESKTOOL_PLATFORM_H
#define VESKTOOL_PLATFORM_H

#include "toolcommon.h"

/* Runs `command` to completion with the tool's standard streams.  What
 * it returns is not examined; when it cannot be started at all, the
 * reason goes to standard error, as a command interpreter would print
 * its own complaint. */
void tool_platform_run (const ToolCommand &command);

/* Runs `command`, a text of words without quoting or user input, and
 * reads the first line of its standard output (see tool_first_line()).
 * Its exit status is not examined.  Fails with TOOL_ERROR_CANNOT_RUN
 * when it cannot be started. */
bool tool_platform_read_first_line (const std::string &command,
                                    std::string &line, GError **error);

#endif /* VESKTOOL_PLATFORM_H */

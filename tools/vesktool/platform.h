/* vesktool: the layer that runs things.  One implementation per
 * platform: platform-unix.cc runs argument vectors, platform-win32.cc
 * hands the composed text to the command interpreter. */
#ifndef VESKTOOL_PLATFORM_H
#define VESKTOOL_PLATFORM_H

#include "toolcommon.h"

/* How a command that was run ended. */
struct ToolRunResult
{
  bool        ok = false;
  std::string reason; /* when it failed: "exit status 1", ... */
};

/* Runs `command` to completion with the tool's standard streams.  When
 * it cannot be started at all, the reason also goes to standard error,
 * as a command interpreter would print its own complaint. */
ToolRunResult tool_platform_run (const ToolCommand &command);

enum ToolReadStatus
{
  TOOL_READ_DONE,       /* the command closed its output */
  TOOL_READ_CANNOT_RUN, /* it could not be started */
  TOOL_READ_TOO_LONG,   /* it wrote more than the bound */
  TOOL_READ_TIMED_OUT,  /* its output was still open at the deadline */
};

/* Runs `command`, a text of words without quoting or user input, and
 * reads its standard output until the command closes it: at most
 * `max` bytes, and (where the platform can bound it) for at most
 * `timeout_seconds`.  A command that has closed its output is not waited
 * for; one that is given up on is stopped.  Its exit status is not
 * examined. */
ToolReadStatus tool_platform_read_output (const std::string &command,
                                          gsize max, guint timeout_seconds,
                                          std::string &output);

#endif /* VESKTOOL_PLATFORM_H */

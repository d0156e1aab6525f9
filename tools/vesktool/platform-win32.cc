/* Running commands on Windows: the composed text goes to the command
 * interpreter, which is how Windows programs receive their command line
 * in any case (one string that each program splits itself). */
#include "platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

ToolRunResult
tool_platform_run (const ToolCommand &command)
{
  fflush (stdout);
  const std::string &text = command.run_text.empty () ? command.text : command.run_text;
  ToolRunResult      result;
  int                status = system (text.c_str ());
  result.ok = status == 0;
  if (status == -1)
    result.reason = "it could not be started";
  else if (status != 0)
    {
      g_autofree char *reason = g_strdup_printf ("exit status %d", status);
      result.reason = reason;
    }
  return result;
}

/* _pclose() waits for the command: a pipe opened with _popen() has no
 * deadline, so `timeout_seconds` is not applied here. */
ToolReadStatus
tool_platform_read_output (const std::string &command, gsize max,
                           guint timeout_seconds, std::string &output)
{
  (void) timeout_seconds;
  output.clear ();

  fflush (stdout);
  FILE *pipe = _popen (command.c_str (), "r");
  if (pipe == NULL)
    return TOOL_READ_CANNOT_RUN;

  ToolReadStatus status = TOOL_READ_DONE;
  char           buffer[16384];
  size_t         got;
  while ((got = fread (buffer, 1, sizeof buffer, pipe)) > 0)
    {
      if (output.size () + got > max)
        {
          output.append (buffer, max + 1 - output.size ());
          status = TOOL_READ_TOO_LONG;
          break;
        }
      output.append (buffer, got);
    }
  _pclose (pipe);
  return status;
}

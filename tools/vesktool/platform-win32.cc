/* Running commands on Windows: the composed text goes to the command
 * interpreter, which is how Windows programs receive their command line
 * in any case (one string that each program splits itself). */
#include "platform.h"

#include "pkgconfig.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void
tool_platform_run (const ToolCommand &command)
{
  fflush (stdout);
  const std::string &text = command.run_text.empty () ? command.text : command.run_text;
  (void) system (text.c_str ());
}

bool
tool_platform_read_first_line (const std::string &command, std::string &line,
                               GError **error)
{
  g_return_val_if_fail (error == NULL || *error == NULL, false);

  fflush (stdout);
  FILE *pipe = _popen (command.c_str (), "r");
  if (pipe == NULL)
    {
      g_set_error (error, TOOL_ERROR, TOOL_ERROR_CANNOT_RUN, "Cannot run '%s'",
                   command.c_str ());
      return false;
    }

  char buffer[TOOL_PKG_CONFIG_LINE_MAX + 1];
  if (fgets (buffer, sizeof buffer, pipe) == NULL)
    buffer[0] = '\0';
  _pclose (pipe);

  line = tool_first_line (buffer, strlen (buffer));
  return true;
}

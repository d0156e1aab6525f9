/* vesktool-3.2: compiler and linker flags, installation directories,
 * building and installing of plug-ins for the host. */
#include "driver.h"

#include <glib.h>

#include <stdio.h>
#include <string.h>

/* What the tool prints are paths, flags and commands for other programs
 * and scripts: they go out byte for byte, never converted to the
 * locale's character set (which would mangle a non-ASCII path in the C
 * locale, or one that is not UTF-8 anywhere). */
static void
write_stdout (const gchar *text)
{
  fwrite (text, 1, strlen (text), stdout);
  fflush (stdout);
}

static void
write_stderr (const gchar *text)
{
  fwrite (text, 1, strlen (text), stderr);
  fflush (stderr);
}

int
main (int argc, char **argv)
{
  g_set_print_handler (write_stdout);
  g_set_printerr_handler (write_stderr);
  return tool_main (argc, argv);
}

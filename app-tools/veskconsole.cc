/* The part of console borrowing that every platform shares and tests. */
#include "config.h"

#include "veskconsole.h"

gboolean
_vesk_console_reopens_streams (void)
{
  return g_getenv ("TERM") == NULL && g_getenv ("SHELL") == NULL;
}

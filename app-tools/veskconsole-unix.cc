/* The standard streams of a program started from a terminal are the
 * terminal's: there is nothing to borrow. */
#include "config.h"

#include "veskconsole.h"

void
vesk_console_attach (void)
{
}

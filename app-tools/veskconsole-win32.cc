/* Borrowing the parent's console through the Win32 console calls. */
#include "config.h"

#include <stdio.h>
#include <windows.h>

#include "veskconsole.h"

/* A GUI-subsystem program has no console; started from one, it borrows it
 * for the usage line.  Every failure here is silent: without a console the
 * line simply goes nowhere visible. */
void
vesk_console_attach (void)
{
  if (!AttachConsole (ATTACH_PARENT_PROCESS))
    return;
  if (!_vesk_console_reopens_streams ())
    return;

  (void) freopen ("CONOUT$", "r+", stdout);
  (void) freopen ("CONOUT$", "r+", stderr);
  _flushall ();
  SetConsoleMode (GetStdHandle (STD_INPUT_HANDLE), ENABLE_PROCESSED_INPUT);
}

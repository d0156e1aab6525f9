/* Windows text for the runner: names in UTF-16 and the system's error
 * messages.  Only the Windows build has it. */
#pragma once

#include <glib.h>

#include <string>

/* Sets error from GetLastError (): "WHAT: the system's message". */
bool fail_win32 (GError **error, const char *what);

/* UTF-8 to UTF-16; empty for text that is not UTF-8. */
std::wstring wide (const std::string &text);

/*
 * Turns Windows error codes into GErrors and UTF-8 into wide strings.
 */
#include "systemtext.h"

#include <gio/gio.h>

#include <windows.h>

bool
fail_win32 (GError **error, const char *what)
{
  // Read first, since later calls may change it. The false returned lets a caller fail in one
  // statement.
  DWORD             code = GetLastError ();
  g_autofree gchar *message = g_win32_error_message (static_cast<gint> (code));
  g_set_error (error, G_IO_ERROR, g_io_error_from_win32_error (static_cast<gint> (code)),
               "%s: %s", what, message);
  return false;
}

std::wstring
wide (const std::string &text)
{
  g_autofree gunichar2 *converted = g_utf8_to_utf16 (text.c_str (), -1, nullptr, nullptr, nullptr);
  return converted != nullptr ? reinterpret_cast<wchar_t *> (converted) : L"";
}

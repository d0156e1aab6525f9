/* The pipes between the runner and a plug-in on Windows. */
#include "pipes-win32.h"

#include <gio/gio.h>

#include <bcrypt.h>

namespace {

/* The pipe's name: the runner's process and 128 random bits, so that no
 * other process can guess it before the runner has taken its only
 * instance. */
bool
pipe_name (const char *purpose, std::wstring *name, GError **error)
{
  guint8 random[16];
  if (!BCRYPT_SUCCESS (BCryptGenRandom (nullptr, random, sizeof random,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED,
                           "cannot make the connection: no random numbers");
      return false;
    }
  // Purpose "plug-in" in process 1234 gives \\.\pipe\vesk-plug-in-1234- and then 32 hex digits,
  // two for each random byte.
  GString *text = g_string_new (nullptr);
  g_string_printf (text, "\\\\.\\pipe\\vesk-%s-%lu-", purpose, GetCurrentProcessId ());
  for (guint8 byte : random)
    g_string_append_printf (text, "%02x", byte);
  *name = wide (text->str);
  g_string_free (text, TRUE);
  return true;
}

} // namespace

bool
make_pipe (const char *purpose, bool duplex, HANDLE *server_end, HANDLE *client_end,
           GError **error)
{
  // Both ends stay owned here until take() at the end, so each early return closes what has been
  // opened so far.
  Handle       server, client_handle;
  Handle      *client = &client_handle;
  std::wstring name;
  if (!pipe_name (purpose, &name, error))
    return false;
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes the call fail if a pipe of this name already exists, and
  // the limit of 1 instance keeps a second server end from being added later.
  server.value = CreateNamedPipeW (name.c_str (),
                                   (duplex ? PIPE_ACCESS_DUPLEX : PIPE_ACCESS_INBOUND) |
                                     FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                     PIPE_REJECT_REMOTE_CLIENTS,
                                   1, 65536, 65536, 0, nullptr);
  if (!server.valid ())
    return fail_win32 (error, "cannot make the connection");

  // The wait for a client is started overlapped, because this same thread opens the client end
  // below; a blocking wait here would never return.
  OVERLAPPED connect = {};
  Handle     connected;
  connected.value = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  connect.hEvent = connected.value;
  bool pending = false;
  if (!ConnectNamedPipe (server.value, &connect))
    {
      DWORD code = GetLastError ();
      // ERROR_IO_PENDING is the usual case; ERROR_PIPE_CONNECTED means that a client is already
      // there, so nothing is left to wait for.
      if (code == ERROR_IO_PENDING)
        pending = true;
      else if (code != ERROR_PIPE_CONNECTED)
        return fail_win32 (error, "cannot make the connection");
    }

  SECURITY_ATTRIBUTES inherited = { sizeof inherited, nullptr, TRUE };
  // SECURITY_IDENTIFICATION takes effect only together with SECURITY_SQOS_PRESENT.
  client->value = CreateFileW (name.c_str (), duplex ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE,
                               0, &inherited, OPEN_EXISTING,
                               (duplex ? FILE_FLAG_OVERLAPPED : 0) | SECURITY_SQOS_PRESENT |
                                 SECURITY_IDENTIFICATION,
                               nullptr);
  if (!client->valid ())
    {
      // The message is made first, since the calls below can replace the last error code.
      bool failed = fail_win32 (error, "cannot open the connection");
      if (pending)
        {
          // The system may write to connect until the operation has ended, so it is cancelled and
          // waited for before this stack frame goes away.
          CancelIoEx (server.value, &connect);
          DWORD ignored;
          GetOverlappedResult (server.value, &connect, &ignored, TRUE);
        }
      return failed;
    }
  DWORD ignored;
  // The client end is open by now, so this wait only collects the result of the connect.
  if (pending && !GetOverlappedResult (server.value, &connect, &ignored, TRUE))
    return fail_win32 (error, "cannot make the connection");
  *server_end = server.take ();
  *client_end = client->take ();
  return true;
}

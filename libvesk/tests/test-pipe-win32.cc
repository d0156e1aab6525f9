/*
 * Creates a pipe whose name no other call shares, then opens its client end at once in the same
 * process, so that the caller gets two connected overlapped handles, both its own to close.
 */
#include "test-pipe.h"

#include <glib.h>

#include <cwchar>

void
test_pipe_pair (const wchar_t *purpose, bool inheritable_client, HANDLE *server, HANDLE *client)
{
  static unsigned counter = 0;
  wchar_t         name[96];
  // The process id keeps test programs running side by side apart, the counter the calls within
  // one: creation fails if the name already exists.
  std::swprintf (name, G_N_ELEMENTS (name), L"\\\\.\\pipe\\vesk-%ls-%lu-%u", purpose,
                 static_cast<unsigned long> (GetCurrentProcessId ()), counter++);
  *server = CreateNamedPipeW (name,
                              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                                FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                PIPE_REJECT_REMOTE_CLIENTS,
                              1, 65536, 65536, 0, nullptr);
  g_assert_true (*server != INVALID_HANDLE_VALUE);
  // The third field is bInheritHandle; without this structure the client handle stays out of child
  // processes.
  SECURITY_ATTRIBUTES inheritable = { sizeof inheritable, nullptr, TRUE };
  *client = CreateFileW (name, GENERIC_READ | GENERIC_WRITE, 0,
                         inheritable_client ? &inheritable : nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                         nullptr);
  g_assert_true (*client != INVALID_HANDLE_VALUE);
}

/* A connection's named pipe as the host makes it on Windows, for the tests
 * that play the host: one instance, byte mode, overlapped, remote clients
 * refused; the client end may only identify its holder. */
#pragma once

#include <windows.h>

/* PURPOSE goes into the pipe's name; an inheritable client end is for a
 * plug-in process the test starts. */
void test_pipe_pair (const wchar_t *purpose, bool inheritable_client, HANDLE *server,
                     HANDLE *client);

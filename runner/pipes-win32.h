/* Windows helpers of the runner: handles that close themselves and the
 * pipes to a plug-in (UTF-16 text and error messages: systemtext.h). */
#pragma once

#include "imageio/systemtext.h"

#include <glib.h>

#include <windows.h>

#include <string>

/* Owns a handle until it is taken. */
struct Handle
{
  HANDLE value = nullptr;

  Handle () = default;
  Handle (const Handle &) = delete;
  Handle &operator= (const Handle &) = delete;

  ~Handle () { reset (); }

  void reset ()
  {
    if (value != nullptr && value != INVALID_HANDLE_VALUE)
      CloseHandle (value);
    value = nullptr;
  }

  HANDLE take ()
  {
    HANDLE taken = value;
    value = nullptr;
    return taken;
  }

  bool valid () const { return value != nullptr && value != INVALID_HANDLE_VALUE; }
};

/* A named pipe of one instance, whose name (PURPOSE, the runner's process
 * and 128 random bits) nobody else is told.  The server end, for the
 * runner, is overlapped; the client end, for the plug-in, is inheritable
 * and may only identify its holder to the runner, never let the runner
 * be impersonated.  Duplex: both ways, and the client end overlapped as
 * well; otherwise the client only writes, synchronously (a standard
 * output). */
bool make_pipe (const char *purpose, bool duplex, HANDLE *server_end, HANDLE *client_end,
                GError **error);

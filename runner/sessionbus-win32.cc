/* On Windows GIO reaches http and https through its WinHTTP back end,
 * without gvfs and so without a session bus: none is needed, and none is
 * started. */
#include "sessionbus.h"

bool
session_bus_reachable ()
{
  return true;
}

SessionBus::~SessionBus ()
{
}

bool
SessionBus::start (GError **error)
{
  g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                       "not needed: GIO reaches remote files without a session bus here");
  return false;
}

void
SessionBus::stop ()
{
}

bool
SessionBus::running () const
{
  return false;
}

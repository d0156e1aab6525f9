/* Starting a plug-in as a host does, in the system's terms, for
 * test-connection. */
#pragma once

#include "veskwireplatform.h"

#include <glib.h>

#include <string>

struct StartedPlugIn
{
  vesk_wire::Native host_end = vesk_wire::NO_HANDLE; /* the host's end of the channel */
  GPid              process = 0;                     /* Windows: with PROCESS_DUP_HANDLE */
};

/* Starts program with "-vesk CHANNEL", the pixels and the shadow blocks'
 * spawn handles as descriptors 4 and 5 where the system has them. */
StartedPlugIn start_plug_in (const std::string &program, vesk_wire::Native pixels,
                             vesk_wire::Native shadow);
/* Waits for it to end; its exit status. */
int wait_plug_in (GPid process);
/* The file name of a program built beside this test. */
std::string program_beside (const char *argv0, const char *name);

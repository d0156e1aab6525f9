/* What the machine gives this process: the processors it may run on and
 * the physical memory.  Shared by the runner, which chooses GEGL's
 * settings from them, and the plug-in library, which checks the host's. */
#pragma once

#include <glib.h>

namespace vesk_wire {

/* The processors this process may run on: its affinity, which a
 * container, a job object or `taskset` may have narrowed below the
 * machine's count.  At least 1. */
int usable_processors ();

/* The machine's physical memory in bytes; 0 when it cannot be told. */
guint64 physical_memory ();

} // namespace vesk_wire

#include "veskwiremachine.h"

#include <windows.h>

namespace vesk_wire {

int
usable_processors ()
{
  /* GLib counts the process's affinity mask. */
  return MAX (1, static_cast<int> (g_get_num_processors ()));
}

guint64
physical_memory ()
{
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx (&status))
    return 0;
  return status.ullTotalPhys;
}

} // namespace vesk_wire

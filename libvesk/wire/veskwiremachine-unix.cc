/*
 * Counts the processors in the process's affinity mask, with GLib's count to fall back on, and
 * multiplies pages by page size for the memory.
 */
#include "veskwiremachine.h"

#include <sched.h>
#include <unistd.h>

namespace vesk_wire {

int
usable_processors ()
{
#ifdef CPU_COUNT_S
  /* Sized for machines with more processors than a cpu_set_t holds. */
  for (int size = 1024; size <= (1 << 20); size *= 2)
    {
      cpu_set_t *set = CPU_ALLOC (size);
      if (set == nullptr)
        break;
      std::size_t bytes = CPU_ALLOC_SIZE (size);
      // The kernel refuses a set smaller than its own mask; a failure gives -1, and the loop tries
      // twice the size.
      int         count = sched_getaffinity (0, bytes, set) == 0 ? CPU_COUNT_S (bytes, set) : -1;
      CPU_FREE (set);
      if (count > 0)
        return count;
      if (count == 0)
        break;
    }
#endif
  return MAX (1, static_cast<int> (g_get_num_processors ()));
}

guint64
physical_memory ()
{
  long pages = sysconf (_SC_PHYS_PAGES);
  long page_size = sysconf (_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0)
    return 0;
  return static_cast<guint64> (pages) * static_cast<guint64> (page_size);
}

} // namespace vesk_wire

/* Loaded into the processes of a benchmark run with LD_PRELOAD: as each
 * ends, it appends its name and its peak resident memory (VmHWM, in kB)
 * as one line to the file that VESK_BENCH_PEAKS names.  A process that
 * ends by a signal or _exit reports nothing. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void __attribute__ ((destructor))
report_peak (void)
{
  const char *path = getenv ("VESK_BENCH_PEAKS");
  FILE       *status;
  char        line[256];
  long        peak = -1;

  if (path == NULL || (status = fopen ("/proc/self/status", "r")) == NULL)
    return;
  while (fgets (line, sizeof line, status) != NULL)
    if (strncmp (line, "VmHWM:", 6) == 0)
      peak = strtol (line + 6, NULL, 10);
  fclose (status);
  if (peak < 0)
    return;

  int length = snprintf (line, sizeof line, "%s %ld\n", program_invocation_short_name, peak);
  int fd = open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  /* One write, so that lines of processes ending together stay whole. */
  if (write (fd, line, (size_t) length) != length)
    errno = 0;
  close (fd);
}

/* How the runner names a file that is not a regular file, for the image
 * inputs and the output alike. */
#pragma once

#include <sys/stat.h>

/* The reason a file of this mode is not a regular file, or nullptr when it
 * is one. */
inline const char *
non_regular_file_reason (mode_t mode)
{
  if (S_ISREG (mode))
    return nullptr;
  if (S_ISDIR (mode))
    return "it is a directory";
  if (S_ISFIFO (mode))
    return "it is a named pipe, not a file";
#ifdef S_ISBLK
  if (S_ISBLK (mode))
    return "it is a device, not a file";
#endif
  if (S_ISCHR (mode))
    return "it is a device, not a file";
#ifdef S_ISSOCK
  if (S_ISSOCK (mode))
    return "it is a socket, not a file";
#endif
  return "it is not a regular file";
}

/* SIGINT, SIGTERM and SIGHUP while the runner works: the plug-in is asked
 * to end (SIGTERM, then SIGKILL after a moment), so is the runner's own
 * session bus, whose socket and directory are removed, the temporary file
 * and directory of a save in progress are removed, and the runner exits
 * with 128 + the signal's number.  Everything the handler touches is set up
 * beforehand, so that it only makes system calls. */
#pragma once

#include <sys/types.h>

void interrupt_install ();

/* The plug-in process to end; 0 when there is none. */
void interrupt_watch_child (pid_t pid);

/* The runner's session bus daemon (0: none), its socket and its
 * directory (nullptr: none). */
void interrupt_track_bus (pid_t pid, const char *socket, const char *directory);

/* The temporary file or directory of a save; nullptr forgets it.  The
 * runner creates and renames it between interrupt_defer() and
 * interrupt_resume(), so that no signal falls between making a file and
 * knowing its name. */
void interrupt_track_file (const char *path);
void interrupt_track_directory (const char *path);

/* A signal that arrives in between waits until interrupt_resume(), which
 * then acts on it. */
void interrupt_defer ();
void interrupt_resume ();

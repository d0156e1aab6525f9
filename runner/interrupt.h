/* SIGINT, SIGTERM and SIGHUP while the runner works (on Windows: the
 * console's Ctrl+C, Ctrl+Break, close, logoff and shutdown events): the plug-in is asked
 * to end (SIGTERM, then SIGKILL after a moment), so is the runner's own
 * session bus, whose socket and directory are removed, the temporary file
 * and directory of a save in progress are removed, and the runner exits
 * with 128 + the signal's number.  Everything the handler touches is set up
 * beforehand, so that it only makes system calls. */
#pragma once

#include <glib.h>
#ifndef G_OS_WIN32
#include <sys/types.h>
#endif

void interrupt_install ();

#ifdef G_OS_WIN32
/* The plug-in process to end, by its handle; nullptr when there is none. */
void interrupt_watch_child (void *process);
#else
/* The plug-in process to end; 0 when there is none. */
void interrupt_watch_child (pid_t pid);

/* The runner's session bus daemon (0: none), its socket and its
 * directory (nullptr: none). */
void interrupt_track_bus (pid_t pid, const char *socket, const char *directory);
#endif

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

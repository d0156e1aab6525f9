/* Putting a saved image in place of the output: the steps that differ
 * between the systems.  The new file is written under a temporary name
 * beside the output, given the old file's mode and owner (Linux) or
 * attributes (Windows), flushed to the disk and then renamed over the old
 * one, which stays untouched until then. */
#pragma once

#include <glib.h>

#include <string>

/* The flags for opening the temporary file: close-on-exec, and binary on
 * Windows. */
int temporary_file_flags ();

/* Before the file is flushed: the old file's mode and owner on Linux (a
 * new file keeps what the umask gives it); nothing on Windows, where the
 * rename keeps the old file's attributes. */
void take_old_mode (int fd, const std::string &path);

/* Flushes what was written to fd to the disk. */
bool flush_to_disk (int fd, GError **error);

/* Renames written over path: atomically on Linux; on Windows with
 * ReplaceFileW when path exists (its attributes stay), else MoveFileExW
 * writing through. */
bool replace_file (const char *written, const std::string &path, GError **error);

/* Whether the directory lets the runner make files in it; false with
 * errno set. */
bool directory_writable (const char *directory);

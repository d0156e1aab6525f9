#include "clipboard-toolkit.h"

#include <gio/gio.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

/* The name of the style theme compiled into the program; its style sheet
 * is empty. */
#define EMPTY_THEME_NAME "vesk-test-clipboard-no-style"

/* Generated from data/vesk-test-clipboard.gresource.xml. */
extern "C" {
#include "clipboard-resources.h"
}

void
test_clipboard_prepare_toolkit (void)
{
  /* Selections are carried by an invisible window, and GTK builds its
     settings for it: parsing the default theme's style sheet alone takes
     about 20 ms, a sixth of a 64 MiB paste.  Nothing is ever drawn, so GTK gets a theme
     whose style sheet is empty.  GTK looks for a theme's style sheet among
     the registered resources first. */
  test_clipboard_register_resource ();
  g_setenv ("GTK_THEME", EMPTY_THEME_NAME, TRUE);

  /* No window, so nothing for assistive technology to see: GTK need not
     connect to the accessibility bus. */
  g_setenv ("NO_AT_BRIDGE", "1", TRUE);

  /* Files are read and written by name only, and the theme comes from a
     resource: GIO need not load the desktop's virtual file system, which
     would connect to the session bus at start. */
  g_setenv ("GIO_USE_VFS", "local", TRUE);

#ifdef __GLIBC__
  /* A selection larger than one X request arrives in chunks of up to a
     MiB, and Xlib and GDK each allocate and free a buffer per chunk.  By
     default glibc maps each of them anew, or returns the top of the heap
     to the system after every chunk, and the pages are faulted in again
     for the next one.  Keep blocks below 32 MiB on the heap and freed
     memory in the process. */
  mallopt (M_MMAP_THRESHOLD, 32 << 20);
  mallopt (M_TRIM_THRESHOLD, 64 << 20);
#endif
}

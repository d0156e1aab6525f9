/* Start-up of GTK for a program that shows no window. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* Call first in main(), before GTK is initialised or any thread exists:
 * it sets variables of the process's environment that GTK reads. */
void test_clipboard_prepare_toolkit (void);

G_END_DECLS

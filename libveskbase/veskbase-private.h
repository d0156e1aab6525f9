/* The platform's part of libveskbase, in veskbase-unix.cc and
 * veskbase-win32.cc. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* The installed data and plug-in directories, when no environment
 * variable replaces them.  (transfer full) */
gchar *_vesk_base_installed_data_directory (void);
gchar *_vesk_base_installed_plug_in_directory (void);

G_END_DECLS

#include "config.h"

#include "veskbase-private.h"

/* The directories of the configured installation prefix. */

gchar *
_vesk_base_installed_data_directory (void)
{
  return g_strdup (VESK_DATADIR);
}

gchar *
_vesk_base_installed_plug_in_directory (void)
{
  return g_strdup (VESK_PLUGINDIR);
}

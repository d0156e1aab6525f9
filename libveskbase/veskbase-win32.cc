#include "config.h"

#include "veskbase-private.h"

#include <windows.h>

/* A Windows installation may be moved or installed anywhere: the
 * directories are found below the folder this library was loaded from
 * (its bin folder, which GLib strips), not below the configured prefix. */
static gchar *
installation_directory (void)
{
  HMODULE module = NULL;

  if (!GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCWSTR) (void *) &installation_directory, &module))
    module = NULL;
  return g_win32_get_package_installation_directory_of_module (module);
}

gchar *
_vesk_base_installed_data_directory (void)
{
  g_autofree gchar *top = installation_directory ();

  return g_build_filename (top, "share", "vesk", VESK_API_VERSION, nullptr);
}

gchar *
_vesk_base_installed_plug_in_directory (void)
{
  g_autofree gchar *top = installation_directory ();

  return g_build_filename (top, "lib", "vesk", VESK_API_VERSION, nullptr);
}

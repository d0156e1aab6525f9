#include "test-connection.h"
#include "test-pipe.h"

#include <windows.h>

#include <vector>

namespace {

std::wstring
wide (const std::string &text)
{
  g_autofree gunichar2 *converted = g_utf8_to_utf16 (text.c_str (), -1, nullptr, nullptr, nullptr);
  g_assert_nonnull (converted);
  return reinterpret_cast<const wchar_t *> (converted);
}

/* The plug-in finds the libraries of the build tree on PATH, as an
 * installed one finds the host's bin directory there. */
void
put_libraries_on_path (const std::string &program)
{
  g_autofree gchar *tests = g_path_get_dirname (program.c_str ());
  g_autofree gchar *libvesk = g_path_get_dirname (tests);
  g_autofree gchar *root = g_path_get_dirname (libvesk);
  g_autofree gchar *base = g_build_filename (root, "libveskbase", nullptr);
  const char       *old = g_getenv ("PATH");
  g_autofree gchar *path = g_strjoin (";", libvesk, base, old != nullptr ? old : "", nullptr);
  g_setenv ("PATH", path, TRUE);
}

} // namespace

StartedPlugIn
start_plug_in (const std::string &program, vesk_wire::Native, vesk_wire::Native)
{
  HANDLE server = nullptr, client = nullptr;
  test_pipe_pair (L"test-connection", true, &server, &client);

  /* The connection, and this test's standard error so that the plug-in's
   * complaints are seen: nothing else is inherited. */
  std::vector<HANDLE> handles = { client };
  HANDLE              error_copy = nullptr;
  HANDLE              error_handle = GetStdHandle (STD_ERROR_HANDLE);
  if (error_handle != nullptr && error_handle != INVALID_HANDLE_VALUE &&
      DuplicateHandle (GetCurrentProcess (), error_handle, GetCurrentProcess (), &error_copy, 0,
                       TRUE, DUPLICATE_SAME_ACCESS))
    handles.push_back (error_copy);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList (nullptr, 1, 0, &size);
  std::vector<guint8> storage (size);
  auto               *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (storage.data ());
  g_assert_true (InitializeProcThreadAttributeList (list, 1, 0, &size));
  g_assert_true (UpdateProcThreadAttribute (list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                            handles.data (), handles.size () * sizeof (HANDLE),
                                            nullptr, nullptr));
  STARTUPINFOEXW start = {};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdError = error_copy;
  start.lpAttributeList = list;

  put_libraries_on_path (program);
  std::wstring path = wide (program);
  std::wstring command = L"\"" + path + L"\" -vesk " +
                         std::to_wstring (reinterpret_cast<gintptr> (client));
  PROCESS_INFORMATION info = {};
  g_assert_true (CreateProcessW (path.c_str (), command.data (), nullptr, nullptr, TRUE,
                                 EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &start.StartupInfo, &info));
  DeleteProcThreadAttributeList (list);
  CloseHandle (info.hThread);
  CloseHandle (client);
  if (error_copy != nullptr)
    CloseHandle (error_copy);
  return { reinterpret_cast<vesk_wire::Native> (server), info.hProcess };
}

int
wait_plug_in (GPid process)
{
  g_assert_cmpuint (WaitForSingleObject (process, INFINITE), ==, WAIT_OBJECT_0);
  DWORD code = 0;
  g_assert_true (GetExitCodeProcess (process, &code));
  CloseHandle (process);
  return static_cast<int> (code);
}

std::string
program_beside (const char *argv0, const char *name)
{
  wchar_t self[MAX_PATH];
  g_assert_cmpuint (GetModuleFileNameW (nullptr, self, MAX_PATH), >, 0);
  g_autofree gchar *utf8 = g_utf16_to_utf8 (reinterpret_cast<gunichar2 *> (self), -1, nullptr,
                                            nullptr, nullptr);
  g_autofree gchar *directory = g_path_get_dirname (utf8);
  g_autofree gchar *file = g_strconcat (name, ".exe", nullptr);
  g_autofree gchar *path = g_build_filename (directory, file, nullptr);
  return path;
}

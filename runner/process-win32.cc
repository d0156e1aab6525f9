/* The plug-in process on Windows.  Its connection is a named pipe whose
 * name only the runner knows: the runner makes the one instance there can
 * be, opens the client end itself and hands that handle down by
 * inheritance, restricted to exactly the handles the plug-in must get (its
 * connection and its standard input, output and error).  The drawables'
 * memory comes later, duplicated into the running process with map rights
 * only, once its size is known. */
#include "session-private.h"

#include "interrupt.h"
#include "pipes-win32.h"

#include <gio/gio.h>

#include <windows.h>

#include <cstring>

namespace {

/* The exit code the runner gives a process it ends: "the process was
 * terminated by a debugger", which no program gives itself. */
constexpr DWORD ENDED_BY_RUNNER = 0x40010004;

/* A command line word as the C run time splits it again: quoted, with
 * backslashes doubled only where they precede a quote. */
std::wstring
quote_word (const std::wstring &word)
{
  std::wstring out = L"\"";
  std::size_t  backslashes = 0;
  for (wchar_t c : word)
    {
      if (c == L'\\')
        {
          backslashes++;
          continue;
        }
      out.append (c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      out.push_back (c);
    }
  out.append (backslashes * 2, L'\\');
  out.push_back (L'"');
  return out;
}

/* The plug-in finds the DLLs of the host's libraries in the runner's own
 * directory, as it would find them in the host's. */
gchar **
environment_with_runner_directory ()
{
  gchar **environment = g_get_environ ();
  wchar_t own[MAX_PATH * 4];
  DWORD   length = GetModuleFileNameW (nullptr, own, G_N_ELEMENTS (own));
  if (length == 0 || length >= G_N_ELEMENTS (own))
    return environment;
  g_autofree gchar *path = g_utf16_to_utf8 (reinterpret_cast<gunichar2 *> (own), length,
                                            nullptr, nullptr, nullptr);
  if (path == nullptr)
    return environment;
  g_autofree gchar *directory = g_path_get_dirname (path);
  const gchar      *old = g_environ_getenv (environment, "PATH");
  g_autofree gchar *joined = old != nullptr && *old != '\0'
                             ? g_strconcat (directory, ";", old, nullptr)
                             : g_strdup (directory);
  return g_environ_setenv (environment, "PATH", joined, TRUE);
}

/* A CREATE_UNICODE_ENVIRONMENT block. */
std::wstring
environment_block (gchar **environment)
{
  std::wstring block;
  for (gchar **variable = environment; *variable != nullptr; variable++)
    {
      block += wide (*variable);
      block.push_back (L'\0');
    }
  block.push_back (L'\0');
  return block;
}

} // namespace

std::optional<std::string>
exception_name (unsigned long exit_code, bool terminated)
{
  if (terminated && exit_code == ENDED_BY_RUNNER)
    return std::string ("KILL");
  switch (exit_code)
    {
    case 0xC0000005: /* STATUS_ACCESS_VIOLATION */
    case 0xC0000006: /* STATUS_IN_PAGE_ERROR */
    case 0xC00000FD: /* STATUS_STACK_OVERFLOW */
      return std::string ("SEGV");
    case 0xC000001D: /* STATUS_ILLEGAL_INSTRUCTION */
    case 0xC0000096: /* STATUS_PRIVILEGED_INSTRUCTION */
      return std::string ("ILL");
    case 0xC000008C: /* STATUS_ARRAY_BOUNDS_EXCEEDED */
    case 0xC000008D: /* STATUS_FLOAT_DENORMAL_OPERAND */
    case 0xC000008E: /* STATUS_FLOAT_DIVIDE_BY_ZERO */
    case 0xC000008F: /* STATUS_FLOAT_INEXACT_RESULT */
    case 0xC0000090: /* STATUS_FLOAT_INVALID_OPERATION */
    case 0xC0000091: /* STATUS_FLOAT_OVERFLOW */
    case 0xC0000093: /* STATUS_FLOAT_UNDERFLOW */
    case 0xC0000094: /* STATUS_INTEGER_DIVIDE_BY_ZERO */
    case 0xC0000095: /* STATUS_INTEGER_OVERFLOW */
      return std::string ("FPE");
    case 0xC0000409: /* STATUS_STACK_BUFFER_OVERRUN: a fast fail, abort () */
      return std::string ("ABRT");
    case 0x80000003: /* STATUS_BREAKPOINT */
      return std::string ("TRAP");
    case 0xC000013A: /* STATUS_CONTROL_C_EXIT */
      return std::string ("INT");
    default:
      break;
    }
  /* Any other status of severity "error" is a failure of the process, not
   * an exit code it chose: a DLL the loader did not find, say. */
  if ((exit_code & 0xC0000000) == 0xC0000000)
    {
      char text[16];
      g_snprintf (text, sizeof text, "0x%08lX", exit_code);
      return std::string (text);
    }
  return std::nullopt;
}

bool
Session::spawn (GError **error)
{
  Handle server, client;
  if (!make_pipe ("plug-in", true, &server.value, &client.value, error))
    return false;
  connection_.attach (server.take ());

  if (!output_.open (error))
    return false;
  SECURITY_ATTRIBUTES inherited = { sizeof inherited, nullptr, TRUE };
  Handle              nothing;
  nothing.value = CreateFileW (L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherited, OPEN_EXISTING, 0, nullptr);
  if (!nothing.valid ())
    return fail_win32 (error, "cannot open NUL");

  /* Exactly these handles reach the plug-in, whatever else the runner
   * holds that is inheritable. */
  HANDLE inherit[] = { client.value, static_cast<HANDLE> (output_.child_handle ()), nothing.value };
  SIZE_T size = 0;
  InitializeProcThreadAttributeList (nullptr, 1, 0, &size);
  std::vector<guint8> list_memory (size);
  auto               *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (list_memory.data ());
  if (!InitializeProcThreadAttributeList (list, 1, 0, &size))
    return fail_win32 (error, "cannot list the plug-in's handles");
  bool listed = UpdateProcThreadAttribute (list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                           sizeof inherit, nullptr, nullptr);
  if (!listed)
    {
      DeleteProcThreadAttributeList (list);
      return fail_win32 (error, "cannot list the plug-in's handles");
    }

  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothing.value;
  startup.StartupInfo.hStdOutput = static_cast<HANDLE> (output_.child_handle ());
  startup.StartupInfo.hStdError = static_cast<HANDLE> (output_.child_handle ());
  startup.lpAttributeList = list;

  std::wstring program = wide (options_.plug_in);
  /* The handle's value, which the plug-in reads from its command line;
   * handles have 32 significant bits. */
  std::wstring command = quote_word (program) + L" -vesk " +
                         std::to_wstring (static_cast<unsigned long> (
                           reinterpret_cast<guintptr> (client.value)));
  g_auto (GStrv) environment = environment_with_runner_directory ();
  std::wstring        block = environment_block (environment);
  PROCESS_INFORMATION started = {};
  BOOL                ok = CreateProcessW (program.c_str (), &command[0], nullptr, nullptr, TRUE,
                                           EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                           &block[0], nullptr, &startup.StartupInfo, &started);
  DWORD               code = GetLastError ();
  DeleteProcThreadAttributeList (list);
  output_.start ();
  if (!ok)
    {
      SetLastError (code);
      return fail_win32 (error, "CreateProcess");
    }
  CloseHandle (started.hThread);
  process_ = started.hProcess;
  interrupt_watch_child (process_);
  last_activity_ = g_get_monotonic_time ();
  return true;
}

void
Session::close_process ()
{
  interrupt_watch_child (nullptr);
  if (process_ != nullptr)
    CloseHandle (static_cast<HANDLE> (process_));
  process_ = nullptr;
}

std::optional<std::string>
Session::crash () const
{
  return exception_name (exit_code_, terminated_);
}

int
Session::exit_status () const
{
  return static_cast<int> (exit_code_);
}

/* The drawable's sections, duplicated into the plug-in just before the run
 * message names them, with the rights to map them and no more. */
bool
Session::memory_for_plug_in (std::size_t, Drawable &drawable, int *pixels, int *shadow,
                             GError **error)
{
  return drawable.handles_for_plug_in (static_cast<GPid> (process_), -1, -1, pixels, shadow,
                                       error);
}

void
Session::end_unreported ()
{
  if (reaped_ || process_ == nullptr)
    return;
  if (TerminateProcess (static_cast<HANDLE> (process_), ENDED_BY_RUNNER))
    terminated_ = true;
  WaitForSingleObject (static_cast<HANDLE> (process_), INFINITE);
  reaped_ = true;
}

bool
Session::reap (gint64 deadline)
{
  if (reaped_ || process_ == nullptr)
    return true;
  auto process = static_cast<HANDLE> (process_);
  bool ended = true;
  for (;;)
    {
      gint64 left = deadline - g_get_monotonic_time ();
      DWORD  wait_ms = left > 0 ? static_cast<DWORD> (MIN (left / 1000 + 1, gint64 (INFINITE - 1))) : 0;
      if (WaitForSingleObject (process, wait_ms) != WAIT_TIMEOUT)
        break;
      if (g_get_monotonic_time () >= deadline)
        {
          if (TerminateProcess (process, ENDED_BY_RUNNER))
            terminated_ = true;
          WaitForSingleObject (process, INFINITE);
          ended = false;
          break;
        }
    }
  DWORD code = 0;
  GetExitCodeProcess (process, &code);
  exit_code_ = code;
  reaped_ = true;
  print_exit ();
  return ended;
}

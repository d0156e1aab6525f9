#include "plug-in-raw.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* The child that outlives the plug-in is this program again, told so. */
#define CHILD_OPTION "--hostile-child"

static HANDLE channel = INVALID_HANDLE_VALUE;

static HANDLE
parse_handle (const gchar *text)
{
  return (HANDLE) (gintptr) g_ascii_strtoll (text, NULL, 10);
}

void
raw_set_channel (const gchar *argument)
{
  channel = parse_handle (argument);
}

static gchar *
error_text (DWORD code)
{
  return g_win32_error_message ((gint) code);
}

/* The connection is overlapped: every transfer is started, then waited
 * for.  FALSE with the error code when it fails. */
static gboolean
transfer (gboolean writing, void *data, DWORD size, DWORD *done, DWORD *code)
{
  OVERLAPPED request;
  BOOL       ok;

  memset (&request, 0, sizeof request);
  request.hEvent = CreateEventW (NULL, TRUE, FALSE, NULL);
  ok = writing ? WriteFile (channel, data, size, NULL, &request)
               : ReadFile (channel, data, size, NULL, &request);
  if (ok || GetLastError () == ERROR_IO_PENDING)
    ok = GetOverlappedResult (channel, &request, done, TRUE);
  *code = ok ? 0 : GetLastError ();
  CloseHandle (request.hEvent);
  return ok;
}

gboolean
raw_write (const void *data, gsize size, gchar **error)
{
  const guint8 *bytes = data;

  while (size > 0)
    {
      DWORD chunk = (DWORD) MIN (size, (gsize) 1 << 20), done = 0, code = 0;
      if (!transfer (TRUE, (void *) bytes, chunk, &done, &code))
        {
          *error = error_text (code);
          return FALSE;
        }
      bytes += done;
      size -= done;
    }
  return TRUE;
}

gsize
raw_read (void *buffer, gsize size)
{
  DWORD done = 0, code = 0;

  if (!transfer (FALSE, buffer, (DWORD) MIN (size, (gsize) 1 << 20), &done, &code))
    return 0;
  return done;
}

void
raw_wait_forever (void)
{
  for (;;)
    Sleep (INFINITE);
}

void
raw_crash (void)
{
  RaiseException (EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, NULL);
  abort ();
}

/* The sections this process holds, as a plug-in that wants them finds
 * them: by trying every handle value.  The host gives the pixels first,
 * then the shadow, so they come in that order. */
static HANDLE
find_section (const gchar *memory, gsize *size)
{
  int wanted = g_strcmp0 (memory, "pixels") == 0 ? 0 : 1, found = 0;

  for (gintptr value = 4; value < 1 << 16; value += 4)
    {
      HANDLE                   handle = (HANDLE) value;
      void                    *view;
      MEMORY_BASIC_INFORMATION info;
      DWORD                    flags;

      if (!GetHandleInformation (handle, &flags) || handle == channel)
        continue;
      view = MapViewOfFile (handle, FILE_MAP_READ, 0, 0, 0);
      if (view == NULL)
        continue;
      memset (&info, 0, sizeof info);
      VirtualQuery (view, &info, sizeof info);
      UnmapViewOfFile (view);
      if (found++ == wanted)
        {
          *size = info.RegionSize;
          return handle;
        }
    }
  return NULL;
}

typedef LONG (NTAPI *ExtendSection) (HANDLE section, LARGE_INTEGER *size);

void
raw_tamper_before_merge (const gchar *memory)
{
  gsize  size = 0;
  HANDLE section = find_section (memory, &size);
  void  *view;

  if (section == NULL)
    {
      g_printerr ("hostile: no section found for the %s\n", memory);
      return;
    }
  /* No call shrinks a section; a view past its end is what is left. */
  view = MapViewOfFile (section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size + (1 << 20));
  {
    gchar *reason = view == NULL ? error_text (GetLastError ()) : NULL;
    g_printerr ("hostile: mapping the %s beyond its end: %s\n", memory,
                view == NULL ? reason : "done");
    g_free (reason);
  }
  if (view != NULL)
    UnmapViewOfFile (view);
  /* A copy of its handle, closed: the host's memory does not care.  (The
   * library closes the handle itself when it is done.) */
  {
    HANDLE   copy = NULL;
    gboolean done = DuplicateHandle (GetCurrentProcess (), section, GetCurrentProcess (), &copy,
                                     0, FALSE, DUPLICATE_SAME_ACCESS) &&
                    CloseHandle (copy);
    g_printerr ("hostile: duplicating and closing its handle of the %s: %s\n", memory,
                done ? "done" : "refused");
  }
}

void
raw_tamper_after_merge (const gchar *memory)
{
  gsize         size = 0;
  HANDLE        section = NULL, wide = NULL;
  ExtendSection extend = (ExtendSection) (void (*) (void)) GetProcAddress (
    GetModuleHandleW (L"ntdll.dll"), "NtExtendSection");
  LARGE_INTEGER grown;
  LONG          status;

  section = find_section (memory, &size);
  if (section == NULL || extend == NULL)
    {
      g_printerr ("hostile: growing the %s: %s\n", memory,
                  section == NULL ? "no section" : "refused (no NtExtendSection to call)");
      return;
    }
  if (!DuplicateHandle (GetCurrentProcess (), section, GetCurrentProcess (), &wide,
                        SECTION_ALL_ACCESS, FALSE, 0))
    wide = section;
  grown.QuadPart = (LONGLONG) 1 << 30;
  status = extend (wide, &grown);
  if (status >= 0)
    g_printerr ("hostile: growing the %s: done\n", memory);
  else
    g_printerr ("hostile: growing the %s: refused (status 0x%08lx)\n", memory,
                (unsigned long) status);
  if (wide != section)
    CloseHandle (wide);
}

/* The child: holds the connection until the host's end closes, or two
 * minutes at most. */
static G_NORETURN void
hold_connection (const gchar *argument)
{
  guint8     buffer[4096];
  OVERLAPPED request;
  ULONGLONG  until = GetTickCount64 () + 120 * 1000;

  channel = parse_handle (argument);
  memset (&request, 0, sizeof request);
  request.hEvent = CreateEventW (NULL, TRUE, FALSE, NULL);
  while (GetTickCount64 () < until)
    {
      DWORD done = 0;
      ResetEvent (request.hEvent);
      if (!ReadFile (channel, buffer, sizeof buffer, NULL, &request) &&
          GetLastError () != ERROR_IO_PENDING)
        break;
      if (WaitForSingleObject (request.hEvent, (DWORD) (until - GetTickCount64 ())) !=
          WAIT_OBJECT_0)
        break;
      if (!GetOverlappedResult (channel, &request, &done, FALSE))
        break;
    }
  ExitProcess (0);
}

void
raw_maybe_leave_child (int argc, char **argv)
{
  wchar_t                      self[MAX_PATH];
  wchar_t                     *command;
  STARTUPINFOEXW               start;
  PROCESS_INFORMATION          process;
  SIZE_T                       list_size = 0;
  HANDLE                       inherited;
  LPPROC_THREAD_ATTRIBUTE_LIST list;
  BOOL                         started;

  if (argc == 3 && strcmp (argv[1], CHILD_OPTION) == 0)
    hold_connection (argv[2]);
  if (g_getenv ("HOSTILE_LEAVE_CHILD") == NULL || argc != 3)
    return;

  /* Only the connection goes to the child, so that the host's own pipes
   * end with this process. */
  inherited = parse_handle (argv[2]);
  GetModuleFileNameW (NULL, self, MAX_PATH);
  command = g_new (wchar_t, wcslen (self) + 64);
  swprintf (command, wcslen (self) + 64, L"\"%ls\" " CHILD_OPTION " %lld", self,
            (long long) (gintptr) inherited);
  InitializeProcThreadAttributeList (NULL, 1, 0, &list_size);
  list = g_malloc (list_size);
  InitializeProcThreadAttributeList (list, 1, 0, &list_size);
  UpdateProcThreadAttribute (list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                             sizeof inherited, NULL, NULL);
  memset (&start, 0, sizeof start);
  start.StartupInfo.cb = sizeof start;
  start.lpAttributeList = list;
  started = CreateProcessW (self, command, NULL, NULL, TRUE,
                            EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, NULL, NULL,
                            &start.StartupInfo, &process);
  if (started)
    {
      CloseHandle (process.hThread);
      CloseHandle (process.hProcess);
    }
  g_printerr ("hostile: exiting, with a child that holds the connection\n");
  ExitProcess (1);
}

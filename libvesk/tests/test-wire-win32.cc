/* The Windows forms: a named pipe as the host makes it, and sections of
 * the paging file duplicated into the plug-in's process. */
#include "test-pipe.h"
#include "test-wire-platform.h"
#include "veskwire.h"
#include "veskwiredrawable.h"

#include <windows.h>

void
test_channel_pair (vesk_wire::Native *plug_in, vesk_wire::Native *host)
{
  HANDLE server = nullptr, client = nullptr;
  test_pipe_pair (L"test-wire", false, &server, &client);
  *plug_in = reinterpret_cast<vesk_wire::Native> (client);
  *host = reinterpret_cast<vesk_wire::Native> (server);
}

namespace {

/* Two pages: a view one byte larger needs a third. */
constexpr gsize SIZE = 2 * 4096;

/* The host's block, duplicated into this process as into a plug-in's. */
void
test_section_given ()
{
  GError                *error = nullptr;
  vesk_wire::SharedBlock block;
  g_assert_true (block.create ("test", &error));
  g_assert_true (block.spawn_handle () == vesk_wire::NO_HANDLE);
  gint32 value = 0;
  /* Nothing to give before it has a size. */
  g_assert_false (block.handle_for_plug_in (GetCurrentProcess (), 4, &value, &error));
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_SHARED_MEMORY);
  g_clear_error (&error);

  g_assert_true (block.allocate (SIZE, &error));
  g_assert_no_error (error);
  g_assert_true (block.handle_for_plug_in (GetCurrentProcess (), 4, &value, &error));
  g_assert_no_error (error);
  g_assert_cmpint (value, !=, 4);
  auto handle = static_cast<vesk_wire::Native> (value);

  guint8 *mapped = vesk_wire::shared_memory_map (handle, SIZE, &error);
  g_assert_no_error (error);
  g_assert_nonnull (mapped);
  mapped[SIZE - 1] = 0x5a;
  g_assert_cmpint (block.data ()[SIZE - 1], ==, 0x5a);
  vesk_wire::shared_memory_unmap (mapped, SIZE);

  /* Larger than the section: refused, not mapped short. */
  g_assert_null (vesk_wire::shared_memory_map (handle, SIZE + 1, &error));
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_SHARED_MEMORY);
  g_clear_error (&error);

  /* The plug-in's handle maps read-write and no more. */
  HANDLE given = reinterpret_cast<HANDLE> (handle);
  g_assert_null (MapViewOfFile (given, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, SIZE));
  vesk_wire::shared_memory_release (handle);
}

/* Handles that are not sections of the size asked for. */
void
test_not_a_section ()
{
  GError *error = nullptr;
  HANDLE  event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  HANDLE  small = CreateFileMappingW (INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                      nullptr);
  HANDLE  reserved = CreateFileMappingW (INVALID_HANDLE_VALUE, nullptr,
                                         PAGE_READWRITE | SEC_RESERVE, 0, SIZE, nullptr);
  g_assert_nonnull (event);
  g_assert_nonnull (small);
  g_assert_nonnull (reserved);
  const vesk_wire::Native cases[] = {
    reinterpret_cast<vesk_wire::Native> (event),
    reinterpret_cast<vesk_wire::Native> (small),
    reinterpret_cast<vesk_wire::Native> (reserved),
    vesk_wire::NO_HANDLE,
    0,
  };
  for (vesk_wire::Native handle : cases)
    {
      g_assert_null (vesk_wire::shared_memory_map (handle, SIZE, &error));
      g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_SHARED_MEMORY);
      g_clear_error (&error);
    }
  CloseHandle (event);
  CloseHandle (small);
  CloseHandle (reserved);
}

/* The "-vesk" value names a pipe of this process, nothing else. */
void
test_channel_parse ()
{
  vesk_wire::Native plug_in_end, host_end;
  test_channel_pair (&plug_in_end, &host_end);
  HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);

  gchar            *text = g_strdup_printf ("%" G_GINTPTR_FORMAT, plug_in_end);
  vesk_wire::Native parsed = vesk_wire::NO_HANDLE;
  g_assert_true (vesk_wire::channel_parse (text, &parsed));
  g_assert_true (parsed == plug_in_end);
  g_free (text);

  text = g_strdup_printf ("%" G_GINTPTR_FORMAT, reinterpret_cast<gintptr> (event));
  const char *refused[] = { text, "0", "-4", "12x", "", "99999999999" };
  for (const char *bad : refused)
    g_assert_false (vesk_wire::channel_parse (bad, &parsed));
  g_free (text);
  CloseHandle (event);
  CloseHandle (reinterpret_cast<HANDLE> (plug_in_end));
  CloseHandle (reinterpret_cast<HANDLE> (host_end));
}

} // namespace

void
test_add_shared_memory_cases ()
{
  g_test_add_func ("/host/wire/shared-memory/section-given", test_section_given);
  g_test_add_func ("/host/wire/shared-memory/not-a-section", test_not_a_section);
  g_test_add_func ("/host/wire/channel/parse", test_channel_parse);
}

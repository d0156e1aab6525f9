/* The Unix forms: a socket pair, and memfds sealed by the host. */
#include "test-wire-platform.h"
#include "veskwire.h"
#include "veskwiredrawable.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

// The two ends of a socket pair are alike, so either could be the plug-in's. Close-on-exec keeps
// both out of programs the test starts; the caller closes them.
void
test_channel_pair (vesk_wire::Native *plug_in, vesk_wire::Native *host)
{
  int pair[2];
  g_assert_cmpint (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), ==, 0);
  *plug_in = pair[0];
  *host = pair[1];
}

namespace {

// Follows a block through its stages: no handle is given until allocate has sized it, and from
// then on its size is fixed while its bytes stay writable.
void
test_shared_memory_sealed ()
{
  const gsize size = vesk_wire::drawable_byte_size (16, 8);
  g_assert_cmpuint (size, ==, 16 * 8 * 4);
  GError *error = nullptr;
  /* Sized but not sealed: not for mapping. */
  int raw = memfd_create ("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  g_assert_cmpint (raw, >=, 0);
  // The file gets the full 512 bytes (16 * 8 * 4), which leaves the missing seals as the reason
  // for the refusal.
  g_assert_true (ftruncate (raw, static_cast<off_t> (size)) == 0);
  g_assert_null (vesk_wire::shared_memory_map (raw, size, &error));
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_SHARED_MEMORY);
  // GLib wants the error null before the next call that may set it, so it is cleared after each
  // expected failure.
  g_clear_error (&error);
  close (raw);

  vesk_wire::SharedBlock block;
  g_assert_true (block.create ("test", &error));
  g_assert_no_error (error);
  int fd = static_cast<int> (block.spawn_handle ());
  g_assert_cmpint (fd, >=, 0);
  gint32 value = 0;
  /* Nothing to give before it has a size. */
  g_assert_false (block.handle_for_plug_in (0, 4, &value, &error));
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_SHARED_MEMORY);
  g_clear_error (&error);

  g_assert_true (block.allocate (size, &error));
  g_assert_no_error (error);
  g_assert_nonnull (block.data ());
  g_assert_cmpuint (block.size (), ==, size);
  g_assert_true (block.handle_for_plug_in (0, 4, &value, &error));
  // The number passed in comes back unchanged here, 4 for 4.
  g_assert_cmpint (value, ==, 4);

  /* What the plug-in maps is what the host sees. */
  guint8 *mapped = vesk_wire::shared_memory_map (fd, size, &error);
  g_assert_no_error (error);
  g_assert_nonnull (mapped);
  mapped[size - 1] = 0x5a;
  g_assert_cmpint (block.data ()[size - 1], ==, 0x5a);
  vesk_wire::shared_memory_unmap (mapped, size);

  /* Whoever holds the descriptor now, its size stays. */
  g_assert_cmpint (ftruncate (fd, 0), ==, -1);
  g_assert_cmpint (ftruncate (fd, static_cast<off_t> (size * 2)), ==, -1);
  g_assert_cmpint (fcntl (fd, F_ADD_SEALS, F_SEAL_WRITE), ==, -1);
  /* Larger than it is: refused. */
  g_assert_null (vesk_wire::shared_memory_map (fd, size + 1, &error));
  // 513 bytes still fit in the page that holds 512, so mmap alone would not object: the refusal
  // has to come from comparing with the file's size.
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_SHARED_MEMORY);
  g_clear_error (&error);
}

/* What a plug-in holding the descriptor could do before the host seals. */
struct TamperCase
{
  const char *path;
  int         seals; /* added by the peer first */
};

// Each seal blocks a different step of the host's: adding its own seals, mapping the memory
// writable, or growing the file from empty.
const TamperCase tamper_cases[] = {
  { "/host/wire/shared-memory/peer-sealed-seal", F_SEAL_SEAL },
  { "/host/wire/shared-memory/peer-sealed-write", F_SEAL_WRITE },
  { "/host/wire/shared-memory/peer-sealed-grow", F_SEAL_GROW },
};

// The seal goes on between create and allocate, through the block's own descriptor. The allocation
// must then fail with the error for tampering, not the general one, and leave no data pointer
// behind.
void
test_shared_memory_tampered (gconstpointer data)
{
  auto                  *tamper = static_cast<const TamperCase *> (data);
  GError                *error = nullptr;
  vesk_wire::SharedBlock block;
  g_assert_true (block.create ("test", &error));
  g_assert_no_error (error);
  g_assert_cmpint (fcntl (static_cast<int> (block.spawn_handle ()), F_ADD_SEALS, tamper->seals),
                   ==, 0);
  g_assert_false (block.allocate (4096, &error));
  g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_TAMPERED);
  g_clear_error (&error);
  g_assert_null (block.data ());
}

// An open descriptor that is no memfd and an invalid one must fail alike, with an error set and no
// mapping returned.
void
test_shared_memory_not_a_file ()
{
  int pipe_fds[2];
  g_assert_cmpint (pipe (pipe_fds), ==, 0);
  GError *error = nullptr;
  for (int fd : { pipe_fds[0], -1 })
    {
      g_assert_null (vesk_wire::shared_memory_map (fd, 4, &error));
      g_assert_error (error, VESK_WIRE_ERROR, vesk_wire::ERROR_SHARED_MEMORY);
      g_clear_error (&error);
    }
  close (pipe_fds[0]);
  close (pipe_fds[1]);
}

} // namespace

void
test_add_shared_memory_cases ()
{
  g_test_add_func ("/host/wire/shared-memory/sealed", test_shared_memory_sealed);
  // The loop variable is a reference, so the pointer handed to GLib leads into the static array
  // and is still valid when the case runs later.
  for (const TamperCase &tamper : tamper_cases)
    g_test_add_data_func (tamper.path, &tamper, test_shared_memory_tampered);
  g_test_add_func ("/host/wire/shared-memory/not-a-file", test_shared_memory_not_a_file);
}

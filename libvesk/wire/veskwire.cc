/*
 * Builds frames from messages and cuts a byte stream back into messages, both judged by one table
 * of names, directions and payload types. encode() takes the sending side. On the receiving side
 * feed() only stores bytes, and next() takes at most one frame off the front, so a caller repeats
 * next() after each feed() until it answers NEED_MORE. The first malformed frame sets broken_,
 * which nothing here resets: from then on feed() ignores its input and next() fails.
 */
#include "veskwire.h"

#include <gio/gio.h>

#include <cstring>

namespace vesk_wire {

namespace {

struct Entry
{
  const char *name;
  Direction   direction;
  const char *type;
};

/* Replies carry a variant whose type the waiting caller checks. */
const Entry MESSAGES[] = {
  { "procedures", Direction::TO_HOST, "a" VESK_WIRE_PROC_TYPE },
  { "temp-add", Direction::TO_HOST, VESK_WIRE_PROC_TYPE },
  { "temp-remove", Direction::TO_HOST, "s" },
  { "persistent-ready", Direction::TO_HOST, "s" },
  { "result", Direction::TO_HOST, "(sims)" },
  { "lookup", Direction::TO_HOST, "s" },
  { "call", Direction::TO_HOST, "(sa{sv})" },
  { "help", Direction::TO_HOST, "(msms)" },
  { "progress-init", Direction::TO_HOST, "s" },
  { "progress-update", Direction::TO_HOST, "d" },
  { "progress-end", Direction::TO_HOST, "()" },
  { "merge-shadow", Direction::TO_HOST, "(ib)" },
  { "update", Direction::TO_HOST, "(iiiii)" },
  { "flush", Direction::TO_HOST, "()" },
  { "idle", Direction::TO_HOST, "()" },
  { "run", Direction::TO_PLUG_IN, VESK_WIRE_RUN_TYPE },
  { "reply", Direction::TO_PLUG_IN, "v" },
  { "quit", Direction::TO_PLUG_IN, "()" },
  { "prepare", Direction::TO_PLUG_IN, "a{sv}" }, /* the host's GEGL settings */
};

} // namespace

GQuark
error_quark ()
{
  return g_quark_from_static_string ("vesk-wire-error-quark");
}

// A name counts only together with its direction: "run" looked up for TO_HOST gives NULL. The
// string returned is static and is not to be freed.
const char *
payload_type (const char *name, Direction direction)
{
  for (const Entry &entry : MESSAGES)
    if (entry.direction == direction && std::strcmp (entry.name, name) == 0)
      return entry.type;
  return nullptr;
}

GBytes *
encode (const char *name, GVariant *payload, GError **error)
{
  // The tuple takes over a floating payload, and the autoptr releases both on either way out.
  g_autoptr (GVariant) message = g_variant_ref_sink (g_variant_new ("(sv)", name, payload));
  gsize size = g_variant_get_size (message);
  // The limit covers the body without its header, the same measure next() applies, so a body of
  // exactly MAX_FRAME bytes passes on both sides. The check also keeps the cast to 32 bits below
  // from truncating.
  if (size > MAX_FRAME)
    {
      g_set_error (error, VESK_WIRE_ERROR, ERROR_TOO_LARGE,
                   "the message \"%s\" takes %" G_GSIZE_FORMAT " bytes, more than the "
                   "%u that a frame can hold",
                   name, size, MAX_FRAME);
      return nullptr;
    }
  auto   *frame = static_cast<guint8 *> (g_malloc (HEADER_SIZE + size));
  // A body of 300 bytes is announced as 2c 01 00 00, whatever the byte order of the machine.
  guint32 length = GUINT32_TO_LE (static_cast<guint32> (size));
  std::memcpy (frame, &length, HEADER_SIZE);
  /* Serialised in GVariant's own aligned buffer, then copied behind the
   * header, which leaves it only 4-byte aligned. */
  std::memcpy (frame + HEADER_SIZE, g_variant_get_data (message), size);
  return g_bytes_new_take (frame, HEADER_SIZE + size);
}

void
Reader::feed (const void *data, std::size_t size)
{
  if (broken_ || size == 0)
    return;
  /* Drop what has been consumed before the buffer grows again. */
  if (start_ > 0)
    {
      // With 100 bytes held and start_ at 60, the last 40 move to the front. Doing this here, not
      // in next(), spares a move for each frame when one feed brings several.
      buffer_.erase (buffer_.begin (), buffer_.begin () + static_cast<std::ptrdiff_t> (start_));
      start_ = 0;
    }
  auto *bytes = static_cast<const std::uint8_t *> (data);
  buffer_.insert (buffer_.end (), bytes, bytes + size);
}

Reader::Status
Reader::next (char **name, GVariant **payload, GError **error)
{
  if (broken_)
    {
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_MALFORMED, "the stream is broken");
      return Status::MALFORMED;
    }

  std::size_t available = buffer_.size () - start_;
  if (available < HEADER_SIZE)
    return Status::NEED_MORE;

  guint32 length;
  // Copied out because start_ can be at any offset, aligned for a guint32 or not.
  std::memcpy (&length, buffer_.data () + start_, HEADER_SIZE);
  length = GUINT32_FROM_LE (length);
  // Judged before the body is awaited, so an impossible length fails at once instead of collecting
  // bytes for it.
  if (length == 0 || length > MAX_FRAME)
    {
      broken_ = true;
      g_set_error (error, VESK_WIRE_ERROR, ERROR_MALFORMED,
                   "a frame of %u bytes is out of bounds (1 to %u)",
                   length, MAX_FRAME);
      return Status::MALFORMED;
    }
  // Nothing is consumed yet, so the next call reads the same header again. With a length of 10, 12
  // bytes available hold only 8 of the body and are not enough; 14 are.
  if (available - HEADER_SIZE < length)
    return Status::NEED_MORE;

  /* GVariant wants its data aligned; a fresh copy is. */
  GBytes *bytes = g_bytes_new (buffer_.data () + start_ + HEADER_SIZE, length);
  start_ += HEADER_SIZE + length;
  if (start_ == buffer_.size ())
    {
      buffer_.clear ();
      start_ = 0;
    }

  // FALSE marks the bytes as untrusted; with TRUE GLib would take normal form for granted and the
  // check below would test nothing.
  g_autoptr (GVariant) message = g_variant_ref_sink (
    g_variant_new_from_bytes (G_VARIANT_TYPE ("(sv)"), bytes, FALSE));
  g_bytes_unref (bytes);

  /* Normal form means every offset, string and nested type is sound, so
   * the accessors below cannot be misled. */
  if (!g_variant_is_normal_form (message))
    {
      broken_ = true;
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_MALFORMED,
                           "a message is not a well-formed (sv) value");
      return Status::MALFORMED;
    }

  // Borrowed from message, which is released on return; hence the copy handed to the caller.
  const char *message_name = nullptr;
  g_autoptr (GVariant) inner = nullptr;
  g_variant_get (message, "(&sv)", &message_name, &inner);
  const char *type = payload_type (message_name, incoming_);
  if (type == nullptr)
    {
      broken_ = true;
      /* The name is the peer's own text, and the error may be printed. */
      g_autofree gchar *shown = g_strescape (message_name, nullptr);
      g_set_error (error, VESK_WIRE_ERROR, ERROR_MALFORMED, "unknown message \"%s\"", shown);
      return Status::MALFORMED;
    }
  if (!g_variant_is_of_type (inner, G_VARIANT_TYPE (type)))
    {
      broken_ = true;
      g_set_error (error, VESK_WIRE_ERROR, ERROR_MALFORMED,
                   "message \"%s\" has a payload of type %s instead of %s",
                   message_name, g_variant_get_type_string (inner), type);
      return Status::MALFORMED;
    }

  *name = g_strdup (message_name);
  *payload = g_steal_pointer (&inner);
  return Status::MESSAGE;
}

} // namespace vesk_wire

/* The messages between a plug-in process and the host.
 *
 * A frame is a 4-byte little-endian length followed by that many bytes of
 * a serialized GVariant of type "(sv)": the message's name and its payload.
 * Every message name has one payload type and one direction; a frame whose
 * length is out of bounds, whose bytes are not a GVariant in normal form, or
 * whose name or payload type is not in the table, is malformed, and the
 * receiver treats the peer as faulty.  No sender puts a frame over the
 * limit on the wire: encode() refuses it, so that the peer is never blamed
 * for a message it was not sent.
 *
 * This module is shared by the plug-in library and the runner; it is not
 * installed and none of its symbols is exported.  The rules of drawables
 * and of the run message live beside it, in veskwiredrawable.h and
 * veskwirerun.h.
 */
#pragma once

#include "veskwireplatform.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk_wire {

/* Frames above this size are refused.  Pixels never travel as messages,
 * so even a large procedure table stays far below it. */
constexpr std::uint32_t MAX_FRAME = 16u * 1024u * 1024u;
constexpr std::size_t   HEADER_SIZE = 4;

enum class Direction
{
  TO_HOST,
  TO_PLUG_IN
};

enum Error
{
  ERROR_MALFORMED,     /* the peer sent something that is not a message */
  ERROR_TOO_LARGE,     /* a message of ours would not fit in a frame */
  ERROR_SHARED_MEMORY, /* a drawable's shared memory is not what it must be */
  ERROR_TAMPERED,      /* the peer changed the shared memory before it was sealed */
};

#define VESK_WIRE_ERROR (vesk_wire::error_quark ())
GQuark error_quark ();

/* Payload types shared by several messages. */
/* A procedure: name, kind, menu label, menu paths, image types,
 * sensitivity mask, icon name, authors, copyright, date, blurb, help,
 * help ID, and its arguments (name, kind, nick, blurb, and what the kind
 * declares: range, choices, default; see veskwireargument.h). */
#define VESK_WIRE_PROC_ARGUMENT_TYPE "(ssmsmsa{sv})"
#define VESK_WIRE_PROC_TYPE \
  "(sims"                   \
  "as"                      \
  "ms"                      \
  "i"                       \
  "msmsmsmsmsmsms"          \
  "a" VESK_WIRE_PROC_ARGUMENT_TYPE ")"
/* A run: procedure, run mode, arguments (each a value of its kind's
 * type), image id (0: none), selection (present, x, y, width, height),
 * drawables (id, width, height, descriptor of the pixels, descriptor of
 * the shadow).  Built and read only by veskwirerun.h. */
#define VESK_WIRE_RUN_TYPE "(sia{sv}i(biiii)a(iiiii))"

/* The payload type of a message name for that direction, or NULL when the
 * name is unknown there. */
const char *payload_type (const char *name, Direction direction);

/* A whole frame for a message (header included), or NULL with
 * ERROR_TOO_LARGE when it is over MAX_FRAME.  The payload is sunk and
 * released either way. */
GBytes *encode (const char *name, GVariant *payload, GError **error);

/* Writes a whole frame to the plug-in's channel, blocking.  (Inline, so
 * that the modules built without the platform layer, the fuzz targets
 * among them, need none of it.) */
inline bool
send_frame (Channel &channel, GBytes *frame, GError **error)
{
  gsize       size = 0;
  const void *data = g_bytes_get_data (frame, &size);
  return channel.send (data, size, error);
}

/* encode() and send_frame(); nothing is written when encode() refuses. */
inline bool
send_message (Channel &channel, const char *name, GVariant *payload, GError **error)
{
  GBytes *frame = encode (name, payload, error);
  bool    sent = frame != nullptr && send_frame (channel, frame, error);
  if (frame != nullptr)
    g_bytes_unref (frame);
  return sent;
}

/* Collects bytes from the stream and cuts them into checked messages. */
class Reader
{
public:
  explicit Reader (Direction incoming) : incoming_ (incoming) {}

  Reader (const Reader &) = delete;
  Reader &operator= (const Reader &) = delete;

  void feed (const void *data, std::size_t size);

  enum class Status
  {
    NEED_MORE,
    MESSAGE,
    MALFORMED
  };
  /* On MESSAGE, *name is the name (a new string) and *payload the payload
   * (a new reference).  On MALFORMED, error says why; the stream is then
   * unusable. */
  Status next (char **name, GVariant **payload, GError **error);

  /* Bytes of a frame that has not come whole. */
  bool has_partial () const { return buffer_.size () > start_; }

private:
  Direction                 incoming_;
  std::vector<std::uint8_t> buffer_;
  std::size_t               start_ = 0;
  bool                      broken_ = false;
};

} // namespace vesk_wire

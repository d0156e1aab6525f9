/* The plug-in's end of the connection to the host.
 *
 * Calls to the host are synchronous: the plug-in sends a request and reads
 * until the reply comes.  Whatever else arrives meanwhile (the host's calls
 * of temporary procedures, its request to quit) waits in a queue, which the
 * main loop drains once the plug-in has enabled that. */
#include "vesk-private.h"
#include "veskwire.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {

struct Pending
{
  gchar    *name;
  GVariant *payload;
};

vesk_wire::Channel *channel = nullptr;
vesk_wire::Reader  *reader = nullptr;
std::deque<Pending> pending;
VeskHostHandler     handler = nullptr;
guint               idle_id = 0;
guint               watch_id = 0;
bool                dispatching = false;

void
free_pending (Pending &item)
{
  g_free (item.name);
  g_variant_unref (item.payload);
}

/* The next whole message already buffered; false when there is none yet. */
bool
next_buffered (gchar **name, GVariant **payload)
{
  g_autoptr (GError) error = nullptr;
  auto status = reader->next (name, payload, &error);
  if (status == vesk_wire::Reader::Status::MALFORMED)
    _vesk_host_fault ("a malformed message came from the host: %s", error->message);
  return status == vesk_wire::Reader::Status::MESSAGE;
}

/* For a message the host sent on its own: a reply never is one. */
void
check_unasked (const gchar *name)
{
  if (g_str_equal (name, "reply"))
    _vesk_host_fault ("the host sent a reply nobody asked for");
}

/* Moves every whole message already buffered into the queue. */
void
drain_buffered ()
{
  gchar    *name = nullptr;
  GVariant *payload = nullptr;
  while (next_buffered (&name, &payload))
    {
      check_unasked (name);
      pending.push_back ({ name, payload });
    }
}

/* Reads once from the host; the end of the stream is a fault. */
void
read_some (bool blocking)
{
  guint8      buffer[65536];
  std::size_t got = 0;
  g_autoptr (GError) error = nullptr;
  switch (channel->receive (buffer, sizeof buffer, &got, blocking, &error))
    {
    case vesk_wire::Channel::Status::DATA:
      reader->feed (buffer, got);
      return;
    case vesk_wire::Channel::Status::NOTHING:
      return;
    case vesk_wire::Channel::Status::END:
      _vesk_host_fault ("the host closed the connection");
    case vesk_wire::Channel::Status::FAILED:
      _vesk_host_fault ("reading from the host failed: %s", error->message);
    }
}

void
read_message (gchar **name, GVariant **payload)
{
  while (!next_buffered (name, payload))
    read_some (true);
}

void
run_pending ()
{
  if (dispatching || handler == nullptr)
    return;
  dispatching = true;
  while (!pending.empty ())
    {
      Pending next = pending.front ();
      pending.pop_front ();
      handler (next.name, next.payload);
      free_pending (next);
    }
  dispatching = false;
}

gboolean
on_idle (gpointer)
{
  idle_id = 0;
  run_pending ();
  return G_SOURCE_REMOVE;
}

void
schedule_pending ()
{
  if (handler != nullptr && !pending.empty () && !dispatching && idle_id == 0)
    idle_id = g_idle_add_full (G_PRIORITY_DEFAULT, on_idle, nullptr, nullptr);
}

gboolean
on_readable (gpointer)
{
  read_some (false);
  drain_buffered ();
  run_pending ();
  return G_SOURCE_CONTINUE;
}

} // namespace

void
_vesk_host_fault (const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  g_autofree gchar *message = g_strdup_vprintf (format, args);
  va_end (args);
  g_printerr ("%s: %s\n", g_get_prgname () != nullptr ? g_get_prgname () : "plug-in",
              message);
  /* The process state is whatever the plug-in was in the middle of; end it
   * at once rather than run its destructors. */
  fflush (stdout);
  _Exit (1);
}

void
_vesk_host_connect (vesk_wire::Native handle)
{
  /* Programs the plug-in starts have no business with the connection. */
  vesk_wire::handle_set_private (handle);
  channel = new vesk_wire::Channel (handle);
  reader = new vesk_wire::Reader (vesk_wire::Direction::TO_PLUG_IN);
}

gboolean
_vesk_host_connected (void)
{
  return channel != nullptr;
}

gboolean
_vesk_host_try_send (const gchar *name,
                     GVariant    *payload,
                     GError     **error)
{
  /* A message too large for a frame never reaches the wire: the host would
   * take it for garbage.  The caller hears of it instead. */
  g_autoptr (GBytes) frame = vesk_wire::encode (name, payload, error);
  if (frame == nullptr)
    return FALSE;
  /* The host is trusted to read: a blocking send is enough. */
  g_autoptr (GError) local = nullptr;
  if (!vesk_wire::send_frame (*channel, frame, &local))
    _vesk_host_fault ("writing to the host failed: %s", local->message);
  return TRUE;
}

void
_vesk_host_send (const gchar *name, GVariant *payload)
{
  g_autoptr (GError) error = nullptr;
  if (!_vesk_host_try_send (name, payload, &error))
    _vesk_host_fault ("%s", error->message);
}

gboolean
_vesk_host_ask (const gchar *name,
                GVariant    *payload)
{
  if (!_vesk_host_connected ())
    {
      g_variant_unref (g_variant_ref_sink (payload));
      return FALSE;
    }
  g_autoptr (GError) error = nullptr;
  g_autoptr (GVariant) reply = _vesk_host_try_call (name, payload, "b", &error);
  if (reply == nullptr)
    {
      g_warning ("%s", error->message);
      return FALSE;
    }
  return g_variant_get_boolean (reply);
}

GVariant *
_vesk_host_call (const gchar *name,
                 GVariant    *payload,
                 const gchar *reply_type)
{
  g_autoptr (GError) error = nullptr;
  GVariant *reply = _vesk_host_try_call (name, payload, reply_type, &error);
  if (reply == nullptr)
    _vesk_host_fault ("%s", error->message);
  return reply;
}

GVariant *
_vesk_host_try_call (const gchar *name,
                     GVariant    *payload,
                     const gchar *reply_type,
                     GError     **error)
{
  if (!_vesk_host_try_send (name, payload, error))
    return nullptr;
  for (;;)
    {
      gchar    *incoming = nullptr;
      GVariant *incoming_payload = nullptr;
      read_message (&incoming, &incoming_payload);
      if (!g_str_equal (incoming, "reply"))
        {
          pending.push_back ({ incoming, incoming_payload });
          continue;
        }
      g_free (incoming);
      g_autoptr (GVariant) wrapped = incoming_payload;
      GVariant *reply = g_variant_get_variant (wrapped);
      if (!g_variant_is_of_type (reply, G_VARIANT_TYPE (reply_type)))
        _vesk_host_fault ("the host answered \"%s\" with a %s instead of a %s",
                          name, g_variant_get_type_string (reply), reply_type);
      drain_buffered ();
      schedule_pending ();
      return reply;
    }
}

void
_vesk_host_wait (gchar **name, GVariant **payload)
{
  if (!pending.empty ())
    {
      *name = pending.front ().name;
      *payload = pending.front ().payload;
      pending.pop_front ();
      return;
    }
  read_message (name, payload);
  check_unasked (*name);
}

void
_vesk_host_dispatch_from_main_loop (VeskHostHandler new_handler)
{
  if (handler != nullptr)
    return;
  handler = new_handler;
  GSource *watch = channel->watch_new ();
  g_source_set_callback (watch, on_readable, nullptr, nullptr);
  watch_id = g_source_attach (watch, nullptr);
  g_source_unref (watch);
  drain_buffered ();
  schedule_pending ();
}

void
_vesk_host_disconnect (void)
{
  for (Pending &item : pending)
    free_pending (item);
  pending.clear ();
  if (watch_id != 0)
    g_source_remove (watch_id);
  if (idle_id != 0)
    g_source_remove (idle_id);
  watch_id = idle_id = 0;
  handler = nullptr;
  delete reader;
  reader = nullptr;
  delete channel;
  channel = nullptr;
}

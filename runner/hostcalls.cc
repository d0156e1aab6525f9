/* The host procedures and services the runner offers a plug-in: its
 * temporary procedures, the browser, help, progress and drawables.  One
 * handler per message of the wire table that a plug-in sends while it
 * runs; each handler replies once.  "procedures" and "result" belong to
 * the phases of the run instead. */
#include "session-private.h"

#include <gio/gio.h>

#include <cmath>
#include <cstring>

// Dispatches the messages of a running plug-in by name: serve() finds the handler in this table
// and calls it through its member pointer. A handler unpacks the payload, updates the session, the
// image or the event log, and sends a reply. Its return value says whether the run may go on, not
// whether the request succeeded: an unknown procedure or drawable is reported in the reply and the
// handler still returns true. Only serve_temp_add() can return false, and it then sends no reply.
// The temporary-procedure handlers share temporary_, temporary_sizes_ and temporary_bytes_, which
// must change together.
const Session::HostCall Session::HOST_CALLS[] = {
  { "temp-add", &Session::serve_temp_add },
  { "temp-remove", &Session::serve_temp_remove },
  { "persistent-ready", &Session::serve_persistent_ready },
  { "lookup", &Session::serve_lookup },
  { "call", &Session::serve_call },
  { "help", &Session::serve_help },
  { "progress-init", &Session::serve_progress_init },
  { "progress-update", &Session::serve_progress_update },
  { "progress-end", &Session::serve_progress_end },
  { "merge-shadow", &Session::serve_merge_shadow },
  { "update", &Session::serve_update },
  { "flush", &Session::serve_flush },
  { "idle", &Session::serve_idle },
};

/* One call of the plug-in; false when it is not one, or when the runner
 * refuses it (refusal_ then says why).  The reader has checked the
 * payload's type against the wire table already. */
bool
Session::serve (const gchar *name, GVariant *payload)
{
  // A name that matches no entry falls through to false with refusal_ untouched, which is how the
  // caller tells an unknown message from a refused one.
  for (const HostCall &call : HOST_CALLS)
    if (std::strcmp (call.name, name) == 0)
      {
        return (this->*call.serve) (payload);
      }
  return false;
}

namespace {

/* What the heap gives for a block of size bytes, with its own header. */
gsize
heap_block (gsize size)
{
  return ((size + 15) & ~gsize (15)) + 16;
}

/* The memory that the strings and arrays of a description take once
 * copied out of it: a string beyond the short ones that std::string holds
 * in itself takes a block of its own, an array's elements take up to
 * twice their size as the vector grows. */
gsize
copied_bytes (GVariant *value)
{
  if (g_variant_is_of_type (value, G_VARIANT_TYPE_STRING))
    {
      gsize length = 0;
      g_variant_get_string (value, &length);
      return length > 15 ? heap_block (length + 1) : 0;
    }
  if (!g_variant_is_container (value))
    return 0;
  gsize bytes = 0;
  if (g_variant_is_of_type (value, G_VARIANT_TYPE_ARRAY))
    {
      gsize element = g_variant_type_is_tuple (g_variant_type_element (
                        g_variant_get_type (value)))
                      ? sizeof (ArgumentInfo)
                      : sizeof (std::string);
      bytes += heap_block (2 * element * g_variant_n_children (value));
    }
  GVariantIter iter;
  g_variant_iter_init (&iter, value);
  while (GVariant *child = g_variant_iter_next_value (&iter))
    {
      bytes += copied_bytes (child);
      g_variant_unref (child);
    }
  return bytes;
}

/* What keeping a temporary procedure costs: its description copied, and a
 * node with the name in each of the two maps that hold it. */
gsize
held_bytes (GVariant *description, gsize name_length)
{
  constexpr gsize NODE = 4 * sizeof (void *) + sizeof (std::string);
  gsize           name = name_length > 15 ? heap_block (name_length + 1) : 0;
  return copied_bytes (description) + heap_block (NODE + sizeof (ProcInfo)) +
         heap_block (NODE + sizeof (gsize)) + 2 * name;
}

} // namespace

bool
Session::serve_temp_add (GVariant *payload)
{
  /* Each is kept for the run: a plug-in that installs without end would
   * take all the runner's memory.  What counts is the memory that keeping
   * it takes, not the size of its message: a million small ones take far
   * more than their messages. */
  const gchar *name;
  g_variant_get_child (payload, 0, "&s", &name);
  gsize size = held_bytes (payload, strlen (name));
  auto  old = temporary_sizes_.find (name);
  gsize kept = temporary_bytes_ - (old != temporary_sizes_.end () ? old->second : 0);
  if (kept + size > MAX_TEMPORARY_BYTES)
    {
      refusal_ = "it installed more temporary procedures than the runner keeps (" +
                 std::to_string (MAX_TEMPORARY_BYTES >> 20) + " MiB of descriptions)";
      return false;
    }
  ProcInfo info;
  g_autoptr (GError) error = nullptr;
  if (!proc_info_from_variant (payload, &info, &error))
    {
      refusal_ = std::string ("it installed a temporary procedure that it described "
                              "wrongly: ") +
                 error->message;
      return false;
    }
  temporary_bytes_ = kept + size;
  temporary_sizes_[name] = size;
  temporary_[name] = std::move (info);
  reply (g_variant_new_boolean (TRUE));
  return true;
}

bool
Session::serve_temp_remove (GVariant *payload)
{
  const gchar *name = g_variant_get_string (payload, nullptr);
  auto         old = temporary_sizes_.find (name);
  // Removing a name that was never installed changes nothing and is still answered with TRUE.
  if (old != temporary_sizes_.end ())
    {
      temporary_bytes_ -= old->second;
      temporary_sizes_.erase (old);
    }
  temporary_.erase (name);
  reply (g_variant_new_boolean (TRUE));
  return true;
}

bool
Session::serve_persistent_ready (GVariant *payload)
{
  const gchar *procedure = g_variant_get_string (payload, nullptr);
  // Without a procedure in the options nothing matches. A name that is not the one being run gets
  // FALSE and leaves persistent_ready_ alone.
  bool         ours = options_.procedure && *options_.procedure == procedure;
  if (ours)
    persistent_ready_ = true;
  reply (g_variant_new_boolean (ours));
  return true;
}

bool
Session::serve_lookup (GVariant *payload)
{
  const gchar *procedure = g_variant_get_string (payload, nullptr);
  GVariant    *description = nullptr;
  for (const std::string &browser : options_.browsers)
    if (browser == procedure)
      {
        ProcInfo info;
        info.name = browser;
        info.kind = 0;
        info.blurb = "Opens an address in the web browser";
        ArgumentInfo url;
        url.name = "url";
        url.nick = "URL";
        url.blurb = "The address to open";
        info.arguments.push_back (url);
        description = proc_info_to_variant (info);
        break;
      }
  reply (g_variant_new_maybe (G_VARIANT_TYPE (VESK_WIRE_PROC_TYPE), description));
  return true;
}

bool
Session::serve_call (GVariant *payload)
{
  const gchar *procedure;
  g_autoptr (GVariant) arguments = nullptr;
  // procedure is borrowed from payload, while "@a{sv}" hands over a reference to the dictionary
  // that g_autoptr releases.
  g_variant_get (payload, "(&s@a{sv})", &procedure, &arguments);
  bool known = false;
  for (const std::string &browser : options_.browsers)
    known = known || browser == procedure;
  // A failed call is an ordinary answer to the plug-in: it gets the calling error and the run
  // continues, with no event written.
  if (!known)
    {
      g_autofree gchar *message = g_strdup_printf ("procedure \"%s\" not found", procedure);
      reply (g_variant_new ("(ims)", STATUS_CALLING_ERROR, message));
      return true;
    }

  std::string  line = "call " + escape_value (procedure);
  const gchar *url = nullptr;
  bool         well_formed = true;
  GVariantIter iter;
  // Any key other than "url", or a "url" that is not a string, spoils the whole call. The loop
  // still runs to its end, so that each value is released.
  g_variant_iter_init (&iter, arguments);
  const gchar *key;
  GVariant    *value;
  while (g_variant_iter_next (&iter, "{&sv}", &key, &value))
    {
      if (g_str_equal (key, "url") && g_variant_is_of_type (value, G_VARIANT_TYPE_STRING))
        {
          url = g_variant_get_string (value, nullptr);
          line += " url=" + escape_value (url);
        }
      else
        well_formed = false;
      g_variant_unref (value);
    }
  if (!well_formed)
    {
      reply (g_variant_new ("(ims)", STATUS_CALLING_ERROR,
                            "the browser takes one string argument, \"url\""));
      return true;
    }

  // Written before the launch, so the event is there even if the browser cannot be started.
  events_.line (line);
  gint status = STATUS_SUCCESS;
  g_autoptr (GError) error = nullptr;
  // With open_urls off, or with no url given, nothing is launched and the call still reports
  // success.
  if (options_.open_urls && url != nullptr &&
      !g_app_info_launch_default_for_uri (url, nullptr, &error))
    status = 0;
  // "ms" turns a null message into an empty maybe, so only a failed launch carries a text.
  reply (g_variant_new ("(ims)", status, error != nullptr ? error->message : nullptr));
  return true;
}

bool
Session::serve_help (GVariant *payload)
{
  const gchar *domain, *help_id;
  g_variant_get (payload, "(m&sm&s)", &domain, &help_id);
  std::string line = "call vesk-help";
  // Both strings are optional; an absent one leaves its field out of the line instead of giving an
  // empty value.
  if (domain != nullptr)
    line += " help-domain=" + escape_value (domain);
  if (help_id != nullptr)
    line += " help-id=" + escape_value (help_id);
  events_.line (line);
  reply (g_variant_new_boolean (TRUE));
  return true;
}

bool
Session::serve_progress_init (GVariant *payload)
{
  events_.progress_init (g_variant_get_string (payload, nullptr));
  reply (g_variant_new_boolean (TRUE));
  return true;
}

bool
Session::serve_progress_update (GVariant *payload)
{
  /* The library clamps, but a plug-in may speak past it: anything below 0
   * (and NaN) asks for a pulse, anything above 1 is done. */
  double fraction = g_variant_get_double (payload);
  if (std::isnan (fraction) || fraction < 0.0)
    fraction = -1.0;
  else if (fraction > 1.0)
    fraction = 1.0;
  events_.progress_update (fraction);
  reply (g_variant_new_boolean (TRUE));
  return true;
}

bool
Session::serve_progress_end (GVariant *)
{
  events_.progress_end ();
  reply (g_variant_new_boolean (TRUE));
  return true;
}

bool
Session::serve_merge_shadow (GVariant *payload)
{
  gint     id;
  // "b" in g_variant_get() stores a gboolean, which is int-sized; a C++ bool here would be
  // overrun.
  gboolean undo;
  g_variant_get (payload, "(ib)", &id, &undo);
  Drawable *drawable = image_.find (id);
  // An unknown id stops before the dereference. The area comes from the host's selection, not from
  // the plug-in, and an empty one also gives FALSE.
  bool      merged = drawable != nullptr &&
                drawable->merge_shadow (image_.selected_area (*drawable), undo);
  reply (g_variant_new_boolean (merged));
  return true;
}

bool
Session::serve_update (GVariant *payload)
{
  gint id, x, y, width, height;
  g_variant_get (payload, "(iiiii)", &id, &x, &y, &width, &height);
  // The rectangle is logged as sent, without clipping; an unknown drawable gets no line and FALSE.
  bool known = image_.find (id) != nullptr;
  if (known)
    events_.line ("update drawable=" + std::to_string (id) + " x=" + std::to_string (x) +
                  " y=" + std::to_string (y) + " width=" + std::to_string (width) +
                  " height=" + std::to_string (height));
  reply (g_variant_new_boolean (known));
  return true;
}

bool
Session::serve_flush (GVariant *)
{
  events_.line ("flush");
  reply (g_variant_new_boolean (TRUE));
  return true;
}

bool
Session::serve_idle (GVariant *)
{
  awaiting_idle_ = false;
  reply (g_variant_new_boolean (TRUE));
  return true;
}

/*
 * Holds the output's tail and its closed flag, which the relay thread and its callers share under
 * one mutex. The thread runs relay(), which passes each chunk to keep() and calls mark_closed() at
 * the pipe's end, waking wait_closed().
 */
#include "plugoutput.h"

#include "events.h"

PlugInOutput::PlugInOutput ()
{
  g_mutex_init (&mutex_);
  g_cond_init (&closed_cond_);
}

gpointer
PlugInOutput::relay_thread (gpointer data)
{
  static_cast<PlugInOutput *> (data)->relay ();
  return nullptr;
}

void
PlugInOutput::keep (const char *data, std::size_t size)
{
  g_mutex_lock (&mutex_);
  if (size >= PLUG_IN_OUTPUT_KEPT)
    {
      // A chunk of exactly 2048 bytes cuts nothing if the tail was empty; one of 3000 loses its
      // first 952.
      cut_ = cut_ || size > PLUG_IN_OUTPUT_KEPT || !tail_.empty ();
      tail_.assign (data + size - PLUG_IN_OUTPUT_KEPT, PLUG_IN_OUTPUT_KEPT);
    }
  else
    {
      tail_.append (data, size);
      if (tail_.size () > PLUG_IN_OUTPUT_KEPT)
        {
          // 2000 bytes kept and 100 new ones: the oldest 52 go.
          tail_.erase (0, tail_.size () - PLUG_IN_OUTPUT_KEPT);
          cut_ = true;
        }
    }
  g_mutex_unlock (&mutex_);
}

void
PlugInOutput::mark_closed ()
{
  g_mutex_lock (&mutex_);
  closed_ = true;
  g_cond_broadcast (&closed_cond_);
  g_mutex_unlock (&mutex_);
}

void
PlugInOutput::wait_closed (gint64 deadline)
{
  if (thread_ == nullptr)
    return;
  g_mutex_lock (&mutex_);
  // Loops because a wait can wake without the flag being set.
  while (!closed_)
    if (!g_cond_wait_until (&closed_cond_, &mutex_, deadline))
      break;
  g_mutex_unlock (&mutex_);
}

std::string
PlugInOutput::quoted_tail ()
{
  g_mutex_lock (&mutex_);
  std::string text = tail_;
  bool        cut = cut_;
  g_mutex_unlock (&mutex_);

  while (!text.empty () && g_ascii_isspace (text.back ()))
    text.pop_back ();
  return (cut ? "..." : "") + escape_value (text);
}

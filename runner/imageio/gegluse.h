/* GEGL, started on first use by the readers and savers that need it, and
 * the warnings its loaders and savers give instead of errors. */
#pragma once

#include <glib.h>

#include <string>

void images_use_gegl ();

/* While one lives, warnings and criticals of every log domain are kept
 * here instead of printed: a GEGL loader or saver that fails says so only
 * in a warning ("Error writing to file: No space left on device"). */
class GeglWarnings
{
public:
  GeglWarnings ();
  ~GeglWarnings ();
  GeglWarnings (const GeglWarnings &) = delete;
  GeglWarnings &operator= (const GeglWarnings &) = delete;

  bool any () const { return count_ > 0; }

  /* The first warning's message. */
  const std::string &first () const { return first_; }

private:
  static void on_log (const gchar *domain, GLogLevelFlags level, const gchar *message,
                      gpointer data);

  GLogFunc    previous_;
  std::string first_;
  int         count_ = 0;
};

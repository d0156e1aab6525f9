#include "gegluse.h"

#include "imageio.h"

#include <gegl.h>

namespace {

bool gegl_started = false;

} // namespace

void
images_use_gegl ()
{
  if (gegl_started)
    return;
  /* One file at a time needs no pool of workers; without them no thread
   * of GEGL's outlives a load or save (LeakSanitizer's scan of the
   * threads' storage at exit trips over those of GEGL's modules). */
  int    argc = 2;
  char   program[] = "vesk-plug-in-runner", threads[] = "--gegl-threads=1";
  char  *args[] = { program, threads, nullptr };
  char **argv = args;
  gegl_init (&argc, &argv);
  gegl_started = true;
}

void
images_end_gegl ()
{
  if (gegl_started)
    gegl_exit ();
  gegl_started = false;
}

GeglWarnings::GeglWarnings ()
{
  previous_ = g_log_set_default_handler (on_log, this);
}

GeglWarnings::~GeglWarnings ()
{
  g_log_set_default_handler (previous_, nullptr);
}

void
GeglWarnings::on_log (const gchar *domain, GLogLevelFlags level, const gchar *message,
                      gpointer data)
{
  auto *self = static_cast<GeglWarnings *> (data);
  if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) == 0)
    {
      g_log_default_handler (domain, level, message, nullptr);
      return;
    }
  if (self->count_++ == 0)
    self->first_ = message != nullptr ? message : "";
}

/* The host's progress display.  Each call answers FALSE when there is no
 * host to show it. */
#include "vesk-private.h"

#include <cmath>

gboolean
vesk_progress_init (const gchar *message)
{
  g_return_val_if_fail (message == NULL || g_utf8_validate (message, -1, NULL), FALSE);

  return _vesk_host_ask ("progress-init", g_variant_new_string (message != nullptr ? message : ""));
}

gboolean
vesk_progress_update (gdouble fraction)
{
  g_return_val_if_fail (!std::isnan (fraction), FALSE);

  /* Anything below 0 asks for a pulse; above 1 is done. */
  if (fraction < 0.0)
    fraction = -1.0;
  else if (fraction > 1.0)
    fraction = 1.0;
  return _vesk_host_ask ("progress-update", g_variant_new_double (fraction));
}

gboolean
vesk_progress_end (void)
{
  return _vesk_host_ask ("progress-end", g_variant_new ("()"));
}

/* The widget's headers are C: a plug-in or a C caller can include them. */
#include "veskcriticaldialog.h"
#include "veskopenurl.h"

GType vesk_widgets_headers_type (void);

GType
vesk_widgets_headers_type (void)
{
  return vesk_critical_dialog_get_type ();
}

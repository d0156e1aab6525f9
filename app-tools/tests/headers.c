/* The tool's headers are C: a plug-in or a C caller can include them. */
#include "veskcriticaldialog.h"
#include "veskopenurl.h"
#include "veskreleaseinfo.h"
#include "veskversion.h"

GType vesk_headers_type (void);

GType
vesk_headers_type (void)
{
  return vesk_critical_dialog_get_type ();
}

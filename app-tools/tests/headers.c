/* The tool's headers are C: a C caller can include them. */
#include "veskboundedread.h"
#include "veskconsole.h"
#include "veskreleaseinfo.h"
#include "vesktrace.h"
#include "veskversion.h"

gboolean vesk_headers_console (void);

gboolean
vesk_headers_console (void)
{
  return _vesk_console_reopens_streams ();
}

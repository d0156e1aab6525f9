/* Message translation for the help plug-in's modules.
 *
 * The texts live in the standard plug-ins' catalogue, whatever text domain
 * the process has chosen, so every lookup names that domain. */
#ifndef __HELP_INTL_H__
#define __HELP_INTL_H__

#include "config.h"

#include <glib/gi18n-lib.h>

#undef _
#undef N_
#define _(String)  g_dgettext (GETTEXT_PACKAGE_STD_PLUG_INS, (String))
#define N_(String) (String)

#endif /* __HELP_INTL_H__ */

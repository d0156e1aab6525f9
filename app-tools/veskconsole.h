/* Borrowing the console of the program that started the tool. */
#ifndef __VESK_CONSOLE_H__
#define __VESK_CONSOLE_H__

#include <glib.h>

G_BEGIN_DECLS

/* On Windows, where the tool owns no console, attaches to the console of
 * the parent process, if it has one, so that the usage line reaches it.
 * Elsewhere the standard streams already lead where they should, and
 * nothing is done. */
void vesk_console_attach (void);

/* Whether the streams of a borrowed console are reopened on it: not when
 * TERM or SHELL is set (even to an empty text), because a terminal that
 * sets either gives the program working streams of its own. */
gboolean _vesk_console_reopens_streams (void);

G_END_DECLS

#endif /* __VESK_CONSOLE_H__ */

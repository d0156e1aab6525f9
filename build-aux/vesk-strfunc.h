/* Force-included into every C++ unit of the tree.
 *
 * Under g++, GLib's G_STRFUNC is __PRETTY_FUNCTION__, so a failed
 * g_return_if_fail () in C++ prints the whole signature
 * ("GtkWidget* vesk_critical_dialog_new(const gchar*, ...): assertion ...").
 * GLib's own C code names just the function, and so must ours: the
 * precondition warnings of a C++ function read exactly like those of a
 * C one.
 *
 * glib.h comes first, so that its definition is the one replaced and a
 * later include of it (guarded) cannot bring the long form back. */

#ifndef VESK_STRFUNC_H
#define VESK_STRFUNC_H

#ifdef __cplusplus
#include <glib.h>

#undef G_STRFUNC
#define G_STRFUNC ((const char *) (__func__))
#endif

#endif /* VESK_STRFUNC_H */

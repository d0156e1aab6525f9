/* One entry of a locale's help index. */
#ifndef __VESK_HELP_ITEM_H__
#define __VESK_HELP_ITEM_H__

#include <glib.h>

G_BEGIN_DECLS

typedef struct _VeskHelpItem VeskHelpItem;

struct _VeskHelpItem
{
  gchar *ref;    /* page, relative to the locale's directory */
  gchar *title;  /* (nullable) */
  gchar *sort;   /* (nullable) */
  gchar *parent; /* (nullable) */
};

/* A new item holding copies of the strings; NULL ones stay NULL.  The
 * record and its strings are one allocation: free it with
 * vesk_help_item_free() only, never its fields one by one. */
VeskHelpItem *vesk_help_item_new (const gchar *ref,
                                  const gchar *title,
                                  const gchar *sort,
                                  const gchar *parent);
void          vesk_help_item_free (VeskHelpItem *item);

G_END_DECLS

#endif /* __VESK_HELP_ITEM_H__ */

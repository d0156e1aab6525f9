/* Tables of test cases registered with GLib's test framework. */
#ifndef __VESK_TEST_CASES_H__
#define __VESK_TEST_CASES_H__

#include <glib.h>

/* Registers func for each row of a table of cases, as PREFIX/NAME, NAME
 * being the row's field that name points to (by default its path). */
template <typename Case, gsize N>
static inline void
vesk_test_add_cases (const gchar *prefix,
                     const Case (&cases)[N],
                     GTestDataFunc      func,
                     const gchar *const Case::*name = &Case::path)
{
  for (gsize i = 0; i < N; i++)
    {
      g_autofree gchar *path = g_strdup_printf ("%s/%s", prefix, cases[i].*name);

      g_test_add_data_func (path, &cases[i], func);
    }
}

#endif /* __VESK_TEST_CASES_H__ */

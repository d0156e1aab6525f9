/* Helpers of the vesktool unit tests. */
#ifndef VESKTOOL_TESTUTIL_H
#define VESKTOOL_TESTUTIL_H

#include <glib.h>

#include <string>

/* g_assert_cmpstr() for a std::string result: the string is kept alive
 * for the comparison. */
#define assert_cmpstring(result, expected)                             \
  G_STMT_START                                                         \
  {                                                                    \
    const std::string assert_cmpstring_value = (result);               \
    g_assert_cmpstr (assert_cmpstring_value.c_str (), ==, (expected)); \
  }                                                                    \
  G_STMT_END

#endif /* VESKTOOL_TESTUTIL_H */

/* Tests of the console decision that every platform shares: a borrowed
 * console's streams are reopened only when neither TERM nor SHELL is set. */
#include "config.h"

#include "veskconsole.h"

#include "vesk-test-cases.h"

typedef struct
{
  const gchar *path;
  const gchar *term; /* NULL: unset */
  const gchar *shell;
  gboolean     reopens;
} ConsoleCase;

static const ConsoleCase console_cases[] = {
  { "neither", NULL, NULL, TRUE },
  { "term", "xterm-256color", NULL, FALSE },
  { "shell", NULL, "/usr/bin/bash", FALSE },
  { "both", "cygwin", "/bin/sh", FALSE },
#ifndef G_OS_WIN32
  /* Set, even to nothing, is set.  (Windows answers an empty variable
   * like a missing one, with length 0, and only the last error, which
   * Wine does not always reset, tells them apart.) */
  { "empty-term", "", NULL, FALSE },
  { "empty-shell", NULL, "", FALSE },
#endif
};

static void
set_or_unset (const gchar *name,
              const gchar *value)
{
  if (value != NULL)
    g_setenv (name, value, TRUE);
  else
    g_unsetenv (name);
}

static void
test_reopens (gconstpointer data)
{
  const ConsoleCase *c = (const ConsoleCase *) data;

  set_or_unset ("TERM", c->term);
  set_or_unset ("SHELL", c->shell);
  g_assert_cmpint (_vesk_console_reopens_streams (), ==, c->reopens);
}

int
main (int    argc,
      char **argv)
{
  g_test_init (&argc, &argv, nullptr);

  vesk_test_add_cases ("/app-tools/console/reopens", console_cases, test_reopens);

  return g_test_run ();
}

/* Tests of the web page opener: the Windows shell's result table, and the
 * failure of the GIO opener. */
#include "config.h"

#include <locale.h>

#include <gio/gio.h>
#include <string.h>

#include <glib/gstdio.h>

#include "veskopenurl.h"

// Checks the web page opener at two levels. The shell result cases are rows of one static table,
// each registered as its own test, which compare both the bare message and the GError built from
// it. The GIO failure needs a process that starts with an altered environment, so that test
// prepares the variables and then runs itself again as a subprocess. The last test covers a NULL
// address.
typedef struct
{
  gintptr      result;
  const gchar *message; /* NULL: success */
} ShellCase;

// The edge lies between 32, the last failure, and 33, the first success. Codes without a text of
// their own, such as 1, 4 and 25, give the unknown error, and the two negative rows make sure a
// value below zero is not taken for success.
static const ShellCase shell_cases[] = {
  { 0, "The operating system is out of memory or resources." },
  { 1, "Unknown Microsoft Windows error." },
  { 2, "The specified file was not found." },
  { 3, "The specified path was not found." },
  { 4, "Unknown Microsoft Windows error." },
  { 5, "The operating system denied access to the specified file." },
  { 8, "There was not enough memory to complete the operation." },
  { 11, "The .exe file is invalid (non-Microsoft Win32 .exe or error in .exe image)." },
  { 25, "Unknown Microsoft Windows error." },
  { 26, "A sharing violation occurred." },
  { 27, "The file name association is incomplete or invalid." },
  { 28, "The DDE transaction timed out." },
  { 29, "The DDE transaction failed." },
  { 30, "DDE transaction busy" },
  { 31, "There is no application associated with the given file name extension." },
  { 32, "The specified DLL was not found." },
  { 33, NULL },
  { 42, NULL },
  { -1, "Unknown Microsoft Windows error." },
  { G_MININT32, "Unknown Microsoft Windows error." },
};

static void
test_shell_result (gconstpointer data)
{
  const ShellCase *c = (const ShellCase *) data;
  const gchar     *url = "https://example.org/a?b=c";
  g_autoptr (GError) error = NULL;

  g_assert_cmpstr (_vesk_open_url_shell_message (c->result), ==, c->message);

  gboolean ok = _vesk_open_url_shell_result (url, c->result, &error);

  if (c->message == NULL)
    {
      g_assert_true (ok);
      g_assert_no_error (error);
      // A success row has no message, so it must leave before the NULL would reach the %s below.
      return;
    }

  g_autofree gchar *expected = g_strdup_printf ("Failed to open '%s': %s", url, c->message);

  g_assert_false (ok);
  g_assert_nonnull (error);
  g_assert_error (error, VESK_OPEN_URL_ERROR, 0);
  g_assert_cmpstr (error->message, ==, expected);

  /* Without an error location the failure is dropped. */
  g_assert_false (_vesk_open_url_shell_result (url, c->result, NULL));
}

static void
test_gio_failure (void)
{
  // True only in the child started further down, which runs this same function and takes this
  // branch.
  if (g_test_subprocess ())
    {
      const gchar *url = "vesk-no-handler://nowhere/page";
      g_autoptr (GError) error = NULL;

      g_assert_false (vesk_open_url (url, &error));
      g_assert_nonnull (error);
      g_assert_true (g_str_has_prefix (error->message,
                                       "Failed to open 'vesk-no-handler://nowhere/page': "));
      // Strictly longer than the prefix, so a reason must follow the colon.
      g_assert_cmpuint (strlen (error->message), >,
                        strlen ("Failed to open 'vesk-no-handler://nowhere/page': "));
      g_assert_false (vesk_open_url (url, NULL));
      return;
    }

  /* No desktop file anywhere handles the scheme. */
  g_autofree gchar *dir = g_dir_make_tmp ("vesk-open-url-XXXXXX", NULL);
  g_setenv ("XDG_DATA_HOME", dir, TRUE);
  g_setenv ("XDG_DATA_DIRS", dir, TRUE);
  g_setenv ("XDG_CONFIG_HOME", dir, TRUE);
  g_setenv ("XDG_CONFIG_DIRS", dir, TRUE);
  g_setenv ("GIO_USE_VFS", "local", TRUE);

  // The child inherits the variables set above; 0 means no time limit.
  g_test_trap_subprocess ("/widgets/open-url/gio/no-handler", 0,
                          G_TEST_SUBPROCESS_INHERIT_STDERR);
  g_test_trap_assert_passed ();
  g_rmdir (dir);
}

static void
test_null_url (void)
{
  /* The opener warns in the dialog's domain. */
  g_test_expect_message ("Vesk-Widgets", G_LOG_LEVEL_CRITICAL, "vesk_open_url: assertion 'url != NULL' failed");
  g_assert_false (vesk_open_url (NULL, NULL));
  g_test_assert_expected_messages ();
}

int
main (int    argc,
      char **argv)
{
  // Must precede the first translation: the expected texts are the untranslated English ones,
  // whatever locale the tester uses.
  g_setenv ("LANGUAGE", "C", TRUE);
  setlocale (LC_ALL, "");
  g_test_init (&argc, &argv, nullptr);

  // By reference, because the address of the row is kept until g_test_run(); a loop copy would be
  // gone by then.
  for (const ShellCase &c : shell_cases)
    {
      g_autofree gchar *path = g_strdup_printf ("/widgets/open-url/shell-result/%" G_GINTPTR_FORMAT, c.result);
      g_test_add_data_func (path, &c, test_shell_result);
    }
  g_test_add_func ("/widgets/open-url/gio/no-handler", test_gio_failure);
  g_test_add_func ("/widgets/open-url/null-url", test_null_url);

  return g_test_run ();
}

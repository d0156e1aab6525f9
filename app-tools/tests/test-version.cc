/* Tests of the version and build report.  Each report runs in a child
 * process of its own: the release information is cached per process. */
#include "config.h"

#include <locale.h>
#include <string.h>

#include <glib/gstdio.h>
#include <glib/gi18n-lib.h>

#include <babl/babl.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gexiv2/gexiv2.h>
#include <gtk/gtk.h>
#include <pango/pango.h>

// Inside a C++ file this opens an extern "C" block, so what gegl.h declares gets C linkage;
// G_END_DECLS closes it before the next include.
G_BEGIN_DECLS
#include <gegl.h>
G_END_DECLS

#include "veskversion.h"

#include "vesk-test-cases.h"

typedef struct
{
  const gchar *path;
  // Major times 10000, plus minor times 100, plus micro: 14412 splits into 1, 44 and 12.
  gint         packed;
  const gchar *expected;
} PackedCase;

// Parts are printed without leading zeros, so 10600 gives "1.6.0" and not "1.06.00"; zero still
// gives all three parts.
static const PackedCase packed_cases[] = {
  { "micro-two-digits", 14412, "1.44.12" },
  { "minor-one-digit", 10600, "1.6.0" },
  { "zero", 0, "0.0.0" },
  { "fontconfig-style", 21401, "2.14.1" },
};

static void
test_packed (gconstpointer data)
{
  const PackedCase *c = (const PackedCase *) data;
  g_autofree gchar *text = _vesk_version_format_packed (c->packed);

  g_assert_cmpstr (text, ==, c->expected);
}

/* In the child: the catalogues of the build tree, in the language of
 * LANGUAGE. */
static void
child_setup_i18n (void)
{
  g_autofree gchar *localedir = g_build_filename (g_getenv ("MESON_BUILD_ROOT"), "po", nullptr);

  // Takes the locale from the environment. Gettext ignores LANGUAGE while the message locale is
  // plain "C", so the German cases need another locale set there.
  setlocale (LC_ALL, "");
  bindtextdomain (GETTEXT_PACKAGE, localedir);
  // Messages come back as UTF-8 whatever the character set of the locale, which is what the
  // comparisons expect.
  bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");
}

static gchar *
compiler_description (void)
{
  g_autofree gchar *out = NULL;
#ifdef G_OS_WIN32
  /* A cross compiler does not run under Windows: the build saved what it
   * says. */
  g_assert_true (g_file_get_contents (g_getenv ("VESK_TEST_COMPILER_VERSION"), &out, NULL, NULL));
  // Trailing breaks are dropped and exactly one is put back, so that check_report() can count on a
  // single empty string after the last line.
  g_strchomp (out);
  return g_strconcat (out, "\n", nullptr);
#else
  // The compiler sees just these two variables and PATH, so it describes itself in English even in
  // a child whose LANGUAGE is "de".
  const gchar *envp[] = { "LC_ALL=C", "LANGUAGE=", NULL };
  g_autoptr (GError) error = NULL;
  g_autofree gchar *path = g_strdup (g_getenv ("PATH"));
  // g_environ_setenv() takes over the list it is given and may reallocate it, hence the
  // g_strdupv() copy of the array on the stack.
  g_auto (GStrv) env = g_environ_setenv (g_strdupv ((gchar **) envp), "PATH", path, TRUE);
  GStrvBuilder *builder = g_strv_builder_new ();

  /* The build's compiler command, one word a line: the report must carry
   * that compiler's own description. */
  g_auto (GStrv) command = g_strsplit (g_getenv ("VESK_TEST_COMPILER"), "\n", -1);

  // The builder copies the words, so command and argv are freed independently of each other.
  g_strv_builder_addv (builder, (const char **) command);
  g_strv_builder_add (builder, "--version");
  g_auto (GStrv) argv = g_strv_builder_end (builder);
  g_strv_builder_unref (builder);

  g_spawn_sync (NULL, argv, env, G_SPAWN_SEARCH_PATH, NULL, NULL, &out, NULL, NULL, &error);
  g_assert_no_error (error);
  g_strchomp (out);
  return g_strconcat (out, "\n", nullptr);
#endif
}

typedef struct
{
  const gchar *path;
  gboolean     localized;
  const gchar *language;
  const gchar *release_file; /* contents of vesk-release, or NULL */
  // The revision expected in the "Build:" line; 0 where the file is absent or its value is no
  // integer.
  gint         revision;
} ReportCase;

static const ReportCase report_cases[] = {
  { "plain/no-release-file", FALSE, "C", NULL, 0 },
  { "plain/release-file", FALSE, "C", "[package]\nrevision=7\ncheck-update=false\n", 7 },
  { "plain/german-stays-english", FALSE, "de", "[package]\nrevision=3\n", 3 },
  { "localized/german", TRUE, "de", NULL, 0 },
  { "localized/english", TRUE, "C", "[package]\nrevision=oops\n", 0 },
};

static void
check_report (const ReportCase *c)
{
  // German is expected only when both hold: a report that is not localized stays English even
  // under LANGUAGE "de".
  const gboolean    german = c->localized && g_str_equal (c->language, "de");
  g_autofree gchar *report = vesk_version_report (TRUE, c->localized);
  g_auto (GStrv) lines = g_strsplit (report, "\n", -1);
  g_autofree gchar *compiler = compiler_description ();
#ifdef G_OS_WIN32
  g_autofree gchar *build = g_strdup_printf ("Build: org.vesk.Vesk.Windows rev %d for windows",
                                             c->revision);
#else
  g_autofree gchar *build = g_strdup_printf ("Build: org.vesk.Vesk.Linux rev %d for linux",
                                             c->revision);
#endif
  // Index of the next line to check. Each check moves it on by one, so the order of the checks is
  // the order of the report.
  guint i = 0;

  g_assert_cmpstr (lines[i++], ==, german ? "Quillmere Version 3.2.0-RC3" : "Quillmere version 3.2.0-RC3");
  g_assert_cmpstr (lines[i++], ==, "git-describe: VESK_3_2_0_RC3");
  g_assert_cmpstr (lines[i++], ==, build);
  g_assert_cmpstr (lines[i++], ==, "# C compiler #");

  g_auto (GStrv) compiler_lines = g_strsplit (compiler, "\n", -1);
  // Looking one entry ahead leaves out the empty string after the final break: "a\nb\n" splits
  // into "a", "b", "" and the loop stops after "b".
  for (guint k = 0; compiler_lines[k + 1] != NULL; k++)
    g_assert_cmpstr (lines[i++], ==, compiler_lines[k]);
  g_assert_cmpstr (lines[i++], ==, "");
  g_assert_cmpstr (lines[i++], ==, "# Libraries #");

  /* The compiled-against versions are those of the headers we build with. */
  const struct
  {
    const gchar *name;
    // Allocated for each entry and freed at the end of its turn in the loop below.
    gchar       *compiled;
  } libraries[] = {
    { "babl", g_strdup_printf ("%d.%d.%d", BABL_MAJOR_VERSION, BABL_MINOR_VERSION,
                               BABL_MICRO_VERSION) },
    { "GEGL", g_strdup_printf ("%d.%d.%d", GEGL_MAJOR_VERSION, GEGL_MINOR_VERSION,
                               GEGL_MICRO_VERSION) },
    { "GLib", g_strdup_printf ("%d.%d.%d", GLIB_MAJOR_VERSION, GLIB_MINOR_VERSION,
                               GLIB_MICRO_VERSION) },
    { "GdkPixbuf", g_strdup (GDK_PIXBUF_VERSION) },
    { "GTK+", g_strdup_printf ("%d.%d.%d", GTK_MAJOR_VERSION, GTK_MINOR_VERSION,
                               GTK_MICRO_VERSION) },
    { "Pango", g_strdup (PANGO_VERSION_STRING) },
    { "Fontconfig", g_strdup_printf ("%d.%d.%d", FC_MAJOR, FC_MINOR, FC_REVISION) },
    { "Cairo", g_strdup (CAIRO_VERSION_STRING) },
    { "gexiv2", g_strdup_printf ("%d.%d.%d", GEXIV2_MAJOR_VERSION, GEXIV2_MINOR_VERSION,
                                 GEXIV2_MICRO_VERSION) },
  };

  // The table's order matters, as each entry is matched against the next line of the report.
  for (const auto &library : libraries)
    {
      const gchar      *line = lines[i++];
      // Names and versions go into a regular expression, where the "+" of "GTK+" and the dots
      // would otherwise act as operators.
      g_autofree gchar *name = g_regex_escape_string (library.name, -1);
      g_autofree gchar *compiled = g_regex_escape_string (library.compiled, -1);
      // The version in use may differ from the headers', so only its three-number form is checked;
      // the compiled-against version must match exactly.
      g_autofree gchar *pattern =
        g_strdup_printf (german ? "^verwendet %s Version [0-9]+\\.[0-9]+\\.[0-9]+ "
                                  "\\(kompiliert gegen Version %s\\)$"
                                : "^using %s version [0-9]+\\.[0-9]+\\.[0-9]+ "
                                  "\\(compiled against version %s\\)$",
                         name, compiled);

      // A report that is too short ends in NULL here, which stops the test before the index runs
      // past the array.
      g_assert_nonnull (line);
      if (!g_regex_match_simple (pattern, line, G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
        g_error ("line '%s' does not match '%s'", line, pattern);
      g_free (library.compiled);
    }

  // For exiv2 the line has no compiled-against part.
  g_assert_true (g_regex_match_simple (german ? "^verwendet exiv2 Version [0-9]+\\.[0-9]+\\.[0-9]+$"
                                              : "^using exiv2 version [0-9]+\\.[0-9]+\\.[0-9]+$",
                                       lines[i++], G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT));

  /* The exiv2 line ends the report unless a Flatpak section follows. */
  g_assert_cmpstr (lines[i], ==, "");
  if (!g_file_test ("/.flatpak-info", G_FILE_TEST_EXISTS))
    g_assert_null (lines[i + 1]);
}

static void
test_report (gconstpointer data)
{
  const ReportCase *c = (const ReportCase *) data;

  // The test function runs twice: the parent prepares the environment and starts this program
  // again for the same case, and that child takes this branch.
  if (g_test_subprocess ())
    {
      child_setup_i18n ();
      check_report (c);
      return;
    }

  g_autofree gchar *dir = g_dir_make_tmp ("vesk-version-XXXXXX", NULL);
  g_autofree gchar *file = g_build_filename (dir, "vesk-release", nullptr);
  // Must be the path under which main() registers the case, since the child is picked by it.
  g_autofree gchar *child = g_strconcat ("/app-tools/version/report/", c->path, nullptr);

  if (c->release_file != NULL)
    g_assert_true (g_file_set_contents (file, c->release_file, -1, NULL));
  // Both variables have to be set before the child starts, because it inherits them.
  g_setenv ("VESK_DATA_DIR", dir, TRUE);
  g_setenv ("LANGUAGE", c->language, TRUE);

  g_test_trap_subprocess (child, 0, G_TEST_SUBPROCESS_INHERIT_STDERR);
  g_test_trap_assert_passed ();

  // The directory must be empty before g_rmdir() can remove it. Without a release file this call
  // just fails, and its result is ignored.
  g_remove (file);
  g_rmdir (dir);
}

typedef struct
{
  const gchar *path;
  gboolean     localized;
  const gchar *language;
  const gchar *expected;
} ShortCase;

// Only localized together with "de" changes the text, and then just by the capital in "Version".
static const ShortCase short_cases[] = {
  { "english", FALSE, "C", "Quillmere version 3.2.0-RC3\n" },
  { "english-localized", TRUE, "C", "Quillmere version 3.2.0-RC3\n" },
  { "german-plain", FALSE, "de", "Quillmere version 3.2.0-RC3\n" },
  { "german-localized", TRUE, "de", "Quillmere Version 3.2.0-RC3\n" },
};

static void
test_short (gconstpointer data)
{
  const ShortCase *c = (const ShortCase *) data;

  if (g_test_subprocess ())
    {
      child_setup_i18n ();
      g_autofree gchar *report = vesk_version_report (FALSE, c->localized);

      g_assert_cmpstr (report, ==, c->expected);
      return;
    }

  g_autofree gchar *child = g_strconcat ("/app-tools/version/short/", c->path, nullptr);

  // No VESK_DATA_DIR is set up here, as the short report is compared without any revision.
  g_setenv ("LANGUAGE", c->language, TRUE);
  g_test_trap_subprocess (child, 0, G_TEST_SUBPROCESS_INHERIT_STDERR);
  g_test_trap_assert_passed ();
}

int
main (int    argc,
      char **argv)
{
  // Must come first: it parses the arguments that tell a child which case to run, and
  // g_test_subprocess() relies on that.
  g_test_init (&argc, &argv, nullptr);

  // Checked before any case is added, since compiler_description() splits this value into the
  // command to run. Children inherit the variable and pass the same check.
  if (g_getenv ("VESK_TEST_COMPILER") == NULL)
    {
      g_printerr ("%s: VESK_TEST_COMPILER must name the build's compiler\n", argv[0]);
      return 2;
    }

  vesk_test_add_cases ("/app-tools/version/packed", packed_cases, test_packed);
  vesk_test_add_cases ("/app-tools/version/short", short_cases, test_short);
  vesk_test_add_cases ("/app-tools/version/report", report_cases, test_report);

  return g_test_run ();
}

/* The version and build report that opens every bug report. */
#include "config.h"

#include <glib/gi18n-lib.h>

#include <babl/babl.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gexiv2/gexiv2.h>
#include <gtk/gtk.h>
#include <pango/pango.h>

/* gegl-version.h declares its function without C linkage for C++. */
G_BEGIN_DECLS
#include <gegl.h>
G_END_DECLS

#include "vesk-build-config.h"
#include "veskreleaseinfo.h"
#include "veskversion.h"

static gchar *
format_triple (gint major,
               gint minor,
               gint micro)
{
  return g_strdup_printf ("%d.%d.%d", major, minor, micro);
}

// PACKED keeps two decimal digits each for the minor and the micro number, and the rest is the
// major one: 15014 gives 15014 / 10000 = 1, 150 % 100 = 50 and 15014 % 100 = 14, so "1.50.14".
gchar *
_vesk_version_format_packed (gint packed)
{
  return format_triple (packed / 10000, (packed / 100) % 100, packed % 100);
}

/* Like _vesk_version_format_packed, for the libraries (Fontconfig, gexiv2)
 * whose packed VERSION is asked for once per component. */
static gchar *
format_packed_each (gint (*version) (void))
{
  // Each component comes from a call of its own, so VERSION must return the same number every
  // time. A result of 21301 gives "2.13.1".
  return format_triple (version () / 10000, (version () / 100) % 100, version () % 100);
}

/* The library lines, in report order; the text ends with a line break. */
static gchar *
library_versions (gboolean localized)
{
  // One line of the report. NAME is a literal, while RUNNING and COMPILED are heap strings that
  // the loop below frees.
  struct Library
  {
    const gchar *name;
    // The version of the library loaded now, which can differ from the one in the headers that the
    // build used.
    gchar       *running;
    gchar       *compiled;
  };

  gint babl_major, babl_minor, babl_micro;
  gint gegl_major, gegl_minor, gegl_micro;

  // babl and GEGL return their versions through pointers, so they are asked before the table that
  // uses the numbers is initialised.
  babl_get_version (&babl_major, &babl_minor, &babl_micro);
  gegl_get_version (&gegl_major, &gegl_minor, &gegl_micro);

  // Every version string in here must come from g_malloc, because the loop frees them all alike;
  // that is why the constant Cairo strings are duplicated.
  const Library libraries[] = {
    { "babl",
      format_triple (babl_major, babl_minor, babl_micro),
      format_triple (BABL_MAJOR_VERSION, BABL_MINOR_VERSION, BABL_MICRO_VERSION) },
    { "GEGL",
      format_triple (gegl_major, gegl_minor, gegl_micro),
      format_triple (GEGL_MAJOR_VERSION, GEGL_MINOR_VERSION, GEGL_MICRO_VERSION) },
    { "GLib",
      format_triple ((gint) glib_major_version, (gint) glib_minor_version,
                     (gint) glib_micro_version),
      format_triple (GLIB_MAJOR_VERSION, GLIB_MINOR_VERSION, GLIB_MICRO_VERSION) },
    { "GdkPixbuf",
      format_triple ((gint) gdk_pixbuf_major_version, (gint) gdk_pixbuf_minor_version,
                     (gint) gdk_pixbuf_micro_version),
      format_triple (GDK_PIXBUF_MAJOR, GDK_PIXBUF_MINOR, GDK_PIXBUF_MICRO) },
    { "GTK+",
      format_triple ((gint) gtk_get_major_version (), (gint) gtk_get_minor_version (),
                     (gint) gtk_get_micro_version ()),
      format_triple (GTK_MAJOR_VERSION, GTK_MINOR_VERSION, GTK_MICRO_VERSION) },
    { "Pango",
      _vesk_version_format_packed (pango_version ()),
      format_triple (PANGO_VERSION_MAJOR, PANGO_VERSION_MINOR, PANGO_VERSION_MICRO) },
    { "Fontconfig",
      format_packed_each (FcGetVersion),
      format_triple (FC_MAJOR, FC_MINOR, FC_REVISION) },
    { "Cairo",
      g_strdup (cairo_version_string ()),
      g_strdup (CAIRO_VERSION_STRING) },
    { "gexiv2",
      format_packed_each (gexiv2_get_version),
      format_triple (GEXIV2_MAJOR_VERSION, GEXIV2_MINOR_VERSION, GEXIV2_MICRO_VERSION) },
  };
  GString *text = g_string_new (NULL);

  for (const Library &library : libraries)
    {
      // The break goes before each entry but the first, so the loop ends without one and the exiv2
      // line has to add its own.
      if (text->len > 0)
        g_string_append_c (text, '\n');
      g_string_append_printf (text,
                              localized ? _ ("using %s version %s (compiled against version %s)")
                                        : "using %s version %s (compiled against version %s)",
                              library.name, library.running, library.compiled);
      // The text holds a copy by now. The const of the table covers the pointers, not the strings
      // behind them, so they can be freed.
      g_free (library.running);
      g_free (library.compiled);
    }

  g_string_append_c (text, '\n');
  // For exiv2 there is one version, a constant of the build, hence the shorter format without a
  // compiled version.
  g_string_append_printf (text, localized ? _ ("using %s version %s") : "using %s version %s",
                          "exiv2", VESK_EXIV2_VERSION);
  g_string_append_c (text, '\n');

  return g_string_free (text, FALSE);
}

gchar *
vesk_version_report (gboolean be_verbose,
                     gboolean localized)
{
  GString *report = g_string_new (NULL);

  g_string_append_printf (report, localized ? _ ("%s version %s") : "%s version %s",
                          _ ("Quillmere"), VESK_VERSION_STRING);
  g_string_append_c (report, '\n');

  if (!be_verbose)
    return g_string_free (report, FALSE);

  // Built after the early return, so the short report does not query the libraries.
  g_autofree gchar *libraries = library_versions (localized);
  // The report prints rev 0 if the call below stores nothing here.
  gint              revision = 0;
  gchar            *flatpak_info;

  vesk_release_info_read (&revision, NULL);

  // These headings stay untranslated even when LOCALIZED is set. The library text brings its own
  // final line break, so the format adds none.
  g_string_append_printf (report,
                          "git-describe: %s\n"
                          "Build: %s rev %d for %s\n"
                          "# C compiler #\n%s\n"
                          "# Libraries #\n%s",
                          VESK_BUILD_TAG, VESK_BUILD_IDENTIFIER, revision,
                          VESK_BUILD_PLATFORM, VESK_COMPILER_DESCRIPTION, libraries);

  /* Only a Flatpak sandbox has this file. */
  if (g_file_get_contents ("/.flatpak-info", &flatpak_info, NULL, NULL))
    {
      // The leading break leaves an empty line after the last library. The file is appended as it
      // is, so the report then ends the way the file does.
      g_string_append_printf (report, "\n# Flatpak info #\n%s", flatpak_info);
      g_free (flatpak_info);
    }

  return g_string_free (report, FALSE);
}

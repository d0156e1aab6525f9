/* The rules that decide, before any pixel is read, whether an image may be
 * loaded, and whether a file's colour tag means sRGB. */
#include "imageio.h"

#include <gio/gio.h>

#include "vesk-test-cases.h"

namespace {

struct SizeCase
{
  const char *name;
  int         width, height;
  gint64      used;
  const char *error; /* nullptr: allowed */
};

// Rows come in pairs around each limit: 65536 a side passes and 65537 fails, 16384 x 16384 =
// 268435456 pixels passes and one more column fails. A single pixel already used turns that
// largest image down. In the no-overflow row, adding 65536 x 65536 to G_MAXINT64 would overflow a
// gint64, so the sum must not be formed that way; the message still blames the earlier images.
const SizeCase size_cases[] = {
  { "largest-side", 65536, 1, 0, nullptr },
  { "whole-limit", 16384, 16384, 0, nullptr },
  { "side-over", 65537, 1, 0,
    "it is 65537x1 pixels, more than the limit of 65536 pixels a side" },
  { "tall-over", 1, 65537, 0,
    "it is 1x65537 pixels, more than the limit of 65536 pixels a side" },
  { "pixels-over", 16385, 16384, 0,
    "it is 16385x16384 pixels, more than the limit of 268435456 pixels" },
  { "with-earlier", 16384, 16384, 1,
    "it is 16384x16384 pixels; with the images before it, that is more than the limit "
    "of 268435456 pixels" },
  { "no-overflow", 65536, 65536, G_MAXINT64,
    "it is 65536x65536 pixels; with the images before it, that is more than the limit "
    "of 268435456 pixels" },
  { "empty", 0, 5, 0, "the header gives a size of 0x5 pixels" },
};

void
test_size (gconstpointer data)
{
  const SizeCase *c = static_cast<const SizeCase *> (data);
  GError         *error = nullptr;
  bool            allowed = image_size_allowed (c->width, c->height, c->used, &error);
  if (c->error == nullptr)
    {
      g_assert_no_error (error);
      g_assert_true (allowed);
    }
  else
    {
      g_assert_false (allowed);
      g_assert_nonnull (error);
      // The whole text is compared, so rewording a message in the image code means changing the
      // table too.
      g_assert_cmpstr (error->message, ==, c->error);
      g_error_free (error);
    }
}

struct TagCase
{
  const char *name;
  ColourTag   tag;
  bool        srgb;
  const char *description;
};

// White, red, green and blue as x, y pairs in units of 1/100000, so 31270 is 0.3127.
constexpr std::array<guint32, 8> srgb_chrm = { 31270, 32900, 64000, 33000,
                                               30000, 60000, 15000, 6000 };
constexpr std::array<guint32, 8> wide_chrm = { 34570, 35850, 73470, 26530,
                                               15960, 84040, 3660, 10 };

// Gamma is in the same units: 100000 / 55556 gives the 1.80 described. A gamma of 45455 counts as
// sRGB alone or with sRGB's chromaticities, but not with wide_chrm.
const TagCase tag_cases[] = {
  { "untagged", {}, true, "sRGB" },
  { "srgb-chunk", { 0, std::nullopt, std::nullopt, "", "" }, true, "sRGB" },
  { "gamma-srgb-chrm", { std::nullopt, 45455, srgb_chrm, "", "" }, true, "sRGB" },
  { "gamma-alone", { std::nullopt, 45455, std::nullopt, "", "" }, true, "sRGB" },
  { "gamma-1.8", { std::nullopt, 55556, std::nullopt, "", "" }, false, "a gamma of 1/1.80" },
  { "wide-chrm", { std::nullopt, 45455, wide_chrm, "", "" }, false, "a gamma of 1/2.20 and chromaticities other than sRGB's" },
  { "icc", { std::nullopt, std::nullopt, std::nullopt, "p", "profile" }, false, "an ICC profile" },
};

void
test_tag (gconstpointer data)
{
  const TagCase *c = static_cast<const TagCase *> (data);
  g_assert_cmpint (colour_tag_is_srgb (c->tag), ==, c->srgb);
  std::string description = colour_tag_describe (c->tag);
  g_assert_cmpstr (description.c_str (), ==, c->description);
}

} // namespace

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, nullptr);
  // The name member is passed because these rows lack the default path field. Tests receive
  // pointers into the tables, which must therefore outlive g_test_run.
  vesk_test_add_cases ("/runner/images/size", size_cases, test_size, &SizeCase::name);
  vesk_test_add_cases ("/runner/images/colour-tag", tag_cases, test_tag, &TagCase::name);
  return g_test_run ();
}

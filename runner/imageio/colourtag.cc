/*
 * Decides whether a file's colour tag amounts to sRGB, words it for messages, and turns it into an
 * ICC profile. An embedded profile takes precedence throughout, then the sRGB test, and only then
 * gamma and chromaticities.
 */
#include "colourtag.h"

#include <babl/babl.h>

#include <cstdlib>

namespace {

/* sRGB's white point and primaries as PNG stores them. */
constexpr std::array<guint32, 8> srgb_chromaticities = {
  31270,
  32900,
  64000,
  33000,
  30000,
  60000,
  15000,
  6000,
};

// Subtracts the smaller from the larger, because an unsigned difference below zero would wrap to a
// huge number.
bool
near (guint32 a, guint32 b, guint32 slack)
{
  return (a > b ? a - b : b - a) <= slack;
}

} // namespace

bool
colour_tag_is_srgb (const ColourTag &tag)
{
  if (!tag.icc_profile.empty ())
    return false;
  // A declared sRGB intent settles the matter, whatever gamma or chromaticities stand beside it.
  if (tag.srgb_intent)
    return true;
  // 1/2.2 is stored as 45455, so 45355 to 45555 pass, while 55556, for 1/1.8, does not.
  if (tag.gamma && !near (*tag.gamma, 45455, 100))
    return false;
  if (tag.chromaticities)
    for (std::size_t i = 0; i < srgb_chromaticities.size (); i++)
      if (!near ((*tag.chromaticities)[i], srgb_chromaticities[i], 1000))
        return false;
  return true;
}

std::string
colour_tag_describe (const ColourTag &tag)
{
  if (!tag.icc_profile.empty ())
    return "an ICC profile";
  if (colour_tag_is_srgb (tag))
    return "sRGB";
  // At least one part gets filled in: a tag with no profile, gamma or chromaticities has already
  // returned as sRGB.
  std::string text;
  if (tag.gamma)
    {
      gchar *gamma = g_strdup_printf ("a gamma of 1/%.2f", 100000.0 / *tag.gamma);
      text = gamma;
      g_free (gamma);
    }
  if (tag.chromaticities)
    text += std::string (text.empty () ? "" : " and ") + "chromaticities other than sRGB's";
  return text;
}

std::string
colour_tag_icc (const ColourTag &tag)
{
  if (!tag.icc_profile.empty ())
    return tag.icc_profile;
  if (colour_tag_is_srgb (tag))
    return std::string ();
  std::array<double, 8> c;
  // Stored integers become fractions, 31270 giving 0.3127; a tag with gamma alone borrows sRGB's
  // white point and primaries.
  for (std::size_t i = 0; i < c.size (); i++)
    c[i] = (tag.chromaticities ? (*tag.chromaticities)[i] : srgb_chromaticities[i]) / 100000.0;
  /* gAMA holds the inverse of the curve's exponent; without it, PNG
   * means sRGB's curve. */
  const Babl *curve = tag.gamma && *tag.gamma > 0 ? babl_trc_gamma (100000.0 / *tag.gamma)
                                                  : babl_trc ("sRGB");
  const Babl *space = babl_space_from_chromaticities (nullptr, c[0], c[1], c[2], c[3], c[4],
                                                      c[5], c[6], c[7], curve, curve, curve,
                                                      BABL_SPACE_FLAG_EQUALIZE);
  int         length = 0;
  const char *icc = space != nullptr ? babl_space_get_icc (space, &length) : nullptr;
  // The length is passed on because a profile is binary and may hold NUL bytes.
  return icc != nullptr && length > 0 ? std::string (icc, static_cast<gsize> (length))
                                      : std::string ();
}

/*
 * Decides whether an image's colour tag amounts to sRGB, within a tolerance, and words what it
 * holds instead.
 */
#include "colourtag.h"

#include <cstdlib>

namespace {

/* sRGB's white point and primaries as PNG stores them. */
constexpr std::array<guint32, 8> srgb_chromaticities = {
  31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000,
};

bool
near (guint32 a, guint32 b, guint32 slack)
{
  // The smaller is taken from the larger because the unsigned difference would wrap: 45400 against
  // 45455 gives 55.
  return (a > b ? a - b : b - a) <= slack;
}

} // namespace

bool
colour_tag_is_srgb (const ColourTag &tag)
{
  if (!tag.icc_profile.empty ())
    return false;
  if (tag.srgb_intent)
    return true;
  // The gamma is stored times 100000, so 45455 is 1/2.2 and 45355 to 45555 pass. A tag with no
  // fields set falls through to sRGB.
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

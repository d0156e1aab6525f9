/* What an image file says about the meaning of its colour values.  The
 * runner never converts pixels: the plug-in sees, and the output gets, the
 * file's own values, and the tag travels with them to the output. */
#pragma once

#include <glib.h>

#include <array>
#include <optional>
#include <string>

struct ColourTag
{
  std::optional<int>                    srgb_intent;    /* PNG sRGB */
  std::optional<guint32>                gamma;          /* PNG gAMA, times 100000 */
  std::optional<std::array<guint32, 8>> chromaticities; /* PNG cHRM: white, red, green, blue */
  std::string                           icc_name;       /* PNG iCCP's name */
  std::string                           icc_profile;    /* the profile's bytes; empty: none */
};

/* True when the values are sRGB's: no tag, an sRGB tag, or the gamma of
 * 1/2.2 that many writers put beside sRGB's chromaticities (or alone). */
bool colour_tag_is_srgb (const ColourTag &tag);

/* The tag as an ICC profile, for formats that carry no other kind: the
 * file's own profile, or one made with babl from its gamma and
 * chromaticities; empty for sRGB.  babl must be started. */
std::string colour_tag_icc (const ColourTag &tag);

/* "an ICC profile", "a gamma of 1/1.8" and the like, for messages. */
std::string colour_tag_describe (const ColourTag &tag);

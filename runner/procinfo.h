/* What the runner knows of a procedure of the plug-in. */
#pragma once

#include "veskwireargument.h"

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

/* Its kind, range, choices and default. */
using ArgumentInfo = vesk_wire::Argument;

struct ProcInfo
{
  std::string                name;
  int                        kind = 0;
  std::optional<std::string> menu_label;
  std::vector<std::string>   menu_paths;
  std::optional<std::string> image_types;
  int                        sensitivity = 0;
  std::optional<std::string> icon_name, authors, copyright, date, blurb, help, help_id;
  std::vector<ArgumentInfo>  arguments;

  /* The argument of that name, or nullptr. */
  const ArgumentInfo *find_argument (const std::string &argument) const;
};

/* From a description of type VESK_WIRE_PROC_TYPE; false with
 * ERROR_MALFORMED of VESK_WIRE_ERROR when an argument's description is
 * not sound (a default outside its range, say). */
bool proc_info_from_variant (GVariant *description, ProcInfo *info, GError **error);
/* The description of a host procedure for the plug-in's lookups. */
GVariant *proc_info_to_variant (const ProcInfo &info);

const char *proc_kind_name (int kind);
void        describe_procedure (const ProcInfo &info, FILE *out);

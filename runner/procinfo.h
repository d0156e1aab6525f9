/* What the runner knows of a procedure of the plug-in. */
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

struct ArgumentInfo
{
  std::string                name;
  std::string                kind; /* "string" or "string-array" */
  std::optional<std::string> nick, blurb, default_value;
};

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

  /* Whether it has an argument of that name and kind. */
  bool has_argument (const std::string &argument, const std::string &kind) const;
};

/* From a checked description of type VESK_WIRE_PROC_TYPE. */
ProcInfo proc_info_from_variant (GVariant *description);
/* The description of a host procedure for the plug-in's lookups. */
GVariant *proc_info_to_variant (const ProcInfo &info);

const char *proc_kind_name (int kind);
void        describe_procedure (const ProcInfo &info, FILE *out);

#pragma once

#include <glib.h>

#include <string>

/* The executable of a plug-in given as a path (anything with a '/') or
 * by name: "NAME/NAME" below the user's and then the machine's
 * "plug-ins" directories, then "extensions/ID/NAME" below the machine's
 * plug-in directory. */
bool locate_plug_in (const std::string &given, std::string *path, GError **error);

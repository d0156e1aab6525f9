/* The "run" message, the host's call of one of the plug-in's procedures,
 * built and read in one place. */
#pragma once

#include "veskwiredrawable.h"

#include <glib.h>

#include <string>
#include <vector>

namespace vesk_wire {

struct RunDrawable
{
  int id = 0;
  int width = 0, height = 0;
  int fd = -1; /* the pixels, in the plug-in's process */
  int shadow_fd = -1;
};

struct Run
{
  Run () = default;
  ~Run ();
  Run (const Run &) = delete;
  Run &operator= (const Run &) = delete;

  std::string              procedure;
  int                      run_mode = 1;
  GVariant                *arguments = nullptr; /* a{sv}, owned; NULL: none */
  int                      image_id = 0;        /* 0: no image */
  bool                     has_selection = false;
  Area                     selection;
  std::vector<RunDrawable> drawables;
};

/* The message's payload, floating. */
GVariant *run_message_new (const Run &run);
/* Reads a payload of type VESK_WIRE_RUN_TYPE; false with ERROR_MALFORMED
 * for a selection of negative size or a drawable of impossible size. */
bool run_message_parse (GVariant *payload, Run *run, GError **error);

} // namespace vesk_wire

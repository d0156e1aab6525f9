/* The --output file after a run: written only when the procedure
 * succeeded and the plug-in ended cleanly; otherwise an existing file
 * stays as it was and the user is told why nothing was saved. */
#pragma once

#include "images.h"

#include <string>

/* status is the runner's exit status so far; procedure_status the status
 * the procedure returned, or -1 when it returned none.  Gives the final
 * exit status. */
int output_after_run (const std::string &output, Image &image, int status,
                      int procedure_status);

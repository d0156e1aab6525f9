/*
 * Decides after a run whether the image is written, and tells the user why when it is not. Saving
 * needs both RUNNER_SUCCESS and procedure status 3; otherwise why_not_saved turns the two values
 * into a reason and the runner's status is passed on unchanged.
 */
#include "output.h"

#include "session.h"

namespace {

// The order of the tests matters: a plug-in fault outranks whatever the procedure returned, and
// the last line is left for procedure status 3 with a bad runner status.
std::string
why_not_saved (int status, int procedure_status)
{
  if (status == RUNNER_PLUG_IN_FAULT)
    return "the plug-in failed";
  if (procedure_status < 0)
    return status == RUNNER_USAGE ? "the run stopped at the error above"
                                  : "the procedure returned no result";
  if (procedure_status == 4)
    return "the procedure was cancelled";
  if (procedure_status != 3)
    return "the procedure did not succeed (status " + std::to_string (procedure_status) + ")";
  return "the run ended with an error";
}

} // namespace

int
output_after_run (const std::string &output, Image &image, int status,
                  int procedure_status)
{
  if (status != RUNNER_SUCCESS || procedure_status != 3)
    {
      g_printerr ("vesk-plug-in-runner: nothing was saved as %s: %s\n", output.c_str (),
                  why_not_saved (status, procedure_status).c_str ());
      return status;
    }
  std::string note;
  GError     *error = nullptr;
  if (!image.save (output, &note, &error))
    {
      g_printerr ("vesk-plug-in-runner: nothing was saved as %s: %s\n", output.c_str (),
                  error->message);
      g_error_free (error);
      // A failed save replaces the run's success, so the exit status shows it.
      return RUNNER_USAGE;
    }
  // A remark goes with a save that worked, so it does not change the status.
  if (!note.empty ())
    g_printerr ("vesk-plug-in-runner: %s: %s\n", output.c_str (), note.c_str ());
  return status;
}

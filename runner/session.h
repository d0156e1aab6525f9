/* One run of a plug-in: start it, talk to it, end it. */
#pragma once

#include "images.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct RunnerOptions
{
  std::string                                      plug_in; /* the executable */
  std::string                                      given;   /* PLUG-IN as the user typed it */
  std::optional<std::string>                       procedure;
  std::vector<std::pair<std::string, std::string>> arguments;
  std::vector<std::pair<std::string, std::string>> array_arguments;
  int                                              run_mode = 1; /* noninteractive */
  std::vector<std::string>                         images;
  std::optional<Rect>                              selection;
  std::optional<std::string>                       output;
  std::optional<std::string>                       requests;
  std::vector<std::string>                         browsers;
  bool                                             open_urls = false;
  double                                           timeout = 30.0; /* seconds without a word; 0: none */
};

/* Exit statuses of the runner. */
enum RunnerStatus
{
  RUNNER_SUCCESS = 0,          /* described, or the procedure returned success */
  RUNNER_PROCEDURE_FAILED = 1, /* the procedure returned another status */
  RUNNER_USAGE = 2,            /* a wrong command line or unusable input */
  RUNNER_PLUG_IN_FAULT = 3,    /* the plug-in crashed, hung, lied or quit early */
};

int run_plug_in (const RunnerOptions &options);

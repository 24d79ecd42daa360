// The run's state as a nonlinear search in a process of its own needs it: what
// turns the result files of a model run into the linearisation (the entries,
// their classes, weights and weight matrices, the prior information, the
// parameters and the result arrays as the run left them), what writes the SEN
// file of an iteration, and the model's command and time limit. Written by the
// run that prepares the searches, read by each search; every figure exactly.
//
// The result arrays that each reading of a model run fills afresh (the
// sensitivities) keep only their size. State that a search's reading or its
// model runs come to need belongs in the list of run_state.cpp.
#pragma once

#include <string>

#include "state/context.h"

namespace kestraview {

/// Writes the state to `file` through fortio; false when it cannot be written.
bool write_run_state(const RunContext& ctx, const std::string& file);

/// Reads the state of `file` into `ctx`; empty when it was read, else why not.
std::string read_run_state(RunContext& ctx, const std::string& file);

}  // namespace kestraview

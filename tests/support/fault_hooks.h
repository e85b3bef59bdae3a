// Step hooks for FaultInjectingFileSystem that fail a step picked by what it
// does and the file it does it to, rather than by its number in the run.
#pragma once

#include <string>

#include "doubles/fault_injection.h"

namespace tarnwick::support {

// Fails the `nth` step of `kind` on a host path that ends in `suffix` with
// `errorNumber`; every other step succeeds.
platform::StepHook FailOn(platform::StepKind kind, std::string suffix, int nth, int errorNumber);

}  // namespace tarnwick::support

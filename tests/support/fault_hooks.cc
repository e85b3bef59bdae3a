/*
 * Builds a step hook that counts the steps matching both an operation kind and a path ending, and
 * returns the error number only on the nth match.
 */
#include "support/fault_hooks.h"

#include <utility>

namespace tarnwick::support {

platform::StepHook FailOn(platform::StepKind kind, std::string suffix, int nth, int errorNumber) {
  return [=, suffix = std::move(suffix), seen = 0](const platform::FileStep& step) mutable {
    const bool hit = step.kind == kind && step.hostPath.size() >= suffix.size() &&
                     step.hostPath.compare(step.hostPath.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (hit && ++seen == nth) return errorNumber;
    return 0;
  };
}

}  // namespace tarnwick::support

/*
 * Keeps one state for the whole process, built on first use.
 */
#include "driver/driver_state.h"

#include <memory>

namespace tidy {

namespace {
std::unique_ptr<DriverState>& State() {
  static std::unique_ptr<DriverState> state;
  return state;
}
}  // namespace

DriverState& Driver() {
  if (!State()) State() = std::make_unique<DriverState>();
  return *State();
}

// The old state is destroyed, so references from earlier Driver() calls dangle.
void ResetDriverState() { State() = std::make_unique<DriverState>(); }

}  // namespace tidy

// The sentences a stopped stop request shows.
#include "orvane/desktop_state/stop_error.hpp"

#include <fmt/core.h>

namespace orvane::desktop_state::commands {

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string StopError::text() const {
  return std::visit(
      overloaded{
          [](const NotRecording&) { return std::string("Not recording"); },
          [](const OwnedElsewhere& e) {
            return fmt::format(
                "This app thought it was recording, but the active recording (PID {}) belongs to another process. "
                "It was left running. Stop it where it was started, or restart the app if its state looks wrong.",
                e.pid);
          },
          [](const Pid& e) { return e.error.text(); },
          [](const Io& e) { return e.error.text(); },
      },
      value);
}

}  // namespace orvane::desktop_state::commands

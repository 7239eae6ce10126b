// Why the on-device model server could not be asked, or why the Coach's set-up stopped:
// each text is the sentence the settings page shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::desktop_main::commands {

struct CoachSetupError {
  // The server's answer to the probe.
  struct ServerNotRunning {};  // no answer within its budget
  struct ServerNotReady {};    // an error status
  struct UnreadableAnswer {};
  // A set-up step failed; the sentence its caller gave for that.
  struct StepFailed { std::string sentence; };
  // The set-up's own steps, in order.
  struct NoServerApp {};
  struct ServerNotStarted {};
  struct ServerStartTimedOut {};
  struct ModelNotPulled {};
  struct NotWarmed {};
  struct ChoiceNotSaved {};
  struct StatusNotRefreshed {};
  using Variant = std::variant<ServerNotRunning, ServerNotReady, UnreadableAnswer, StepFailed, NoServerApp,
                               ServerNotStarted, ServerStartTimedOut, ModelNotPulled, NotWarmed, ChoiceNotSaved,
                               StatusNotRefreshed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  CoachSetupError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::commands

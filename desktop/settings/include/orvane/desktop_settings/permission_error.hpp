// Why onboarding's permission request, or the privacy database's reset tool, gave no
// answer. Each text is the sentence the page shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/capture/permissions.hpp"

namespace orvane::desktop_settings::permission_requests {

struct PermissionError {
  // Onboarding asks only for microphone or screen access.
  struct NotRequestable {};
  // The inner request, for a kind other than those two.
  struct NotRecordingKind {};
  struct AlreadyPending {};
  // The main thread could not be reached.
  struct NotHandedOff {};
  // No decision within the wait, or it was lost.
  struct Undecided {};
  // No platform request, or the platform's refusal.
  struct NoPlatform {};
  struct Platform { capture::permissions::platform::PermissionRequestError error; };
  // The fresh rows could not be written; the serializer's words.
  struct Rows { std::string reason; };
  // macOS's reset tool has no counterpart here.
  struct NoResetTool {};
  using Variant = std::variant<NotRequestable, NotRecordingKind, AlreadyPending, NotHandedOff, Undecided, NoPlatform,
                               Platform, Rows, NoResetTool>;

  template <orvane::detail::AlternativeOf<Variant> A>
  PermissionError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_settings::permission_requests

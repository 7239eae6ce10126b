// The texts of the permission request's errors.
#include "orvane/desktop_settings/permission_error.hpp"

#include "orvane/desktop_settings/permissions.hpp"

namespace orvane::desktop_settings::permission_requests {
namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

std::string fixed(std::string_view text) { return std::string(text); }

}  // namespace

std::string PermissionError::text() const {
  using E = PermissionError;
  return std::visit(
      overloaded{
          [](const E::NotRequestable&) {
            return fixed("Choose microphone or system-audio access. Other permissions are not requested by onboarding.");
          },
          [](const E::NotRecordingKind&) {
            return fixed("Only microphone and system-audio recording access can be requested here.");
          },
          [](const E::AlreadyPending&) {
            return fixed("A permission request is already pending. Respond to that dialog first.");
          },
          [](const E::NotHandedOff&) { return fixed("Could not open the permission request. Try again."); },
          [](const E::Undecided&) {
            return fixed("The permission decision is still pending or unavailable. Respond to the system dialog, then "
                         "check again.");
          },
          [](const E::NoPlatform&) { return fixed("Unsupported recording permission request."); },
          [](const E::Platform& e) { return e.error.text(); },
          [](const E::Rows& e) { return e.reason; },
          [](const E::NoResetTool&) { return fixed(permission_repair::tccutil_not_available); },
      },
      value);
}

}  // namespace orvane::desktop_settings::permission_requests

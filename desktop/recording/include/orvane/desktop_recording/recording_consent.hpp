// Meetings involve other people: before a meeting recording starts, whether the user
// must first confirm a disclosure, on what basis it is made (core's session writes the
// record; one that cannot be saved stops the recording) and the reminder that it runs.
// Quick thoughts involve only the user and are never gated or recorded here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/capture_session/recording_session.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_recording::commands {

// The event that asks the main window to show the disclosure when the start did not
// come from a page (its payload: recording_start.hpp's consent_required_payload).
inline constexpr std::string_view consent_required_event = "orvane://recording-consent-required";

// The disclosure to confirm first: only for a meeting, unconfirmed, under the consent
// mode "require"; the configured script trimmed, or the built-in one when that is blank.
std::optional<std::string> consent_disclosure(storage::RecordingMode mode, const config::Config& config,
                                              bool confirmed);

// The basis and notice a meeting recording is made on, which core's session writes as
// the consent record processing reads back: the configured basis (an unknown one is
// traced and recorded as unattested) and, unless the consent mode is "off", the trimmed
// disclosure as notice. None for the other modes: they involve only the user.
std::optional<capture_session::ConsentOutcome> recording_consent(storage::RecordingMode mode,
                                                                 const config::Config& config);

struct ConsentNoticeServices {
  // Shows a non-modal desktop notification (title, body, already translated); false
  // when it could not be shown. Unset: none can be.
  std::function<bool(const std::string& title, const std::string& body)> send;
  // Closes a shown notice by its title (translated). Unset: a notice closes only as its
  // channel closes it.
  std::function<void(const std::string& title)> withdraw;
};

// Called by the recording session as its capture starts: reminds the user of a meeting
// recording as the consent mode says. An unavailable notification is only traced.
void announce_consent(storage::RecordingMode mode, const config::Config& config, const ConsentNoticeServices& services);

// Called as the recording ends: the reminder says Pellum is recording, which is no longer
// true, so it is closed wherever it still shows.
void withdraw_consent_reminder(const ConsentNoticeServices& services);

}  // namespace orvane::desktop_recording::commands

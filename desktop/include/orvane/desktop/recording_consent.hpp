// Meetings involve other people: before a meeting recording starts, whether the user
// must first confirm a disclosure, and, once it has started, on what basis it is made
// (the consent sidecar processing reads back) with a reminder that it runs. Quick
// thoughts involve only the user and are never gated or recorded here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/storage/pid.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop::commands {

// The event that asks the pages to show the disclosure when the start did not come
// from a page, and its payload {"disclosure": text}.
inline constexpr std::string_view consent_required_event = "orvane://recording-consent-required";
std::string consent_required_payload(std::string_view disclosure);

// The disclosure to confirm first: only for a meeting, unconfirmed, under the consent
// mode "require"; the configured script trimmed, or the built-in one when that is blank.
std::optional<std::string> consent_disclosure(storage::RecordingMode mode, const config::Config& config,
                                              bool confirmed);

struct ConsentNoticeServices {
  // Shows a non-modal desktop notification (title, body, already translated); false
  // when it could not be shown. Unset: none can be.
  std::function<bool(const std::string& title, const std::string& body)> send;
  // Where the sidecar goes; unset: the data directory.
  std::function<std::filesystem::path()> data_dir;
};

// Called by the recording session right after its scratch marks, before the capture
// starts: clears an earlier `current-consent.json`, and for a meeting writes the basis
// and notice and reminds the user as the consent mode says. Never stops a recording:
// an unknown basis is recorded as unattested, a failed write is removed again, an
// unavailable notification is only traced.
void write_consent_sidecar_and_notice(storage::RecordingMode mode, const config::Config& config,
                                      const ConsentNoticeServices& services);

}  // namespace orvane::desktop::commands

// The consent check of a recording start, the basis and notice a meeting recording is
// made on, and the reminder as its capture starts.
#include "orvane/desktop_recording/recording_consent.hpp"

#include <fmt/format.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "orvane/base/diag.hpp"
#include "orvane/base/i18n.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/note/content_records.hpp"

namespace orvane::desktop_recording::commands {

namespace {

constexpr std::string_view reminder_title = "Recording";
constexpr std::string_view reminder_body = "Pellum is recording. Audio stays on this computer.";

auto trace() { return base::diag::logger("orvane_desktop::recording_consent"); }

std::string trimmed_script(const config::Config& config) {
  return std::string(base::text::trim_white_space(config.consent.disclosure_script));
}

note::markdown::ConsentBasis configured_basis(const config::Config& config) {
  if (!config.consent.default_basis) return note::markdown::ConsentBasis::Unattested;
  auto basis = note::markdown::consent_basis_from_str(*config.consent.default_basis);
  if (basis) return *basis;
  trace()->warn("invalid configured consent default_basis; recording as unattested");
  return note::markdown::ConsentBasis::Unattested;
}

void remind(const ConsentNoticeServices& services) {
  std::fputs(fmt::format("[orvane] {}\n", reminder_body).c_str(), stderr);
  const auto copy = desktop_state::commands::log_notification(reminder_title, reminder_body);
  const bool shown = services.send && services.send(std::string(base::i18n::tr(copy.title)),
                                                    std::string(base::i18n::tr(copy.body)));
  if (!shown) trace()->warn("non-modal notification unavailable");
}

}  // namespace

std::optional<std::string> consent_disclosure(storage::RecordingMode mode, const config::Config& config,
                                              bool confirmed) {
  if (mode != storage::RecordingMode::Meeting || confirmed || config.consent.mode != config::ConsentMode::Require)
    return std::nullopt;
  std::string script = trimmed_script(config);
  if (script.empty()) script = config::ConsentConfig{}.disclosure_script;
  return script;
}

std::optional<capture_session::ConsentOutcome> recording_consent(storage::RecordingMode mode,
                                                                 const config::Config& config) {
  if (mode != storage::RecordingMode::Meeting) return std::nullopt;
  capture_session::ConsentOutcome consent;
  consent.basis = configured_basis(config);
  const std::string script = trimmed_script(config);
  if (config.consent.mode != config::ConsentMode::Off && !script.empty()) consent.notice = script;
  return consent;
}

void announce_consent(storage::RecordingMode mode, const config::Config& config, const ConsentNoticeServices& services) {
  if (mode != storage::RecordingMode::Meeting) return;
  const std::string script = trimmed_script(config);
  if (config.consent.mode == config::ConsentMode::Remind) {
    remind(services);
  } else if (config.consent.mode == config::ConsentMode::Require && !script.empty()) {
    std::fputs(
        fmt::format("[orvane] Recording + transcribing locally - audio stays on your device. {}\n", script).c_str(),
        stderr);
  }
}

void withdraw_consent_reminder(const ConsentNoticeServices& services) {
  if (!services.withdraw) return;
  const auto copy = desktop_state::notification_copy::notice_text(reminder_title, reminder_body);
  services.withdraw(std::string(base::i18n::tr(copy.title)));
}

}  // namespace orvane::desktop_recording::commands

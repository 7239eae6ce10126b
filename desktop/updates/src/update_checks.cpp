// The update checks over the updater: the background round and loop, the menu's
// interactive check, the pages' check, and the one-time offer of a find.
#include "orvane/desktop_updates/update_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "update_log.hpp"

namespace orvane::desktop_updates::commands {

using desktop_state::PendingUpdate;

namespace {

void log_line(const UpdateCheckServices& s, const std::string& line) { (s.log ? s.log : to_stderr)(line); }

void emit(const UpdateCheckServices& s, std::string_view event, const nlohmann::json& payload) {
  desktop_state::Shell* shell = s.shell ? s.shell() : nullptr;
  if (shell != nullptr) (void)shell->emit(event, payload.dump());
}

std::optional<std::uint64_t> probe(const UpdateCheckServices& s, const Updater& updater, const UpdateOffer& offer) {
  if (s.probe_size) return s.probe_size(updater, offer.download_url);
  return probe_update_size(offer.download_url, updater.ca_file());
}

nlohmann::json highlights(const UpdateCheckServices& s, std::string_view notes) {
  if (!s.release_highlights || notes.empty()) return nullptr;
  return s.release_highlights(notes);
}

void record(const UpdateCheckServices& s, std::optional<std::string> version) {
  if (s.record_check_result) s.record_check_result(std::move(version));
}

std::optional<PendingUpdate> take_pending(desktop_state::AppState& state) {
  return state.pending_update->with(
      [](std::optional<PendingUpdate>& slot) { return std::exchange(slot, {}); });
}

nlohmann::json bytes_json(std::optional<std::uint64_t> bytes) {
  return bytes ? nlohmann::json(*bytes) : nlohmann::json(nullptr);
}

void background_check(const UpdateCheckServices& s) {
  auto updater = s.build_updater ? s.build_updater() : std::unexpected(UpdateError::NoUpdater{});
  if (!updater) {
    log_line(s, fmt::format("[updater] unavailable: {}\n", updater.error().text()));
    return;
  }
  auto found = updater->check();
  if (!found) {
    log_line(s, fmt::format("[updater] background check failed: {}\n", found.error().text()));
    return;
  }
  if (!*found) {
    record(s, std::nullopt);  // the pending offer stays as it is
    return;
  }
  const UpdateOffer& offer = **found;
  const auto size = probe(s, *updater, offer);
  log_line(s, fmt::format("[updater] {} available\n", offer.version));
  record(s, offer.version);
  // The background check keeps no release notes: its offer reaches the pages without.
  if (s.state) s.state->pending_update->set(PendingUpdate{size, offer.version, ""});
  offer_pending_update(s);
}

}  // namespace

bool application_idle(const desktop_state::AppState& state) {
  return !state.recording_active->load() && !state.recording_starting->load() && !state.processing_active->load() &&
         !state.dictation_active->load() && !state.live_transcript_active->load();
}

void emit_update_ready(const UpdateCheckServices& services, const PendingUpdate& offer) {
  emit(services, "update-ready",
       {{"version", offer.version},
        {"body", offer.notes},
        {"notes", highlights(services, offer.notes)},
        {"downloadBytes", bytes_json(offer.download_bytes)}});
}

void offer_pending_update(const UpdateCheckServices& services) {
  if (!services.state || !application_idle(*services.state)) return;
  if (auto offer = take_pending(*services.state)) emit_update_ready(services, *offer);
}

void check_for_updates(const UpdateCheckServices& services, bool interactive) {
  if (!interactive) {
    background_check(services);
    return;
  }
  if (services.show_main_window) services.show_main_window();
  emit(services, "pellum://check-for-updates", nullptr);
}

void update_check_round(const UpdateCheckServices& services) {
  check_for_updates(services, false);
  for (int i = 0; i < update_check_rounds; ++i) {
    if (services.sleep)
      services.sleep(update_offer_interval);
    else
      std::this_thread::sleep_for(update_offer_interval);  // resumes after a signal by itself
    offer_pending_update(services);
  }
}

void update_check_loop(const UpdateCheckServices& services) {
  for (;;) update_check_round(services);
}

std::string_view update_error_code(std::string_view text, bool installing) {
  const std::string lower = base::text::ascii_lower(text);
  const auto mentions = [&](std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view word) { return lower.find(word) != std::string::npos; });
  };
  if (mentions({"recording", "dictating", "dictation", "in progress"})) return "update.recording_active";
  if (!installing) return "update.check_failed";
  // A tampered or foreign archive: no retry fetches a different one.
  if (mentions({"signature"})) return "update.signature_mismatch";
  if (mentions({"download", "network", "connection", "timed out", "dns"})) return "update.download_failed";
  return "update.install_failed";
}

UserError update_user_error(std::string_view text, bool installing) {
  UserError error = UserError::make(update_error_code(text, installing), std::nullopt, text);
  error.log("update");
  return error;
}

std::expected<nlohmann::json, UserError> cmd_check_for_updates(const UpdateCheckServices& services) {
  auto updater =
      services.build_updater ? services.build_updater() : std::unexpected(UpdateError::NoUpdater{});
  if (!updater) return std::unexpected(update_user_error(updater.error().text(), false));
  auto found = updater->check();
  if (!found) {
    log_line(services, fmt::format("[updater] check failed: {}\n", found.error().text()));
    return std::unexpected(update_user_error(found.error().text(), false));
  }
  nlohmann::json answer = {{"current", updater->current_version()}, {"available", nullptr}};
  if (!*found) {
    if (services.state) services.state->pending_update->set(std::nullopt);
    record(services, std::nullopt);
    return answer;
  }
  const UpdateOffer& offer = **found;
  const auto size = probe(services, *updater, offer);
  if (services.state)
    services.state->pending_update->set(PendingUpdate{size, offer.version, offer.notes});
  record(services, offer.version);
  answer["available"] = {
      {"version", offer.version}, {"downloadBytes", bytes_json(size)}, {"notes", highlights(services, offer.notes)}};
  return answer;
}

}  // namespace orvane::desktop_updates::commands

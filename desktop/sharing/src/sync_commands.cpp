// The pages' sync commands: sync and the hosted AI notes on or off, a pass now, and the
// cloud state of listed meetings. Settings change by one load, change and save of the
// whole record under the settings file's lock; a failed save leaves the file as it was.
#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

#include <spdlog/spdlog.h>

#include "orvane/cloud/endpoint.hpp"
#include "orvane/cloud/sync_error.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/cloud_sync/cloud_status.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/blocking_pool.hpp"
#include "orvane/desktop_sharing/cloud_sync.hpp"

namespace orvane::desktop_sharing::cloud_account {

using desktop_accounts::cloud_account::CloudServices;
using desktop_accounts::cloud_account::CloudState;

namespace {

using cloud::cloud_sync::CloudSettings;
using cloud::cloud_sync::SyncState;

bool signed_in(desktop_accounts::cloud_account::CloudAccount& account) {
  return account.with(
      [](desktop_accounts::cloud_account::CloudAccountState& state) { return state.session() != nullptr; });
}

// One load-change-save under the settings file's lock: two commands at the same moment
// both keep their change.
std::expected<void, UserError> change(const std::function<void(CloudSettings&)>& edit) {
  if (auto saved = cloud::cloud_sync::change_settings(desktop_accounts::cloud_account::cloud_folder(), edit); !saved)
    return std::unexpected(cloud_user_error("cloud.sync_failed", saved.error().text(), "cloud.settings"));
  return {};
}

std::expected<CloudState, UserError> changed_and_told(
    const CloudServices& services, const std::function<void(CloudSettings&)>& edit) {
  if (auto saved = change(edit); !saved) return std::unexpected(std::move(saved.error()));
  services.changed();
  return desktop_accounts::cloud_account::cloud_state(services.record(), false, *services.settings);
}

void start_pass(const CloudServices& services) {
  auto work = [services] { (void)run_sync_pass(services); };
  if (services.start_pass) return services.start_pass(std::move(work));
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::exception& e) {
    // The background loop's next cycle makes the pass instead.
    spdlog::warn("cloud sync pass not started: {}", e.what());
  }
}

// The user's state when it is theirs; otherwise every meeting is judged as never synced.
SyncState state_of(std::string_view user_id) {
  if (auto loaded = cloud::cloud_sync::load_state(desktop_accounts::cloud_account::cloud_folder());
      loaded && loaded->user_id == user_id)
    return std::move(*loaded);
  SyncState fresh;
  fresh.version = cloud::cloud_sync::sync_state_version;
  fresh.user_id = std::string(user_id);
  return fresh;
}

}  // namespace

std::expected<CloudState, UserError> set_enabled(
    const CloudServices& services, bool enabled,
    std::optional<bool> include_standalone_notes) {
  if (enabled && !signed_in(services.record()))
    return std::unexpected(cloud_user_error("cloud.session_expired", "not signed in", ""));
  auto saved = change([&](CloudSettings& settings) {
    settings.enabled = enabled;
    if (include_standalone_notes) settings.standalone_notes = *include_standalone_notes;
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Turning sync off deletes nothing and lets a running pass finish.
  if (enabled) start_pass(services);
  services.changed();
  return desktop_accounts::cloud_account::cloud_state(services.record(), false, *services.settings);
}

std::expected<CloudState, UserError> sync_now(
    const CloudServices& services) {
  auto pass =
      desktop_accounts::cloud_account::on_blocking_pool(services, [services] { return run_sync_pass(services); });
  if (!pass) return std::unexpected(cloud_user_error("cloud.sync_failed", "interrupted", "cloud.sync"));
  if (!*pass) return std::unexpected(std::move(pass->error()));
  return desktop_accounts::cloud_account::cloud_state(services.record(), false, *services.settings);
}

std::expected<nlohmann::json, UserError> meeting_states(const CloudServices& services,
                                                        const std::vector<std::string>& paths) {
  const CloudSettings settings = cloud::cloud_sync::load_settings(desktop_accounts::cloud_account::cloud_folder());
  const auto user = services.record().with(
      [](desktop_accounts::cloud_account::CloudAccountState& state) -> std::optional<std::string> {
        if (const cloud::cloud_auth::Session* session = state.session()) return session->user.id;
        return std::nullopt;
      });
  if (!user || !cloud::cloud_sync::Endpoint::configured() || !settings.enabled) return nlohmann::json::object();
  const std::vector<std::string> kept(paths.begin(),
                                      paths.begin() + std::min(paths.size(), max_meeting_state_paths));

  auto answer = desktop_accounts::cloud_account::on_blocking_pool(services, [&] {
    const SyncState state = state_of(*user);
    const config::Config config = services.settings->load();
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [path, meeting] :
         cloud_sync::cloud_status::meeting_states(config, settings, state, cloud::cloud_sync::web_base(), kept)) {
      nlohmann::json entry = meeting.to_json();
      entry["web_url"] = meeting.web_url ? nlohmann::json(*meeting.web_url) : nlohmann::json(nullptr);
      out[path] = std::move(entry);
    }
    return out;
  });
  if (!answer) return std::unexpected(cloud_user_error("cloud.sync_failed", "interrupted", "cloud.meeting_states"));
  return std::move(*answer);
}

std::expected<CloudState, UserError> set_ai_notes(
    const CloudServices& services, bool enabled,
    std::optional<std::uint32_t> consent) {
  if (enabled) {
    if (!signed_in(services.record()))
      return std::unexpected(cloud_user_error("cloud.notes_signed_out", "not signed in", ""));
    // Asked before the change, so a refusal leaves the file as it was.
    CloudSettings probe;
    if (auto agreed = cloud::cloud_sync::set_ai_notes(probe, true, consent); !agreed)
      return std::unexpected(cloud_user_error("app.unknown", agreed.error().text(), "cloud.ai_notes"));
  }
  return changed_and_told(services, [&](CloudSettings& settings) {
    if (enabled) {
      (void)cloud::cloud_sync::set_ai_notes(settings, true, consent);
    } else {
      // Turning them off asks for no consent and keeps the one given.
      settings.ai_notes = false;
      settings.ai_notes_offered = true;
    }
  });
}

std::expected<CloudState, UserError> ai_notes_offered(
    const CloudServices& services) {
  return changed_and_told(services, [](CloudSettings& settings) { settings.ai_notes_offered = true; });
}

}  // namespace orvane::desktop_sharing::cloud_account

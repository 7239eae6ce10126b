// One sync pass as the desktop runs it, the background loop that runs one every five
// minutes, the device's sync state, and sync failures as the user sees them.
#include <exception>
#include <thread>
#include <variant>

#include <spdlog/spdlog.h>

#include "orvane/base/timefmt.hpp"
#include "orvane/cloud/cloud_api.hpp"
#include "orvane/cloud/endpoint.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/cloud_sync/sync_pass.hpp"
#include "orvane/cloud_sync/sync_records.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/desktop_sharing/cloud_sync.hpp"
#include "orvane/desktop_sharing/share_links.hpp"

namespace orvane::desktop_sharing::cloud_account {

using desktop_accounts::cloud_account::CloudAccount;
using desktop_accounts::cloud_account::CloudAccountState;
using desktop_accounts::cloud_account::CloudServices;

namespace {

namespace cs = cloud_sync::cloud_status;
using cloud::cloud_sync::CloudError;
using cloud::cloud_sync::CloudSettings;
using cloud::cloud_sync::Endpoint;
using cloud::cloud_sync::SyncState;

UserError session_replaced() { return cloud_user_error("cloud.session_expired", "session replaced", ""); }

std::string utc_now() {
  namespace timefmt = base::timefmt;
  return timefmt::format_rfc3339(timefmt::to_utc(timefmt::Clock::now()));
}

// A pass's outcome and its outbox count (0 when it failed before counting).
struct PassRun {
  std::expected<cloud_sync::SyncSummary, UserError> outcome;
  std::uint64_t pending = 0;
};

PassRun failed(UserError error, std::uint64_t pending = 0) { return {std::unexpected(std::move(error)), pending}; }

// Everything between the pass's start and its end; the account lock only for short
// checks, the checkpoint saves and the device state.
PassRun run_started_pass(const CloudServices& services, const Endpoint& endpoint,
                         const CloudSettings& settings, std::uint64_t generation, std::uint64_t revision) {
  CloudAccount& account = services.record();
  auto held = desktop_accounts::cloud_account::fresh_session(account, endpoint);
  if (!held) return failed(std::move(held.error()));
  if (held->generation != generation) return failed(session_replaced());
  auto state = account.with(
      [&](CloudAccountState& record) { return device_state(record, generation); });
  if (!state) return failed(std::move(state.error()));

  const config::Config config = services.settings->load();
  auto local = cloud_sync::collect_local(config, settings, state->device_id);
  if (!local) return failed(sync_user_error(local.error()));
  const std::uint64_t pending = cloud_sync::outbox_len(*local, *state);

  const bool current = account.with([&](CloudAccountState& record) {
    if (!session_current(record, generation)) return false;
    record.activity.apply(cs::sync_event::Started{pending});
    return true;
  });
  if (!current) return failed(session_replaced(), pending);
  services.changed();

  const auto folder = desktop_accounts::cloud_account::cloud_folder();
  const auto checkpoint = [&](const SyncState& progress) {
    account.with([&](CloudAccountState& record) {
      // An old session's progress must not land in the state of whoever signed in since.
      if (session_current(record, generation)) (void)cloud::cloud_sync::save_state(folder, progress);
    });
  };
  cloud::cloud_sync::RestApi api(endpoint, held->session.access_token);
  auto summary = cloud_sync::sync_once(api, *local, *state, checkpoint);
  if (summary) return {std::move(*summary), pending};
  if (std::holds_alternative<CloudError::Unauthorized>(summary.error().value)) {
    desktop_accounts::cloud_account::end_rejected_session(account, services.emit_changed, generation, revision);
    return failed(cloud_user_error("cloud.session_expired", "unauthorized", "cloud.sync"), pending);
  }
  return failed(sync_user_error(summary.error()), pending);
}

}  // namespace

bool session_current(const CloudAccountState& state, std::uint64_t generation) {
  return state.generation == generation && state.session() != nullptr;
}

UserError cloud_user_error(std::string_view code, std::string_view detail, std::string_view step) {
  UserError error = UserError::make(code, desktop_accounts::cloud_account::cloud_provider_name, detail);
  if (!step.empty()) error.log(std::string(step));
  return error;
}

UserError sync_user_error(const CloudError& error) {
  std::string_view code = "cloud.sync_failed";
  if (std::holds_alternative<CloudError::Network>(error.value))
    code = "network.offline";
  else if (std::holds_alternative<CloudError::Unauthorized>(error.value))
    code = "cloud.session_expired";
  return cloud_user_error(code, error.detail(), "cloud.sync");
}

std::expected<SyncState, UserError> device_state(CloudAccountState& state,
                                                 std::uint64_t generation) {
  if (!session_current(state, generation)) return std::unexpected(session_replaced());
  const auto folder = desktop_accounts::cloud_account::cloud_folder();
  auto device = cloud::cloud_sync::state_for_user(folder, state.session()->user.id);
  if (!device) return std::unexpected(sync_user_error(device.error()));
  // Saved at once, so sharing and every later pass derive client ids from the same id.
  if (auto saved = cloud::cloud_sync::save_state(folder, *device); !saved)
    return std::unexpected(cloud_user_error("cloud.share_failed", saved.error().text(), "share.device"));
  return std::move(*device);
}

std::expected<std::string, UserError> sharing_device_id(CloudAccount& account,
                                                        std::uint64_t generation, std::string_view user_id) {
  return account.with(
      [&](CloudAccountState& state) -> std::expected<std::string, UserError> {
        const cloud::cloud_auth::Session* session = state.session();
        if (session == nullptr || session->user.id != user_id) return std::unexpected(session_replaced());
        auto device = device_state(state, generation);
        if (!device) return std::unexpected(std::move(device.error()));
        return std::move(device->device_id);
      });
}

std::expected<void, UserError> run_sync_pass(const CloudServices& services) {
  const auto endpoint = Endpoint::configured();
  if (!endpoint) return std::unexpected(cloud_user_error("cloud.unavailable", "", ""));
  const CloudSettings settings = cloud::cloud_sync::load_settings(desktop_accounts::cloud_account::cloud_folder());
  if (!settings.enabled) return {};

  CloudAccount& account = services.record();
  struct Begun {
    bool signed_in = false;
    bool busy = false;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
  };
  const Begun begun = account.with([](CloudAccountState& state) {
    Begun out{state.session() != nullptr, state.activity.syncing, state.generation, state.revision};
    if (out.signed_in && !out.busy) state.activity.apply(cs::sync_event::Started{0});
    return out;
  });
  if (!begun.signed_in) return {};
  if (begun.busy) return std::unexpected(cloud_user_error("cloud.busy", "", ""));
  services.changed();

  PassRun run = [&] {
    try {
      return run_started_pass(services, *endpoint, settings, begun.generation, begun.revision);
    } catch (const std::exception&) {
      // Whatever broke, the pass ends here, so sync is not left showing a pass running.
      return failed(cloud_user_error("cloud.sync_failed", "interrupted", "cloud.sync"));
    }
  }();

  const bool recorded = account.with([&](CloudAccountState& state) {
    if (!session_current(state, begun.generation)) return false;
    if (run.outcome) {
      state.activity.apply(cs::sync_event::Finished{run.outcome->pending, utc_now()});
      state.last_report = *run.outcome;
      state.sync_error.reset();
    } else {
      state.activity.apply(cs::sync_event::Failed{run.pending, run.outcome.error().code});
      state.sync_error = run.outcome.error();
    }
    return true;
  });
  services.changed();
  if (!run.outcome) return std::unexpected(std::move(run.outcome.error()));
  if (!recorded) return std::unexpected(session_replaced());
  return {};
}

void sync_thread(const CloudServices& services,
                 const std::function<bool(std::chrono::seconds)>& sleep) {
  if (!sleep(first_sync_after)) return;
  do {
    const bool signed_in = services.record().with([](CloudAccountState& state) {
      desktop_accounts::cloud_account::load_stored_session(state, false);
      return state.session() != nullptr;
    });
    // A failure is in the record already; the next cycle tries again.
    if (signed_in && cloud::cloud_sync::load_settings(desktop_accounts::cloud_account::cloud_folder()).enabled)
      (void)run_sync_pass(services);
    // Links of meetings that left the library or may no longer be shared stop whether
    // or not notes sync; a failed pass is retried next cycle.
    if (signed_in) (void)sharing::reconcile_pass(services);
  } while (sleep(sync_every));
}

bool start_cloud_sync_thread(CloudServices services) {
  if (!Endpoint::configured()) return false;
  try {
    std::thread([services = std::move(services)] {
      sync_thread(services, [](std::chrono::seconds wait) {
        std::this_thread::sleep_for(wait);
        return true;
      });
    }).detach();
  } catch (const std::exception& e) {
    spdlog::warn("cloud sync thread not started: {}", e.what());
    return false;
  }
  return true;
}

}  // namespace orvane::desktop_sharing::cloud_account

// Deleting the cloud data or the cloud account: the service's answer first, the local
// bookkeeping only after it, and never that of a user who signed in meanwhile.
#include "orvane/desktop_sharing/cloud_deletion.hpp"

#include <filesystem>
#include <variant>

#include "orvane/cloud/cloud_api.hpp"
#include "orvane/cloud/endpoint.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/desktop_accounts/blocking_pool.hpp"
#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/desktop_sharing/cloud_sync.hpp"

namespace orvane::desktop_sharing::cloud_account {

using desktop_accounts::cloud_account::CloudAccountState;

namespace {

using cloud::cloud_sync::CloudError;
using cloud::cloud_sync::Endpoint;
using cloud::cloud_sync::RestApi;

constexpr std::string_view data_step = "cloud.delete";
constexpr std::string_view account_step = "cloud.delete_account";

// A failure to delete is not reported: the service's copy is gone either way.
void remove_sync_state() {
  std::error_code ignored;
  std::filesystem::remove(desktop_accounts::cloud_account::cloud_folder() / cloud::cloud_sync::sync_state_file,
                          ignored);
}

UserError server_failure(const CloudError& error, std::string_view other_code, std::string_view step) {
  if (std::holds_alternative<CloudError::Network>(error.value))
    return cloud_user_error("network.offline", error.detail(), step);
  return cloud_user_error(other_code, error.detail(), step);
}

}  // namespace

std::expected<std::uint64_t, UserError> delete_data(const desktop_accounts::cloud_account::CloudServices& services) {
  const auto endpoint = Endpoint::configured();
  if (!endpoint) return std::unexpected(cloud_user_error("cloud.unavailable", "", ""));
  desktop_accounts::cloud_account::CloudAccount& account = services.record();
  auto held = desktop_accounts::cloud_account::fresh_session(account, *endpoint);
  if (!held) return std::unexpected(std::move(held.error()));

  // Under the lock, so no pass that starts from here on finds sync on.
  auto off =
      account.with([&](CloudAccountState& state) -> std::expected<void, UserError> {
        if (!session_current(state, held->generation))
          return std::unexpected(cloud_user_error("cloud.session_expired", "session replaced", ""));
        auto saved = cloud::cloud_sync::change_settings(desktop_accounts::cloud_account::cloud_folder(),
                                                        [](auto& settings) { settings.enabled = false; });
        if (!saved) return std::unexpected(cloud_user_error("cloud.delete_failed", saved.error().text(), data_step));
        return {};
      });
  if (!off) return std::unexpected(std::move(off.error()));

  auto deleted = desktop_accounts::cloud_account::on_blocking_pool(
      services, [&] { return RestApi(*endpoint, held->session.access_token).delete_all(); });
  if (!deleted) return std::unexpected(cloud_user_error("cloud.delete_failed", "interrupted", data_step));
  if (!*deleted) return std::unexpected(server_failure(deleted->error(), "cloud.delete_failed", data_step));

  account.with([&](CloudAccountState& state) {
    // Someone who signed in meanwhile keeps their own bookkeeping.
    if (!session_current(state, held->generation)) return;
    remove_sync_state();
    state.clear_sync_progress();
  });
  services.changed();
  return **deleted;
}

std::expected<bool, UserError> delete_account(const desktop_accounts::cloud_account::CloudServices& services) {
  const auto endpoint = Endpoint::configured();
  if (!endpoint) return std::unexpected(cloud_user_error("cloud.unavailable", "", ""));
  desktop_accounts::cloud_account::CloudAccount& account = services.record();
  auto held = desktop_accounts::cloud_account::fresh_session(account, *endpoint);
  if (!held) return std::unexpected(std::move(held.error()));

  auto deleted = desktop_accounts::cloud_account::on_blocking_pool(
      services, [&] { return RestApi(*endpoint, held->session.access_token).delete_account_with_billing(); });
  if (!deleted) return std::unexpected(cloud_user_error("cloud.account_delete_failed", "interrupted", account_step));
  if (!*deleted) {
    const CloudError& error = deleted->error();
    if (std::holds_alternative<CloudError::Unauthorized>(error.value)) {
      desktop_accounts::cloud_account::end_rejected_session(account, services.emit_changed, held->generation,
                                                            held->revision);
      return std::unexpected(
          cloud_user_error("cloud.session_expired", "the sign-in is no longer authorized", account_step));
    }
    return std::unexpected(server_failure(error, "cloud.account_delete_failed", account_step));
  }

  const bool forgotten = account.with([&](CloudAccountState& state) {
    return forget_account_locally(state, held->generation);
  });
  if (forgotten) services.changed();
  return (*deleted)->account_deleted;
}

bool forget_account_locally(CloudAccountState& state,
                            std::uint64_t expected_generation) {
  if (!session_current(state, expected_generation)) return false;
  desktop_accounts::cloud_account::forget_stored_session();
  remove_sync_state();
  state.replace_phase(desktop_accounts::cloud_account::phase::SignedOut{});
  return true;
}

}  // namespace orvane::desktop_sharing::cloud_account

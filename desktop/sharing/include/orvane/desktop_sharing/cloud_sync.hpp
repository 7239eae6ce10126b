// Keeping the signed-in user's notes synchronised with the hosted service: one sync
// pass as the desktop runs it (one at a time, its progress in the account record, its
// outcome dropped when the session changed under it), the background thread that runs
// one every five minutes, this device's sync identity, and the pages' commands that turn
// sync and the hosted AI notes on or off, ask for a pass now and read each meeting's
// cloud state. The engine itself is the core's; here is only its use.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/cloud/cloud_error.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/desktop_accounts/cloud_account_state.hpp"
#include "orvane/desktop_accounts/cloud_session.hpp"

namespace orvane::desktop_sharing::cloud_account {

inline constexpr std::chrono::seconds first_sync_after{30};
inline constexpr std::chrono::seconds sync_every{300};
inline constexpr std::size_t max_meeting_state_paths = 500;

// Whether the session of `generation` is still the one signed in: long work that left
// the account lock records its outcome only then.
bool session_current(const desktop_accounts::cloud_account::CloudAccountState& state, std::uint64_t generation);

// A failure under "Pellum Cloud", logged at once under `step` unless it is empty.
UserError cloud_user_error(std::string_view code, std::string_view detail, std::string_view step);
// A failure of the sync engine or the service: offline, "cloud.session_expired" for a
// refused session, "cloud.sync_failed" otherwise; logged under "cloud.sync".
UserError sync_user_error(const cloud::cloud_sync::CloudError& error);

// This device's sync state for the signed-in user, saved at once; the caller holds the
// account lock. "session replaced" when the record moved past `generation` or nobody
// is signed in; a state that cannot be saved is "cloud.share_failed" ("share.device").
std::expected<cloud::cloud_sync::SyncState, UserError> device_state(
    desktop_accounts::cloud_account::CloudAccountState& state, std::uint64_t generation);
// The device id sharing derives a meeting's client id from, for `user_id` signed in at
// `generation`.
std::expected<std::string, UserError> sharing_device_id(desktop_accounts::cloud_account::CloudAccount& account,
                                                        std::uint64_t generation, std::string_view user_id);

// One pass. Nothing to do (no sync, nobody signed in) is success; "cloud.busy" while
// another runs; "cloud.unavailable" without a service. The outcome is recorded in the
// account only while the session it began with is still the one signed in.
std::expected<void, UserError> run_sync_pass(const desktop_accounts::cloud_account::CloudServices& services);

// The background loop: after the first wait, a pass whenever someone is signed in with
// sync on and a share reconciliation whenever someone is signed in, then the next wait. `sleep` waits and says whether to go on; the program's
// always does.
void sync_thread(const desktop_accounts::cloud_account::CloudServices& services,
                 const std::function<bool(std::chrono::seconds)>& sleep);
// Starts the loop on a detached thread when a service is configured; false otherwise.
bool start_cloud_sync_thread(desktop_accounts::cloud_account::CloudServices services);

// The commands; each change tells the pages and answers the account's state.
std::expected<desktop_accounts::cloud_account::CloudState, UserError> set_enabled(
    const desktop_accounts::cloud_account::CloudServices& services, bool enabled,
    std::optional<bool> include_standalone_notes);
std::expected<desktop_accounts::cloud_account::CloudState, UserError> sync_now(
    const desktop_accounts::cloud_account::CloudServices& services);
// Path → {state, web_url}, for the first 500 paths; empty when nobody is signed in, no
// service is configured or sync is off.
std::expected<nlohmann::json, UserError> meeting_states(const desktop_accounts::cloud_account::CloudServices& services,
                                                        const std::vector<std::string>& paths);
std::expected<desktop_accounts::cloud_account::CloudState, UserError> set_ai_notes(
    const desktop_accounts::cloud_account::CloudServices& services, bool enabled, std::optional<std::uint32_t> consent);
std::expected<desktop_accounts::cloud_account::CloudState, UserError> ai_notes_offered(
    const desktop_accounts::cloud_account::CloudServices& services);

}  // namespace orvane::desktop_sharing::cloud_account

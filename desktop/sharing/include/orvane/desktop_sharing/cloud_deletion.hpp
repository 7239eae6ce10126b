// Removing what sync put on the hosted service, or the hosted account altogether. Only
// the service and this computer's sync bookkeeping change: the notes here are never
// touched, and a failure on the way leaves the bookkeeping as it was.
#pragma once

#include <cstdint>
#include <expected>

#include "orvane/base/error.hpp"
#include "orvane/desktop_accounts/cloud_account_state.hpp"
#include "orvane/desktop_accounts/cloud_session.hpp"

namespace orvane::desktop_sharing::cloud_account {

// Turns sync off first, for good whatever follows, then asks the service to delete
// every synced meeting; answers how many it deleted. The local sync state and progress
// go only after the service said so, and only while the same session is signed in.
std::expected<std::uint64_t, UserError> delete_data(const desktop_accounts::cloud_account::CloudServices& services);

// Deletes the account on the service; then, unless the account changed meanwhile,
// signs out here as `forget_account_locally` does. Answers `account_deleted`.
std::expected<bool, UserError> delete_account(const desktop_accounts::cloud_account::CloudServices& services);

// With the account lock held, and only while `expected_generation` is signed in: the
// stored session and the sync state deleted, sync and AI notes off (the other settings
// kept), signed out, the progress cleared. Whether it forgot anything.
bool forget_account_locally(desktop_accounts::cloud_account::CloudAccountState& state,
                            std::uint64_t expected_generation);

}  // namespace orvane::desktop_sharing::cloud_account

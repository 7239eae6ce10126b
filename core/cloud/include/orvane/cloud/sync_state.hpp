// What note synchronisation remembers between rounds (`sync-state.json` in the cloud
// directory) and the hosted service's answers it reads: the service's view of each
// meeting and the outcome of deleting the account.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/cloud/cloud_error.hpp"
#include "orvane/cloud/random_hex.hpp"

namespace orvane::cloud::cloud_sync {

// The sync status of one entry: an object tagged by `kind`; only `rejected` carries
// data, the service's `reason`.
struct EntryStatus {
  enum Kind : std::uint8_t { Synced, Removed, Behind, Rejected };
  Kind kind = Synced;
  std::string reason;  // rejected only

  bool operator==(const EntryStatus&) const = default;
};

struct Entry {
  std::uint64_t revision = 0;
  std::string hash;
  EntryStatus status;

  static const json::Record<Entry>& json_record();
  bool operator==(const Entry&) const = default;
};

// `last_synced_at` stays the text it was written as.
struct SyncState {
  std::uint32_t version = 0;
  std::string device_id;
  std::optional<std::string> user_id;
  std::map<std::string, Entry> entries;  // by the meeting's client id
  std::optional<std::string> last_synced_at;

  static const json::Record<SyncState>& json_record();
  bool operator==(const SyncState&) const = default;
};

// The service's view of one meeting, an element of the `sync_state` answer.
struct RemoteEntry {
  std::string client_id;
  std::uint64_t revision = 0;
  std::string content_hash;
  std::optional<std::string> deleted_at;

  static const json::Record<RemoteEntry>& json_record();
  bool operator==(const RemoteEntry&) const = default;
};

// What became of the account's records at the payment provider.
enum class StripeCleanup : std::uint8_t { None, Deleted, Pending };

struct AccountDeletion {
  bool account_deleted = false;
  StripeCleanup stripe = StripeCleanup::None;

  static const json::Record<AccountDeletion>& json_record();
  bool operator==(const AccountDeletion&) const = default;
};

inline constexpr std::string_view sync_state_file = "sync-state.json";
inline constexpr std::uint32_t sync_state_version = 1;

json::Read<SyncState> read_sync_state(std::string_view bytes);

// The stored state, or none when there is none to keep: a missing or unreadable file,
// one that does not read, a `version` other than 1 or an empty `device_id`. The
// caller then starts afresh; nothing is reported.
std::optional<SyncState> load_state(const std::filesystem::path& cloud_dir);

// Writes the state through a temporary sibling, under `sync-state.json.lock`. A file
// on disk that `load_state` would not keep is moved aside as
// `sync-state.json.broken-<stamp>` first; one that cannot be read at all is an error,
// and nothing is written.
std::expected<void, IoError> save_state(const std::filesystem::path& cloud_dir, const SyncState& state);

// The state this device uses for the signed-in user (not saved here): the stored one
// when it is theirs; for another user (or none) a fresh one that keeps the device id;
// with nothing stored a new device id, or `Local` "no randomness available".
std::expected<SyncState, CloudError> state_for_user(const std::filesystem::path& cloud_dir, std::string_view user_id,
                                                    RandomSource source = system_random());

// The `sync_state` answer: an array of remote entries (`Failed` "unreadable state answer").
std::expected<std::vector<RemoteEntry>, CloudError> read_remote_state(const json::Json& answer);

// The account deletion answer of a 2xx response: the Stripe outcome, or `Failed`
// "unreadable account delete answer" / "account was not deleted".
std::expected<StripeCleanup, CloudError> read_account_deletion(const json::Json& answer);

}  // namespace orvane::cloud::cloud_sync

namespace orvane::json {

template <>
struct Codec<cloud::cloud_sync::EntryStatus> {
  static Read<cloud::cloud_sync::EntryStatus> read(Reader& r);
  static Json write(const cloud::cloud_sync::EntryStatus& v);
};
template <>
struct EnumForms<cloud::cloud_sync::StripeCleanup> {
  static constexpr std::array<std::string_view, 3> forms = {"none", "deleted", "pending"};
};

}  // namespace orvane::json

// The desktop's local records of shared meetings: the share ledger `cloud/shares.json`
// (per meeting's cloud client identifier, its meeting key and whether the meeting was
// deleted here, so its link can still be stopped) and one keyring item per shared
// meeting holding `Held`, its management token and the service's share identifier.
//
// Every change of the ledger is one load-modify-store under its lock; a missing ledger
// is empty, a damaged one is set aside and logged (never written over), and then the
// next reconciliation also stops this computer's links whose meeting no longer exists,
// so a deletion mark lost with the damaged file does not leave a link public.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/cloud/share.hpp"

namespace orvane::desktop_sharing::sharing {

// ---- The ledger ------------------------------------------------------------------------------

struct Indexed {
  std::string key;  // meeting_spaces::meeting_key
  bool removed = false;

  static const json::Record<Indexed>& json_record();
  bool operator==(const Indexed&) const = default;
};

// Client identifier → entry, names in ascending byte order.
using Ledger = std::map<std::string, Indexed>;

// `shares.json` in the data directory's `cloud` folder.
std::filesystem::path ledger_path();
// Set while a damaged ledger's deletion marks may be lost: the next reconciliation
// sweeps for links of meetings that are gone.
std::filesystem::path sweep_marker_path(const std::filesystem::path& ledger);

// The ledger as it is; empty when missing or damaged (a damaged one is set aside).
Ledger load_ledger(const std::filesystem::path& path);

// One change under the lock: `change` edits the loaded ledger, which is stored only
// when it differs from what was loaded. False when the ledger could not be locked or
// loaded, or the store failed (the file stays as it was).
bool change_ledger(const std::filesystem::path& path, const std::function<void(Ledger&)>& change);

// A meeting deleted on this computer: every entry with its key is marked removed.
void store_share_ledger(const std::filesystem::path& path, std::string_view meeting_key);

// ---- The share credentials ---------------------------------------------------------------------

inline constexpr std::string_view sharing_service = "Pellum Sharing";

struct Held {
  std::string token;
  std::optional<std::string> share_id;

  static const json::Record<Held>& json_record();
  bool operator==(const Held&) const = default;
};

// Exactly 43 characters of A-Z, a-z, 0-9, "-" and "_".
bool valid_token(std::string_view token);

// The meeting's credentials; none for any keyring failure, a missing item, a value that
// does not read as `Held`, or a token of another form.
std::optional<Held> read_held(std::string_view client_id);
// Replaces the item; a refusal is "cloud.keychain_denied" (detail "keychain write
// <fault>"), logged under "share.keychain".
std::expected<void, UserError> store_held(std::string_view client_id, const Held& held);
// Removes the item; a failure is ignored.
void delete_held(std::string_view client_id);

// ---- Creating a link ----------------------------------------------------------------------------------

struct CreateServices {
  // cloud_share::new_token
  std::function<std::expected<std::string, cloud::cloud_sync::CloudError>()> new_token;
  // The service's create call with the meeting's token.
  std::function<std::expected<cloud::cloud_share::ShareView, cloud::cloud_share::ShareError>(std::string_view token)>
      create;
  // The service's failure as the user sees it.
  std::function<UserError(const cloud::cloud_share::ShareError&)> failure;
};

// The Held token reused while the link was never created (no share identifier), else a
// new one; Held stored, the ledger entry added, the service asked, Held stored again with
// the share's identifier. A refusal puts back the Held the meeting had before (none
// unless it was confirmed); any other failure keeps the pending token, so a retry sends
// the same one. No randomness is "cloud.share_failed", logged under "share.create".
std::expected<cloud::cloud_share::ShareView, UserError> create_share(const std::filesystem::path& ledger,
                                                                     std::string_view client_id,
                                                                     std::string_view meeting_key,
                                                                     const CreateServices& services);

// ---- Reconciliation ----------------------------------------------------------------------------------

struct ReconcileServices {
  // The account's links; a failure as the user would see it (only its detail is logged).
  std::function<std::expected<std::vector<cloud::cloud_share::ShareView>, UserError>()> list_shares;
  // Stops one link, as its meeting's deletion or because it may no longer be shared.
  std::function<std::expected<void, cloud::cloud_share::ShareError>(std::string_view share_id,
                                                                    cloud::cloud_share::StopReason reason)>
      stop_share;
  // The client identifiers of the meetings that exist now; none when they cannot be
  // listed (then nothing is swept).
  std::function<std::optional<std::set<std::string>>()> existing_client_ids;
  // Whether the meeting of a live entry's key is present here and may not be shared
  // (restricted, in a space kept out of the cloud, no meeting); unset: never.
  std::function<bool(const std::string& meeting_key)> withdrawn{};
};

struct Reconciled {
  std::vector<std::string> stopped;  // share identifiers
  bool swept = false;                // the sweep after a damaged ledger ran to its end
};

// Stops the links of meetings marked removed (and, after a damaged ledger, this
// computer's links whose meeting is gone) as deleted and those of withdrawn meetings as
// private, deletes their Held items, then drops from
// the ledger the removed entries whose link was stopped or is no longer listed. Talks
// to the service without the ledger's lock; takes it only for the last step.
Reconciled reconcile_shares(const std::filesystem::path& ledger, const ReconcileServices& services);

}  // namespace orvane::desktop_sharing::sharing

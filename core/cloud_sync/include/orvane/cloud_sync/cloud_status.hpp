// What the user sees of the cloud: one indicator for the account, the running
// application's sync activity that feeds it, and each meeting's cloud state with its
// web link. Nothing here talks to the service or writes a file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/cloud/sync_settings.hpp"
#include "orvane/cloud/sync_state.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cloud_sync::cloud_status {

namespace sync_event {
struct Started { std::uint64_t notes = 0; };
struct Finished { std::uint64_t pending = 0; std::string at{}; };
struct Failed { std::uint64_t pending = 0; std::string code{}; };
struct Reset {};
}  // namespace sync_event
using SyncEvent = std::variant<sync_event::Started, sync_event::Finished, sync_event::Failed, sync_event::Reset>;

// How the last sync run ended: fine, unable to reach the service, or a user-error code.
struct Offline {
  bool operator==(const Offline&) const = default;
};
using Problem = std::variant<std::monostate, Offline, std::string>;

// The sync activity of the running application; the caller keeps it behind its lock.
struct Activity {
  bool syncing = false;
  std::uint64_t syncing_notes = 0;
  std::optional<std::string> last_synced_at{};
  Problem problem{};
  std::uint64_t pending = 0;

  void apply(const SyncEvent& event);
  bool operator==(const Activity&) const = default;
};

enum class SignIn : std::uint8_t { SignedOut, SigningIn, SignedIn };

// The account's status; `kind` names it in JSON, with its one payload member. Every
// member has an initializer, so a rule may name only the fields it sets.
struct Indicator {
  enum Kind : std::uint8_t { Unavailable, SignedOut, SigningIn, SyncOff, Syncing, Pending, UpToDate, Offline, Error };
  Kind kind = Unavailable;
  std::optional<std::uint64_t> notes{};    // syncing (when known), pending
  std::optional<std::uint64_t> pending{};  // offline
  std::optional<std::string> at{};         // up to date
  std::optional<std::string> code{};       // error

  nlohmann::json to_json() const;
  bool operator==(const Indicator&) const = default;
};

Indicator indicator(bool configured, SignIn sign_in, bool sync_enabled, const Activity& activity,
                    const std::optional<std::string>& state_last_synced_at);

struct MeetingCloudState {
  enum State : std::uint8_t { Synced, Pending, LocalOnly, Failed, Private };
  State state = Pending;
  std::optional<std::string> web_url{};  // synced only, and only with a web address

  nlohmann::json to_json() const;
  bool operator==(const MeetingCloudState&) const = default;
};

// The cloud state of each readable meeting among `paths`, keyed by the path as given.
// A memo, a dictation, an unreadable note or one with no meeting key gets no entry;
// a spaces store that does not load gives none at all. Without a web base, no links.
std::map<std::string, MeetingCloudState> meeting_states(const config::Config& config,
                                                        const cloud::cloud_sync::CloudSettings& settings,
                                                        const cloud::cloud_sync::SyncState& state,
                                                        std::string_view web_base,
                                                        const std::vector<std::string>& paths);

}  // namespace orvane::cloud_sync::cloud_status

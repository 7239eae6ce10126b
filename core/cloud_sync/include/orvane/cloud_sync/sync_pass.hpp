// One sync pass: makes the hosted service's copy of the user's meetings equal to this
// device's records. It reconciles the sync state with the service's list, plans what to
// push, pushes it in bounded batches and records every answer. It only uploads: nothing
// from the service is ever written into a note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/cloud/cloud_api.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/cloud_sync/sync_records.hpp"

namespace orvane::cloud_sync {

using cloud::cloud_sync::CloudApi;
using cloud::cloud_sync::PushOutcome;
using cloud::cloud_sync::RemoteEntry;
using cloud::cloud_sync::SyncState;

inline constexpr std::size_t max_batch_items = 25;
inline constexpr std::size_t max_batch_bytes = 2'097'152;

// One item of a push.
struct Outgoing {
  struct Upsert {
    CloudRecord record;
    std::uint64_t revision = 0;
    std::string content_hash;  // of the record, computed once by the plan
  };
  struct Delete {
    std::string client_id;
    std::uint64_t revision = 0;
  };
  std::variant<Upsert, Delete> value;

  const std::string& client_id() const;
  std::uint64_t revision() const;
  // The record's hash, or the empty-input hash of a deletion.
  std::string_view content_hash() const;
  // A deletion's "deleted_at" is the time the JSON is made.
  nlohmann::json to_json() const;
};

using Batch = std::vector<Outgoing>;

struct ApplyCounts {
  std::size_t applied = 0;
  std::size_t stale = 0;
  std::size_t rejected = 0;
};

struct SyncSummary {
  std::size_t applied = 0;   // applied or unchanged
  std::size_t rejected = 0;
  std::size_t pending = 0;   // still waiting after the pass, rejected items aside
  std::size_t synced = 0;    // entries synced at the end
  // Synced meetings not deleted from the service because the collection could not
  // vouch that their notes are gone (a listing cut short, a note that did not read).
  std::size_t deletions_held = 0;
};

// Upserts in client-id order, then deletions in client-id order. The state is not changed.
std::vector<Outgoing> plan(const LocalRecords& local, const SyncState& state);
// The deletions `plan` leaves out because the collection cannot vouch for them.
std::size_t held_deletions(const LocalRecords& local, const SyncState& state);
std::size_t outbox_len(const LocalRecords& local, const SyncState& state);

// At most `max_batch_items` items and `max_batch_bytes` of compact item JSON a batch;
// a larger item travels alone.
std::vector<Batch> batches(const std::vector<Outgoing>& outbox);

// Records the service's answer to one batch. An answer of another length fails with
// "push answered a different number of items", one whose outcome names another client
// id than its item with "push answered a different item"; the state is then unchanged.
std::expected<ApplyCounts, CloudError> apply(SyncState& state, const Batch& batch,
                                             const std::vector<PushOutcome>& outcomes);

// Takes the service's view of each meeting into the state.
void reconcile(SyncState& state, const std::vector<RemoteEntry>& remote);

using SyncProgress = std::function<void(const SyncState&)>;

// One pass; `progress` gets the state after every pushed batch and at the end, so the
// caller can save it. Stops at the first failure; what was applied before stays.
std::expected<SyncSummary, CloudError> sync_once(CloudApi& api, const LocalRecords& local, SyncState& state,
                                                 const SyncProgress& progress);

}  // namespace orvane::cloud_sync

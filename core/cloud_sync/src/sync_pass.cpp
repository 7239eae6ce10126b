// The sync pass: plan, batches, the answers recorded in the state, and the pass itself.
#include "orvane/cloud_sync/sync_pass.hpp"

#include "orvane/base/timefmt.hpp"

namespace orvane::cloud_sync {

namespace {

namespace timefmt = base::timefmt;
using cloud::cloud_sync::Entry;
using cloud::cloud_sync::EntryStatus;

std::string utc_now() { return timefmt::format_rfc3339(timefmt::to_utc(timefmt::Clock::now())); }

// What `plan` would push for a synced meeting without a record, before the
// collection's word on it.
std::optional<std::uint64_t> deletion_revision(const Entry& entry) {
  switch (entry.status.kind) {
    case EntryStatus::Removed: return std::nullopt;
    case EntryStatus::Rejected: return entry.revision == 0 ? std::nullopt : std::optional(entry.revision + 1);
    case EntryStatus::Synced:
    case EntryStatus::Behind: return entry.revision + 1;
  }
  return std::nullopt;
}

ApplyCounts run_batches(CloudApi& api, const std::vector<Outgoing>& outbox, SyncState& state,
                        const SyncProgress& progress, std::expected<void, CloudError>& failure) {
  ApplyCounts total;
  for (const Batch& batch : batches(outbox)) {
    std::vector<nlohmann::json> items;
    items.reserve(batch.size());
    for (const auto& item : batch) items.push_back(item.to_json());
    auto outcomes = api.push(items);
    if (!outcomes) {
      failure = std::unexpected(std::move(outcomes.error()));
      return total;
    }
    auto counts = apply(state, batch, *outcomes);
    if (!counts) {
      failure = std::unexpected(std::move(counts.error()));
      return total;
    }
    total.applied += counts->applied;
    total.stale += counts->stale;
    total.rejected += counts->rejected;
    if (progress) progress(state);
  }
  return total;
}

}  // namespace

const std::string& Outgoing::client_id() const {
  return std::visit([](const auto& v) -> const std::string& {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Upsert>) return v.record.client_id;
    else return v.client_id;
  }, value);
}

std::uint64_t Outgoing::revision() const {
  return std::visit([](const auto& v) { return v.revision; }, value);
}

std::string_view Outgoing::content_hash() const {
  if (const auto* up = std::get_if<Upsert>(&value)) return up->content_hash;
  return empty_content_hash;
}

nlohmann::json Outgoing::to_json() const {
  nlohmann::json out = {{"client_id", client_id()}, {"revision", revision()}, {"sensitivity", "normal"},
                        {"content_hash", content_hash()}};
  if (const auto* up = std::get_if<Upsert>(&value)) {
    const CloudRecord& r = up->record;
    out["title"] = r.title;
    out["started_at"] = r.started_at ? nlohmann::json(*r.started_at) : nlohmann::json(nullptr);
    out["notes_md"] = r.notes_md;
    out["summary_md"] = r.summary_md;
    out["transcript_md"] = r.transcript_md;
    out["participants"] = r.participants;
    out["space"] = r.space ? nlohmann::json(*r.space) : nlohmann::json(nullptr);
  } else {
    out["deleted_at"] = utc_now();
  }
  return out;
}

std::vector<Outgoing> plan(const LocalRecords& local, const SyncState& state) {
  std::vector<Outgoing> out;
  for (const auto& [id, record] : local.records) {
    std::string hash = record.content_hash();
    const auto entry = state.entries.find(id);
    if (entry != state.entries.end() && entry->second.hash == hash && entry->second.status.kind != EntryStatus::Behind)
      continue;
    const std::uint64_t revision = entry == state.entries.end() ? 1 : entry->second.revision + 1;
    out.push_back({Outgoing::Upsert{record, revision, std::move(hash)}});
  }
  for (const auto& [id, entry] : state.entries) {
    if (local.records.contains(id) || !local.vouches_gone(id)) continue;
    if (const auto revision = deletion_revision(entry)) out.push_back({Outgoing::Delete{id, *revision}});
  }
  return out;
}

std::size_t held_deletions(const LocalRecords& local, const SyncState& state) {
  std::size_t held = 0;
  for (const auto& [id, entry] : state.entries)
    if (!local.records.contains(id) && !local.vouches_gone(id) && deletion_revision(entry)) ++held;
  return held;
}

std::size_t outbox_len(const LocalRecords& local, const SyncState& state) { return plan(local, state).size(); }

std::vector<Batch> batches(const std::vector<Outgoing>& outbox) {
  std::vector<Batch> out;
  Batch current;
  std::size_t bytes = 0;
  for (const auto& item : outbox) {
    const std::size_t size = item.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    if (current.size() == max_batch_items || (!current.empty() && bytes + size > max_batch_bytes)) {
      out.push_back(std::move(current));
      current.clear();
      bytes = 0;
    }
    current.push_back(item);
    bytes += size;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::expected<ApplyCounts, CloudError> apply(SyncState& state, const Batch& batch,
                                             const std::vector<PushOutcome>& outcomes) {
  if (outcomes.size() != batch.size())
    return std::unexpected(CloudError::Failed{"push answered a different number of items"});
  // Outcomes pair with items by position; one naming another meeting would mark the
  // wrong meeting synced.
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (outcomes[i].client_id != batch[i].client_id())
      return std::unexpected(CloudError::Failed{"push answered a different item"});
  ApplyCounts counts;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Outgoing& item = batch[i];
    const PushOutcome& outcome = outcomes[i];
    const auto previous = state.entries.find(item.client_id());
    const bool had = previous != state.entries.end();
    Entry entry;
    switch (outcome.status) {
      case PushOutcome::Applied:
      case PushOutcome::Unchanged:
        entry.revision = outcome.revision;
        entry.hash = std::string(item.content_hash());
        entry.status.kind = std::holds_alternative<Outgoing::Upsert>(item.value) ? EntryStatus::Synced
                                                                                 : EntryStatus::Removed;
        ++counts.applied;
        break;
      case PushOutcome::Stale:
        entry.revision = outcome.revision;
        entry.hash = had ? previous->second.hash : std::string();
        entry.status.kind = EntryStatus::Behind;
        ++counts.stale;
        break;
      case PushOutcome::Rejected:
        entry.revision = had ? previous->second.revision : 0;
        entry.hash = std::string(item.content_hash());
        entry.status = {EntryStatus::Rejected, outcome.reason};
        ++counts.rejected;
        break;
    }
    state.entries.insert_or_assign(item.client_id(), std::move(entry));
  }
  return counts;
}

void reconcile(SyncState& state, const std::vector<RemoteEntry>& remote) {
  std::map<std::string_view, const RemoteEntry*> listed;
  for (const auto& r : remote) listed.emplace(r.client_id, &r);
  std::erase_if(state.entries, [&](const auto& pair) {
    return pair.second.status.kind != EntryStatus::Rejected && !listed.contains(pair.first);
  });
  for (auto& [id, entry] : state.entries) {
    const auto found = listed.find(id);
    if (found == listed.end()) continue;
    const RemoteEntry& r = *found->second;
    if (r.revision <= entry.revision && r.content_hash == entry.hash) continue;
    entry.revision = std::max(entry.revision, r.revision);
    if (r.deleted_at && r.content_hash == empty_content_hash)
      entry.status = {EntryStatus::Removed, {}};
    else
      entry.status = {r.content_hash == entry.hash ? EntryStatus::Synced : EntryStatus::Behind, {}};
  }
}

std::expected<SyncSummary, CloudError> sync_once(CloudApi& api, const LocalRecords& local, SyncState& state,
                                                 const SyncProgress& progress) {
  auto remote = api.remote_state();
  if (!remote) return std::unexpected(std::move(remote.error()));
  reconcile(state, *remote);

  std::expected<void, CloudError> failure;
  ApplyCounts totals = run_batches(api, plan(local, state), state, progress, failure);
  if (!failure) return std::unexpected(std::move(failure.error()));
  if (totals.stale != 0) {
    // Once more for what the service had newer; stale answers now wait for the next pass.
    const ApplyCounts again = run_batches(api, plan(local, state), state, progress, failure);
    if (!failure) return std::unexpected(std::move(failure.error()));
    totals.applied += again.applied;
    totals.rejected += again.rejected;
  }

  SyncSummary summary{.applied = totals.applied, .rejected = totals.rejected};
  for (const auto& item : plan(local, state)) {
    const auto entry = state.entries.find(item.client_id());
    if (entry == state.entries.end() || entry->second.status.kind != EntryStatus::Rejected) ++summary.pending;
  }
  summary.synced = static_cast<std::size_t>(std::ranges::count_if(
      state.entries, [](const auto& pair) { return pair.second.status.kind == EntryStatus::Synced; }));
  summary.deletions_held = held_deletions(local, state);
  state.last_synced_at = utc_now();
  if (progress) progress(state);
  return summary;
}

}  // namespace orvane::cloud_sync

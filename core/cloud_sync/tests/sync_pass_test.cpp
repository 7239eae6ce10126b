// The sync pass's own logic against a scripted service: what the plan pushes for each
// entry, how batches are cut, how answers and the service's list change the state, and
// what a pass does when the service fails or answers for the wrong item.
#include "orvane/cloud_sync/sync_pass.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace orvane::cloud_sync {
namespace sync_pass_test {

using cloud::cloud_sync::Entry;
using cloud::cloud_sync::EntryStatus;

CloudRecord record(const std::string& id, std::string title = "T", std::size_t transcript_bytes = 0) {
  return CloudRecord{.client_id = id, .title = std::move(title), .transcript_md = std::string(transcript_bytes, 'x'),
                     .started_at = "2026-01-01T00:00:00+00:00"};
}

LocalRecords local_of(std::initializer_list<CloudRecord> records) {
  LocalRecords local;
  for (const auto& r : records) local.records.emplace(r.client_id, r);
  return local;
}

Entry entry(std::uint64_t revision, std::string hash, EntryStatus::Kind kind = EntryStatus::Synced) {
  return Entry{revision, std::move(hash), EntryStatus{kind, kind == EntryStatus::Rejected ? "no" : ""}};
}

struct Planned {
  std::string id;
  std::uint64_t revision;
  bool deletion;
  bool operator==(const Planned&) const = default;
};

std::vector<Planned> planned(const std::vector<Outgoing>& outbox) {
  std::vector<Planned> out;
  for (const auto& item : outbox)
    out.push_back({item.client_id(), item.revision(), std::holds_alternative<Outgoing::Delete>(item.value)});
  return out;
}

TEST(Plan, WhatEachEntryPushes) {
  const auto local = local_of({record("a"), record("b", "edited"), record("c"), record("d")});
  SyncState state;
  state.entries["b"] = entry(4, record("b").content_hash());                       // edited since
  state.entries["c"] = entry(2, record("c").content_hash());                       // unchanged
  state.entries["d"] = entry(9, record("d").content_hash(), EntryStatus::Behind);  // the service is newer
  state.entries["e"] = entry(2, "h");                                              // gone from the device
  state.entries["f"] = entry(5, "h", EntryStatus::Removed);
  state.entries["g"] = entry(0, "h", EntryStatus::Rejected);
  state.entries["h"] = entry(3, "h", EntryStatus::Rejected);
  state.entries["i"] = entry(7, "h", EntryStatus::Behind);
  EXPECT_EQ(planned(plan(local, state)), (std::vector<Planned>{{"a", 1, false},
                                                               {"b", 5, false},
                                                               {"d", 10, false},
                                                               {"e", 3, true},
                                                               {"h", 4, true},
                                                               {"i", 8, true}}));
  EXPECT_EQ(outbox_len(local, state), 6u);
  EXPECT_EQ(held_deletions(local, state), 0u);
}

// A collection that cannot vouch that a note is gone plans no deletion for it.
TEST(Plan, NoDeletionForWhatTheCollectionDidNotSee) {
  SyncState state;
  state.entries["a"] = entry(2, "h");
  state.entries["b"] = entry(2, "h");
  LocalRecords cut;
  cut.complete = false;
  EXPECT_TRUE(plan(cut, state).empty());
  EXPECT_EQ(held_deletions(cut, state), 2u);
  LocalRecords unread;
  unread.unread.insert("a");
  EXPECT_EQ(planned(plan(unread, state)), (std::vector<Planned>{{"b", 3, true}}));
  EXPECT_EQ(held_deletions(unread, state), 1u);
}

TEST(Outgoing, ItemJson) {
  const Outgoing up{Outgoing::Upsert{record("a"), 3, "hash-a"}};
  const auto j = up.to_json();
  EXPECT_EQ(j["client_id"], "a");
  EXPECT_EQ(j["revision"], 3);
  EXPECT_EQ(j["content_hash"], "hash-a");
  EXPECT_EQ(j["sensitivity"], "normal");
  EXPECT_EQ(j["space"], nullptr);
  EXPECT_EQ(j["participants"], nlohmann::json::array());
  EXPECT_FALSE(j.contains("deleted_at"));
  const auto d = Outgoing{Outgoing::Delete{"b", 3}}.to_json();
  EXPECT_EQ(d["content_hash"], empty_content_hash);
  EXPECT_EQ(d["sensitivity"], "normal");
  ASSERT_TRUE(d.contains("deleted_at"));
  EXPECT_TRUE(d["deleted_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_FALSE(d.contains("title"));
}

std::vector<std::size_t> batch_sizes(const std::vector<Outgoing>& outbox) {
  std::vector<std::size_t> sizes;
  for (const auto& b : batches(outbox)) sizes.push_back(b.size());
  return sizes;
}

TEST(Batches, ByCountAndBytes) {
  std::vector<Outgoing> small;
  for (int i = 0; i < 60; ++i) small.push_back({Outgoing::Upsert{record(fmt::format("{:03}", i)), 1, "h"}});
  EXPECT_EQ(batch_sizes(small), (std::vector<std::size_t>{25, 25, 10}));
  // A 3 MiB item travels alone, and closes the batch before it.
  std::vector<Outgoing> with_big = small;
  with_big[30] = {Outgoing::Upsert{record("big", "T", 3 << 20), 1, "h"}};
  EXPECT_EQ(batch_sizes(with_big), (std::vector<std::size_t>{25, 5, 1, 25, 4}));
  // Two items of 1.5 MiB do not share a batch.
  std::vector<Outgoing> halves = {{Outgoing::Upsert{record("p", "T", 3 << 19), 1, "h"}},
                                  {Outgoing::Upsert{record("q", "T", 3 << 19), 1, "h"}}};
  EXPECT_EQ(batch_sizes(halves), (std::vector<std::size_t>{1, 1}));
  EXPECT_TRUE(batches({}).empty());
}

PushOutcome outcome(PushOutcome::Status status, std::string id, std::uint64_t revision, std::string reason = {}) {
  return PushOutcome{status, std::move(id), revision, std::move(reason)};
}

TEST(Apply, EachOutcomeChangesTheEntry) {
  SyncState state;
  state.entries["b"] = entry(4, "old-b");
  state.entries["d"] = entry(6, "old-d");
  const Batch batch = {{Outgoing::Upsert{record("a"), 1, "ha"}}, {Outgoing::Upsert{record("b"), 5, "hb"}},
                       {Outgoing::Delete{"c", 3}}, {Outgoing::Upsert{record("d"), 7, "hd"}},
                       {Outgoing::Upsert{record("e"), 1, "he"}}};
  const auto counts = apply(state, batch,
                            {outcome(PushOutcome::Applied, "a", 1), outcome(PushOutcome::Stale, "b", 9),
                             outcome(PushOutcome::Unchanged, "c", 3), outcome(PushOutcome::Rejected, "d", 0, "too big"),
                             outcome(PushOutcome::Stale, "e", 2)});
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->applied, 2u);
  EXPECT_EQ(counts->stale, 2u);
  EXPECT_EQ(counts->rejected, 1u);
  EXPECT_EQ(state.entries["a"], entry(1, "ha"));
  EXPECT_EQ(state.entries["b"], entry(9, "old-b", EntryStatus::Behind));
  EXPECT_EQ(state.entries["c"], entry(3, std::string(empty_content_hash), EntryStatus::Removed));
  EXPECT_EQ(state.entries["d"], (Entry{6, "hd", EntryStatus{EntryStatus::Rejected, "too big"}}));
  EXPECT_EQ(state.entries["e"], entry(2, "", EntryStatus::Behind));
}

// An answer that does not match the batch item for item changes nothing: by position a
// reordered answer would mark the wrong meetings synced.
TEST(Apply, AnAnswerForOtherItemsIsRefused) {
  SyncState state;
  const Batch batch = {{Outgoing::Upsert{record("a"), 1, "ha"}}, {Outgoing::Delete{"b", 3}}};
  const std::vector<PushOutcome> reordered = {outcome(PushOutcome::Applied, "b", 3),
                                              outcome(PushOutcome::Applied, "a", 1)};
  const std::vector<PushOutcome> short_answer = {outcome(PushOutcome::Applied, "a", 1)};
  for (const auto& [answer, text] : {std::pair{reordered, "push answered a different item"},
                                     std::pair{short_answer, "push answered a different number of items"}}) {
    const auto counts = apply(state, batch, answer);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().detail(), text);
    EXPECT_TRUE(state.entries.empty());
  }
}

RemoteEntry remote(std::string id, std::uint64_t revision, std::string hash, bool deleted = false) {
  return RemoteEntry{std::move(id), revision, std::move(hash),
                     deleted ? std::optional<std::string>("2026-01-01T00:00:00+00:00") : std::nullopt};
}

TEST(Reconcile, TheServicesListChangesTheState) {
  SyncState state;
  state.entries["same"] = entry(3, "h");
  state.entries["deleted"] = entry(2, "h");
  state.entries["newer"] = entry(2, "h");
  state.entries["other"] = entry(5, "h");
  state.entries["unlisted"] = entry(2, "h");
  state.entries["rejected"] = entry(0, "h", EntryStatus::Rejected);
  state.entries["deleted-nonempty"] = entry(2, "h");
  reconcile(state, {remote("same", 3, "h"), remote("deleted", 3, std::string(empty_content_hash), true),
                    remote("newer", 4, "h"), remote("other", 4, "x"), remote("deleted-nonempty", 3, "y", true)});
  EXPECT_EQ(state.entries.size(), 6u);
  EXPECT_FALSE(state.entries.contains("unlisted"));
  EXPECT_EQ(state.entries["same"], entry(3, "h"));
  EXPECT_EQ(state.entries["deleted"], entry(3, "h", EntryStatus::Removed));
  EXPECT_EQ(state.entries["newer"], entry(4, "h"));
  EXPECT_EQ(state.entries["other"], entry(5, "h", EntryStatus::Behind));
  EXPECT_EQ(state.entries["rejected"].status.kind, EntryStatus::Rejected);
  EXPECT_EQ(state.entries["deleted-nonempty"], entry(3, "h", EntryStatus::Behind));
}

// A service in memory: scripted lists and answers, every push recorded.
class ScriptedApi final : public CloudApi {
 public:
  std::expected<std::vector<PushOutcome>, CloudError> push(const std::vector<nlohmann::json>& items) override {
    pushes.push_back(items);
    if (!answers.empty()) {
      auto next = std::move(answers.front());
      answers.pop_front();
      return next;
    }
    std::vector<PushOutcome> out;
    for (const auto& item : items)
      out.push_back(outcome(PushOutcome::Applied, item["client_id"], item["revision"].get<std::uint64_t>()));
    return out;
  }
  std::expected<std::vector<RemoteEntry>, CloudError> remote_state() override { return listed; }
  std::expected<std::uint64_t, CloudError> delete_all() override { return 0; }

  std::expected<std::vector<RemoteEntry>, CloudError> listed = std::vector<RemoteEntry>{};
  std::deque<std::expected<std::vector<PushOutcome>, CloudError>> answers;
  std::vector<std::vector<nlohmann::json>> pushes;
};

TEST(SyncOnce, AnEmptyOutboxPushesNothingAndStillFinishes) {
  ScriptedApi api;
  SyncState state;
  int saves = 0;
  const auto summary = sync_once(api, {}, state, [&](const SyncState&) { ++saves; });
  ASSERT_TRUE(summary);
  EXPECT_TRUE(api.pushes.empty());
  EXPECT_EQ(saves, 1);
  ASSERT_TRUE(state.last_synced_at);
  EXPECT_TRUE(state.last_synced_at->ends_with("+00:00"));
}

TEST(SyncOnce, FailuresStopThePassAndKeepWhatWasApplied) {
  SyncState state;
  state.entries["old"] = entry(1, "h");
  ScriptedApi down;
  down.listed = std::unexpected(CloudError::Network{"offline"});
  const SyncState before = state;
  EXPECT_FALSE(sync_once(down, local_of({record("a")}), state, {}));
  EXPECT_EQ(state, before);

  LocalRecords many;
  for (int i = 0; i < 30; ++i) many.records.emplace(fmt::format("{:02}", i), record(fmt::format("{:02}", i)));
  ScriptedApi failing;
  failing.answers.push_back(std::vector<PushOutcome>{});  // filled below
  for (int i = 0; i < 25; ++i) failing.answers.front()->push_back(outcome(PushOutcome::Applied, fmt::format("{:02}", i), 1));
  failing.answers.push_back(std::unexpected(CloudError::Unauthorized{}));
  int saves = 0;
  const auto result = sync_once(failing, many, state, [&](const SyncState&) { ++saves; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<CloudError::Unauthorized>(result.error().value));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(state.entries.size(), 25u);
  EXPECT_FALSE(state.last_synced_at);
}

TEST(SyncOnce, HeldDeletionsAreReported) {
  ScriptedApi api;
  api.listed = std::vector<RemoteEntry>{remote("unseen", 2, "h")};
  SyncState state;
  state.entries["unseen"] = entry(2, "h");
  LocalRecords cut = local_of({record("a")});
  cut.complete = false;
  const auto summary = sync_once(api, cut, state, {});
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->deletions_held, 1u);
  EXPECT_EQ(summary->pending, 0u);
  ASSERT_EQ(api.pushes.size(), 1u);
  EXPECT_EQ(api.pushes[0].size(), 1u);
  EXPECT_EQ(state.entries["unseen"], entry(2, "h"));
}

}  // namespace sync_pass_test
}  // namespace orvane::cloud_sync

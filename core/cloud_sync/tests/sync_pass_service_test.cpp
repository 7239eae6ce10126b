// Whole sync passes against the loopback stand-in of the hosted service and its
// revision model, through the program's REST client: what reaches the service, in which
// batches and at which revisions, and how its answers leave the state.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/test_support/cloud_service_stub.hpp"
#include "orvane/cloud_sync/sync_pass.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cloud_sync {
namespace sync_pass_service_test {

namespace fs = std::filesystem;
using cloud::cloud_sync::Endpoint;
using cloud::cloud_sync::Entry;
using cloud::cloud_sync::EntryStatus;
using cloud::cloud_sync::RestApi;
using test_support::CloudAnswer;
using test_support::CloudServiceStub;
using test_support::StoredMeeting;

constexpr const char* push_path = "/rest/v1/rpc/sync_push";

CloudRecord record(const std::string& id, std::string title = "T") {
  return CloudRecord{.client_id = id, .title = std::move(title), .started_at = "2026-01-01T00:00:00+00:00"};
}

LocalRecords local_of(const std::vector<CloudRecord>& records) {
  LocalRecords local;
  for (const auto& r : records) local.records.emplace(r.client_id, r);
  return local;
}

SyncState fresh_state() {
  SyncState state;
  state.version = 1;
  state.device_id = "dev-1";
  return state;
}

std::string id_of(int i) { return fmt::format("{:032}", i); }

class Pass : public ::testing::Test {
 protected:
  CloudServiceStub stub;
  Endpoint endpoint{stub.url(), "pk_test"};
  RestApi api{endpoint, "token-1"};
  SyncState state = fresh_state();
  int saves = 0;

  SyncSummary run(const LocalRecords& local) {
    auto summary = sync_once(api, local, state, [&](const SyncState&) { ++saves; });
    EXPECT_TRUE(summary) << (summary ? "" : summary.error().detail());
    return summary.value_or(SyncSummary{});
  }
  // The items of every push, in order.
  std::vector<nlohmann::json> pushes() const {
    std::vector<nlohmann::json> out;
    for (const auto& request : stub.requests_to(push_path)) out.push_back(request.json()["items"]);
    return out;
  }
};

TEST_F(Pass, ANewDeviceWithThreeMeetings) {
  const auto summary = run(local_of({record(id_of(1)), record(id_of(2)), record(id_of(3))}));
  EXPECT_EQ((std::array{summary.applied, summary.rejected, summary.pending, summary.synced}),
            (std::array<std::size_t, 4>{3, 0, 0, 3}));
  const auto sent = pushes();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 3u);
  for (const auto& item : sent[0]) EXPECT_EQ(item["revision"], 1);
  EXPECT_EQ(stub.stored().size(), 3u);
  EXPECT_EQ(saves, 2);  // after the batch and at the end
  EXPECT_TRUE(state.last_synced_at);
}

TEST_F(Pass, SixtyMeetingsInThreeBatchesEachSaved) {
  std::vector<CloudRecord> records;
  for (int i = 0; i < 60; ++i) records.push_back(record(id_of(i)));
  const auto summary = run(local_of(records));
  std::vector<std::size_t> sizes;
  for (const auto& items : pushes()) sizes.push_back(items.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{25, 25, 10}));
  EXPECT_EQ(summary.synced, 60u);
  EXPECT_EQ(saves, 4);
}

TEST_F(Pass, AnEditIsPushedAtTheNextRevision) {
  const std::string id = id_of(1);
  const std::string old_hash = record(id).content_hash();
  stub.store(id, StoredMeeting{4, old_hash, std::nullopt, nullptr});
  state.entries[id] = Entry{4, old_hash, {}};
  const auto summary = run(local_of({record(id, "edited")}));
  EXPECT_EQ(summary.applied, 1u);
  ASSERT_EQ(pushes().size(), 1u);
  EXPECT_EQ(pushes()[0][0]["revision"], 5);
  EXPECT_EQ(state.entries[id], (Entry{5, record(id, "edited").content_hash(), {}}));
}

// The service's list lags: the push meets a newer copy, and the same pass pushes again
// above it.
TEST_F(Pass, StaleAtNineThenPushedAtTenInTheSamePass) {
  const std::string id = id_of(1);
  stub.store(id, StoredMeeting{9, "someone-elses", std::nullopt, nullptr});
  stub.answer("/rest/v1/rpc/sync_state", CloudAnswer::json(nlohmann::json::array()));
  const auto summary = run(local_of({record(id)}));
  const auto sent = pushes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][0]["revision"], 1);
  EXPECT_EQ(sent[1][0]["revision"], 10);
  EXPECT_EQ(summary.applied, 1u);
  EXPECT_EQ(state.entries[id], (Entry{10, record(id).content_hash(), {}}));
  EXPECT_EQ(stub.stored()[id].revision, 10u);
}

TEST_F(Pass, AMeetingDeletedOnTheServiceIsNotPushedBack) {
  const std::string id = id_of(1);
  state.entries[id] = Entry{2, record(id).content_hash(), {}};
  stub.store(id, StoredMeeting{3, test_support::empty_content_hash, "2026-01-01T00:00:00+00:00", nullptr});
  const auto summary = run(local_of({record(id)}));
  EXPECT_TRUE(pushes().empty());
  EXPECT_EQ(state.entries[id].status.kind, EntryStatus::Removed);
  EXPECT_EQ(summary.pending, 0u);
  EXPECT_EQ(summary.synced, 0u);
}

TEST_F(Pass, AMeetingDeletedOnTheDeviceIsPushedOnce) {
  const std::string id = id_of(1);
  state.entries[id] = Entry{2, record(id).content_hash(), {}};
  stub.store(id, StoredMeeting{2, record(id).content_hash(), std::nullopt, nullptr});
  run({});
  const auto sent = pushes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0]["revision"], 3);
  EXPECT_EQ(sent[0][0]["content_hash"], test_support::empty_content_hash);
  EXPECT_TRUE(sent[0][0].contains("deleted_at"));
  EXPECT_EQ(state.entries[id], (Entry{3, test_support::empty_content_hash, {EntryStatus::Removed, ""}}));
  run({});
  EXPECT_EQ(pushes().size(), 1u);
}

TEST_F(Pass, AShortAnswerFailsItsBatchAndKeepsTheEarlierOne) {
  std::vector<CloudRecord> records;
  for (int i = 0; i < 50; ++i) records.push_back(record(id_of(i)));
  int calls = 0;
  stub.rewrite_push_answer([&](nlohmann::json& answer) {
    if (++calls == 2) answer.erase(answer.size() - 1);
  });
  const auto result = sync_once(api, local_of(records), state, [&](const SyncState&) { ++saves; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail(), "push answered a different number of items");
  EXPECT_EQ(state.entries.size(), 25u);
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(state.last_synced_at);
}

TEST_F(Pass, AReorderedAnswerMarksNothingSynced) {
  stub.rewrite_push_answer([](nlohmann::json& answer) { std::reverse(answer.begin(), answer.end()); });
  const auto result = sync_once(api, local_of({record(id_of(1), "one"), record(id_of(2), "two")}), state, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail(), "push answered a different item");
  EXPECT_TRUE(state.entries.empty());
}

TEST_F(Pass, ARejectedDeletionIsOfferedAgainAndIsNotPending) {
  const std::string id = id_of(1);
  const std::string hash = record(id).content_hash();
  state.entries[id] = Entry{2, hash, {}};
  stub.store(id, StoredMeeting{2, hash, std::nullopt, nullptr});
  stub.reject(id, "legal hold");
  for (int pass = 1; pass <= 2; ++pass) {
    const auto summary = run({});
    EXPECT_EQ(summary.rejected, 1u);
    EXPECT_EQ(summary.pending, 0u);
    EXPECT_EQ(state.entries[id].status, (EntryStatus{EntryStatus::Rejected, "legal hold"}));
    EXPECT_EQ(state.entries[id].revision, 2u);
    ASSERT_EQ(pushes().size(), static_cast<std::size_t>(pass));
    EXPECT_EQ(pushes().back()[0]["revision"], 3);
  }
}

// 1,025 meetings on disk: a whole listing keeps every one; a listing cut short deletes
// none it did not see, and the pass says so.
TEST_F(Pass, ALibraryPastTheOldWindowKeepsItsOldestMeeting) {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv home{"ORVANE_HOME", (dir / "home").string()};
  orvane::test_support::ScopedEnv isolated{"PELLUM_ISOLATED_STATE", "1"};
  config::Config config;
  config.output_dir = dir / "meetings";
  fs::create_directories(config.output_dir);
  for (int i = 0; i < 1025; ++i) {
    const int day = i % 28 + 1, month = i / 28 % 12 + 1, year = 2000 + i / 336;
    std::ofstream(config.output_dir / fmt::format("m{:04}.md", i))
        << fmt::format("---\ntitle: \"M{}\"\ntype: meeting\ndate: {}-{:02}-{:02}T09:00:00+00:00\n---\n\nBody.\n", i,
                       year, month, day);
  }
  const cloud::cloud_sync::CloudSettings settings;
  auto whole = collect_local(config, settings, state.device_id);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->records.size(), 1025u);
  EXPECT_EQ(run(*whole).synced, 1025u);
  EXPECT_EQ(run(*whole).applied, 0u);

  auto cut = collect_local(config, settings, state.device_id, 1024);
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->complete);
  stub.clear_requests();
  const auto summary = run(*cut);
  EXPECT_EQ(summary.deletions_held, 1u);
  EXPECT_TRUE(pushes().empty());
  EXPECT_EQ(summary.synced, 1025u);
  for (const auto& [id, meeting] : stub.stored()) EXPECT_FALSE(meeting.deleted_at) << id;
}

}  // namespace sync_pass_service_test
}  // namespace orvane::cloud_sync

#include <gtest/gtest.h>

#include "files.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge_ingest {
namespace {

namespace fs = std::filesystem;
using knowledge::KnowledgeProvenanceManifest;
using storage::policy_fs::BoundRecoveryDirectory;

constexpr std::string_view note_text =
    "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n";

class RecordSource : public ::testing::Test {
 protected:
  RecordSource() {
    config.output_dir = meetings;
    config.knowledge.enabled = true;
    config.knowledge.path = dir.path() / "knowledge";
    fs::create_directories(config.knowledge.path);
    auto bound = BoundRecoveryDirectory::prepare_owner_private(dir.path() / "store");
    EXPECT_TRUE(bound) << bound.error().text();
    store.emplace(std::move(*bound));
  }
  EligibleSource source(const std::string& relative, std::string_view text = note_text) {
    test::write(meetings / relative, text);
    auto read = read_eligible_source(meetings / relative, config);
    EXPECT_TRUE(read) << read.error().message;
    return read ? std::move(*read) : EligibleSource{};
  }
  std::string record(const EligibleSource& from, std::set<std::string> records) {
    auto r = require_v2_provenance(config, *store, from, std::move(records));
    return r ? "recorded" : r.error().message;
  }
  KnowledgeProvenanceManifest manifest() const {
    auto read = knowledge::read_provenance_manifest(*store);
    EXPECT_TRUE(read.trusted);
    return read.manifest;
  }

  test_support::TempDir dir;
  fs::path meetings = dir.path() / "meetings";
  config::Config config;
  std::optional<BoundRecoveryDirectory> store;
};

TEST_F(RecordSource, RecordsTheExactRevisionAndReplacesOnlyItsOwnEntry) {
  const EligibleSource plan = source("2024/Q3 Plan.md");
  const EligibleSource standup = source("standup.md", std::string(note_text) + "More\n");
  ASSERT_EQ(record(plan, {"wiki:1", "log:1"}), "recorded");
  ASSERT_EQ(record(standup, {"wiki:2"}), "recorded");
  ASSERT_EQ(record(plan, {"wiki:3"}), "recorded");

  const KnowledgeProvenanceManifest want{
      4,
      {{"v2:2024/Q3%20Plan", *knowledge::source_revision(plan.content)},
       {"v2:standup", *knowledge::source_revision(standup.content)}},
      {{"v2:2024/Q3%20Plan", {"wiki:3"}}, {"v2:standup", {"wiki:2"}}},
      {"log.md"}};  // the record set of a recorded source replaced whole
  EXPECT_EQ(manifest(), want);
  EXPECT_NE(want.sources.at("v2:standup"), want.sources.at("v2:2024/Q3%20Plan"));

  config.knowledge.adapter = "para";
  ASSERT_EQ(record(standup, {}), "recorded");
  EXPECT_EQ(manifest().managed_logs, (std::set<std::string>{"log.md", "memory/log.md"}));
  config.knowledge.log_file = "log.txt";
  ASSERT_EQ(record(standup, {}), "recorded");
  EXPECT_EQ(manifest().managed_logs.size(), 2u);
}

TEST_F(RecordSource, AnUntrustedManifestIsReplacedByTheNewSourceAlone) {
  const fs::path file = dir.path() / "store" / "knowledge-provenance-v4.json";
  test::write(file, R"({"schema":5,"sources":{"v2:other":"sha256:0"}})");
  const EligibleSource plan = source("plan.md");
  ASSERT_EQ(record(plan, {"wiki:1"}), "recorded");
  const KnowledgeProvenanceManifest got = manifest();
  EXPECT_EQ(got.sources.size(), 1u);
  EXPECT_EQ(got.records, (std::map<std::string, std::set<std::string>>{{"v2:plan", {"wiki:1"}}}));
}

TEST_F(RecordSource, ASourceWithoutAV2TokenWritesNothing) {
  EligibleSource outside = source("plan.md");
  outside.path = dir.path() / "elsewhere" / "plan.md";
  EXPECT_EQ(latest_v2_provenance(outside.path, meetings), std::nullopt);
  EXPECT_EQ(record(outside, {"wiki:1"}), "authorized meeting lacks exact v2 provenance");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "store" / "knowledge-provenance-v4.json")));
  EXPECT_EQ(latest_v2_provenance(meetings / "team" / "plan.md", meetings), "v2:team/plan");
}

}  // namespace
}  // namespace orvane::knowledge_ingest

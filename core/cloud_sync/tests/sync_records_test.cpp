// Which meetings become cloud records and what each record holds, on real notes: the
// meetings folder written by hand, by the note writer and by the library generator, with
// the real spaces store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/cloud_sync/sync_records.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace orvane::cloud_sync {
namespace sync_records_test {

namespace fs = std::filesystem;
namespace spaces = calendar::meeting_spaces;
using cloud::cloud_sync::CloudSettings;

std::string md_note(std::string_view type, std::string_view extra = "", std::string_view body = "## Summary\n\nS.\n") {
  return fmt::format("---\ntitle: \"T\"\ntype: {}\ndate: 2026-03-17T09:00:00+01:00\n{}---\n\n{}", type, extra, body);
}

spaces::Space space(std::string id, std::string name) {
  spaces::Space s;
  s.id = std::move(id);
  s.name = std::move(name);
  return s;
}

struct Records : ::testing::Test {
  test_support::TempDir dir;
  test_support::ScopedEnv home{"ORVANE_HOME", (dir / "home").string()};
  test_support::ScopedEnv isolated{"PELLUM_ISOLATED_STATE", "1"};
  config::Config config;
  CloudSettings settings;

  void SetUp() override {
    config.output_dir = dir / "meetings";
    fs::create_directories(config.output_dir);
    fs::create_directories(dir / "home");
  }
  void write(const std::string& name, const std::string& text) {
    const fs::path path = config.output_dir / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
  }
  LocalRecords collect(std::string_view device = "dev-1", std::size_t limit = max_listed_meetings) {
    auto got = collect_local(config, settings, device, limit);
    EXPECT_TRUE(got) << (got ? "" : got.error().detail());
    return got.value_or(LocalRecords{});
  }
  const CloudRecord* record_of(const LocalRecords& local, std::string_view key, std::string_view device = "dev-1") {
    const auto found = local.records.find(client_id(device, key));
    return found == local.records.end() ? nullptr : &found->second;
  }
  void assign(const std::string& key, const std::string& space_id, std::vector<spaces::Space> named = {}) {
    auto store = spaces::load(config.output_dir);
    ASSERT_TRUE(store);
    for (auto& s : named) store->spaces.push_back(std::move(s));
    ASSERT_TRUE(spaces::assign_meeting(*store, key, space_id, spaces::AssignmentSource::Manual));
    ASSERT_TRUE(spaces::save(config.output_dir, *store));
  }
};

TEST_F(Records, OnlyEligibleNotesAreCollected) {
  write("meeting.md", md_note("meeting"));
  write("restricted.md", md_note("meeting", "sensitivity: restricted\n"));
  write("memo.md", md_note("memo"));
  write("dictation.md", md_note("dictation"));
  write("note.md", md_note("note"));
  write("excluded.md", md_note("meeting"));
  write("gone-space.md", md_note("meeting"));
  write("named-space.md", md_note("meeting"));
  assign("excluded.md", "space-x", {space("space-x", "Private"), space("space-y", "Work")});
  assign("gone-space.md", "space-deleted");
  assign("named-space.md", "space-y");
  settings.excluded_spaces = {"space-x"};

  auto local = collect();
  EXPECT_TRUE(local.complete);
  EXPECT_TRUE(local.unread.empty());
  std::set<std::string> kept;
  for (const auto& key : {"meeting.md", "restricted.md", "memo.md", "dictation.md", "note.md", "excluded.md",
                          "gone-space.md", "named-space.md"})
    if (record_of(local, key)) kept.insert(key);
  EXPECT_EQ(kept, (std::set<std::string>{"gone-space.md", "meeting.md", "named-space.md"}));
  EXPECT_EQ(record_of(local, "gone-space.md")->space, std::nullopt);
  EXPECT_EQ(record_of(local, "named-space.md")->space, "Work");

  settings.standalone_notes = true;
  const auto with_notes = collect();
  EXPECT_NE(record_of(with_notes, "note.md"), nullptr);
}

TEST_F(Records, WhatARecordHolds) {
  write("2026/03/a.md",
        "---\ntitle: \"" + std::string(600, 'e') + "\"\ntype: meeting\ndate: 2026-03-17T09:00:00.5+01:00\n"
        "attendees:\n- \"  Ann Lee \"\n- \"\"\n- \"Bo\"\npeople:\n- \"Bo\"\n- \"Cy\"\n---\n\n"
        "## Summary\n\nWe met.\n\n## Decisions\n\n- Ship it.\n\n## Notes\n\nMine.\n\n## Transcript\n\nHello.\n");
  write("b.md", md_note("meeting", "", "## Action items\n\n- Call Bo.\n"));
  auto local = collect();
  const CloudRecord* a = record_of(local, "2026/03/a.md");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->client_id, client_id("dev-1", "2026/03/a.md"));
  EXPECT_EQ(a->title, std::string(500, 'e'));
  EXPECT_EQ(a->started_at, "2026-03-17T08:00:00.500+00:00");
  EXPECT_EQ(a->participants, (std::vector<std::string>{"Ann Lee", "Bo", "Cy"}));
  EXPECT_EQ(a->summary_md, "We met.\n\n## Decisions\n\n- Ship it.");
  EXPECT_EQ(a->notes_md, "Mine.");
  EXPECT_EQ(a->transcript_md, "Hello.");
  ASSERT_NE(record_of(local, "b.md"), nullptr);
  EXPECT_EQ(record_of(local, "b.md")->summary_md, "## Action items\n\n- Call Bo.");
}

TEST_F(Records, TheNoteWritersMeetingIsCollected) {
  note::markdown::Frontmatter fm;
  fm.title = "Écrit";
  fm.date = *base::timefmt::parse_rfc3339("2026-01-02T10:00:00+00:00");
  fm.attendees = {"Zoë"};
  auto path = note::markdown::write_new_artifact(fm, "\n## Summary\n\nDone.\n", config);
  ASSERT_TRUE(path) << path.error().text();
  auto key = spaces::meeting_key(config.output_dir, *path);
  ASSERT_TRUE(key);
  const auto local = collect();
  const CloudRecord* r = record_of(local, *key);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->title, "Écrit");
  EXPECT_EQ(r->summary_md, "Done.");
  EXPECT_EQ(r->participants, std::vector<std::string>{"Zoë"});
}

TEST(RecordHash, ChangesWithParticipantOrderAndSpaceButNotTheClientId) {
  CloudRecord a{.client_id = "x", .title = "T", .participants = {"A", "B"}, .started_at = "2026-01-01T00:00:00+00:00"};
  CloudRecord reordered = a;
  reordered.participants = {"B", "A"};
  CloudRecord spaced = a;
  spaced.space = "Work";
  CloudRecord renamed = a;
  renamed.client_id = "y";
  EXPECT_NE(a.content_hash(), reordered.content_hash());
  EXPECT_NE(a.content_hash(), spaced.content_hash());
  EXPECT_EQ(a.content_hash(), renamed.content_hash());
  // The compact array of the fields, non-ASCII kept as UTF-8.
  CloudRecord plain{.title = "é", .participants = {"A"}};
  EXPECT_EQ(plain.content_hash(), sha256_hex(R"(["é",null,"","","",["A"],null])"));
  EXPECT_EQ(sha256_hex(""), empty_content_hash);
}

TEST(ClientId, HalfTheDigestOfDeviceAndKey) {
  const std::string id = client_id("dev-1", "2026/03/a.md");
  EXPECT_EQ(id, sha256_hex("dev-1\n2026/03/a.md").substr(0, 32));
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(id, client_id("dev-2", "2026/03/a.md"));
}

// The whole corpus is listed: a library past the old window of 1,024 loses none of its
// oldest meetings.
TEST_F(Records, EveryEligibleMeetingOfALargeLibrary) {
  const auto library = test_support::generate_library(
      config.output_dir, {.notes = 1600, .mean_note_bytes = 400, .vocabulary = 2000, .restricted_per_mille = 30});
  std::set<std::string> expected;
  for (const auto& n : library.notes)
    if (n.type == "meeting" && !n.restricted) expected.insert(client_id("dev-1", *spaces::meeting_key(config.output_dir, n.path)));
  ASSERT_GT(expected.size(), 1025u);
  const auto local = collect();
  EXPECT_TRUE(local.complete);
  std::set<std::string> got;
  for (const auto& [id, r] : local.records) got.insert(id);
  EXPECT_EQ(got, expected);
}

// A listing cut short says so, and vouches for no missing meeting.
TEST_F(Records, AListingCutShortVouchesForNothingMissing) {
  write("old.md", md_note("meeting").replace(md_note("meeting").find("2026-03-17"), 10, "2020-01-01"));
  write("new.md", md_note("meeting"));
  const auto cut = collect("dev-1", 1);
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.unseen, 1u);
  EXPECT_NE(record_of(cut, "new.md"), nullptr);
  EXPECT_FALSE(cut.vouches_gone(client_id("dev-1", "old.md")));
  const auto whole = collect();
  EXPECT_TRUE(whole.complete);
  EXPECT_TRUE(whole.vouches_gone(client_id("dev-1", "deleted.md")));
}

TEST_F(Records, AFolderThatCannotBeListedFailsTheCollection) {
  fs::remove_all(config.output_dir);
  auto got = collect_local(config, settings, "dev-1");
  ASSERT_FALSE(got);
  EXPECT_TRUE(std::holds_alternative<CloudError::Local>(got.error().value));
}

}  // namespace sync_records_test
}  // namespace orvane::cloud_sync

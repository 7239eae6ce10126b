// The library records' JSON forms, the draft-line tidying and the folder walk behind
// the storage figures, over small trees made in a temporary folder.
#include "orvane/desktop_state/library_records.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <unistd.h>

#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_state {
namespace {

namespace fs = std::filesystem;
namespace lr = library_records;
using test_support::write_text;

lr::AdjacentArtifact artifact() {
  return {"/m/brief.md", "brief.md", "markdown", true, "2026-03-02T09:00:00+01:00", false};
}

TEST(LibraryRecords, MeetingDetailWritesEveryKeyInOrderAndLeavesOutOnlyTheThreeUnknowns) {
  lr::MeetingDetail detail;
  detail.path = "/m/a.md";
  detail.title = "Standup";
  detail.date = "2026-03-02";
  detail.duration = "12m";
  detail.content_type = "meeting";
  EXPECT_EQ(lr::meeting_detail_text(detail),
            R"({"path":"/m/a.md","title":"Standup","date":"2026-03-02","duration":"12m","content_type":"meeting",)"
            R"("status":null,"context":null,"attendees":[],"calendar_event":null,"calendar_association":null,)"
            R"("action_items":[],"decisions":[],"related_people":[],"related_topics":[],"related_meetings":[],)"
            R"("related_commitments":[],"adjacent_artifacts":[],"sections":[],"speaker_map":[],"capture":null,)"
            R"("sensitivity":null,"debrief":null,"edited_sections":[],"template":null,"summary_issue":null})");

  detail.call_ended_at = "2026-03-02T09:30:00+01:00";
  detail.call_app = "Zoom";
  detail.imported_from = "granola";
  detail.template_name = "standup";
  detail.action_items.push_back(json::Json{{"text", "Ship"}, {"owner", nullptr}});
  const auto text = lr::meeting_detail_text(detail);
  ASSERT_TRUE(text) << text.error().text();
  const auto parsed = json::Json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys[4], "call_ended_at");
  EXPECT_EQ(keys[5], "call_app");
  EXPECT_EQ(keys[24], "imported_from");
  EXPECT_EQ(parsed["template"], "standup");
  // A nested record keeps its own keys in its own order.
  EXPECT_EQ(parsed["action_items"][0].dump(), R"({"text":"Ship","owner":null})");
}

TEST(LibraryRecords, AnArtifactIsTheSameObjectAloneAndInsideADetail) {
  lr::MeetingDetail detail;
  detail.adjacent_artifacts = {artifact()};
  const auto text = lr::meeting_detail_text(detail);
  ASSERT_TRUE(text);
  const json::Json inside = json::Json::parse(*text)["adjacent_artifacts"][0];
  EXPECT_EQ(inside, lr::adjacent_artifact_value(artifact()));
  EXPECT_EQ(lr::adjacent_artifact_text(artifact()),
            R"({"path":"/m/brief.md","filename":"brief.md","kind":"markdown","editable":true,)"
            R"("openedAt":"2026-03-02T09:00:00+01:00","reviewAvailable":false})");
}

TEST(LibraryRecords, ProactiveContextBundleKeysAndATextThatIsNotUtf8Fails) {
  lr::ProactiveContextBundle digest{"A week", "# Week", 3, 1, 2, 0};
  EXPECT_EQ(lr::proactive_context_bundle_text(digest),
            R"({"summary":"A week","markdown":"# Week","recentMeetingCount":3,"recentMemoCount":1,)"
            R"("staleCommitmentCount":2,"losingTouchCount":0})");
  digest.summary = "bad \xff byte";
  EXPECT_FALSE(lr::proactive_context_bundle_text(digest));
}

TEST(LibraryRecords, JoinLinesKeepsTrimmedNonBlankLinesInOrder) {
  const std::string fallback = "- (none yet)";
  const struct {
    std::optional<std::string_view> text;
    std::string want;
  } cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {" \t\r\n\n\u00a0\u3000\r\n", fallback},
      {"  only line \t", "only line"},
      {"  - first  item \r\n\r\n\t- second\r\n   \n- third\n", "- first  item\n- second\n- third"},
      // A carriage return inside a line is kept; one at the end is trimmed.
      {"a\rb\nc\r", "a\rb\nc"},
      {"\u3000wide\u00a0\nnext", "wide\nnext"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::join_lines(c.text, fallback), c.want) << c.want;
}

struct FolderWalk : ::testing::Test {
  test_support::TempDir tmp;
  fs::path root = tmp / "tree";
  FolderWalk() {
    fs::create_directories(root / "sub" / "deeper");
    write_text(root / "a.txt", "12345");
    write_text(root / ".hidden", "123");
    write_text(root / "sub" / "deeper" / "b.bin", std::string(100, 'x'));
  }
};

TEST_F(FolderWalk, CountsRegularFilesAndTheirLengths) {
  EXPECT_EQ(commands::dir_size_bytes(tmp / "missing"), (commands::FolderSize{0, 0, true}));
  fs::create_directories(tmp / "empty");
  EXPECT_EQ(commands::dir_size_bytes(tmp / "empty"), (commands::FolderSize{0, 0, true}));
  EXPECT_EQ(commands::dir_size_bytes(root / "a.txt"), (commands::FolderSize{5, 1, true}));
  EXPECT_EQ(commands::dir_size_bytes(root), (commands::FolderSize{108, 3, true}));
}

TEST_F(FolderWalk, LinksAreNeverFollowedInsideButAGivenLinkIsWalked) {
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  write_text(outside / "big.wav", std::string(10'000, 'x'));
  fs::create_symlink(outside / "big.wav", root / "big-link");
  fs::create_symlink(outside, root / "folder-link");
  EXPECT_EQ(commands::dir_size_bytes(root), (commands::FolderSize{108, 3, true}));

  fs::create_symlink(root, tmp / "root-link");
  EXPECT_EQ(commands::dir_size_bytes(tmp / "root-link"), (commands::FolderSize{108, 3, true}));
}

TEST_F(FolderWalk, AFolderThatCannotBeListedIsSkippedAndItsSiblingsCount) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  fs::permissions(root / "sub", fs::perms::none);
  EXPECT_EQ(commands::dir_size_bytes(root), (commands::FolderSize{8, 2, true}));
  fs::permissions(root / "sub", fs::perms::owner_all);
}

TEST_F(FolderWalk, StorageStatsRowSumsTheFourFoldersAndAnswersZerosForMissingOnes) {
  fs::create_directories(root / "memos");
  write_text(root / "memos" / "m.md", "12");
  const fs::path config = tmp / "config.toml";
  write_text(config, "output_dir = \"" + root.string() + "\"\n[transcription]\nmodel_path = \"" +
                         (tmp / "no-models").string() + "\"\n");
  desktop_dispatch::Rows rows;
  bind_library_record_rows(rows, {std::make_shared<const desktop_state::Settings>(config), nullptr});
  const auto grants =
      *desktop_dispatch::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":["cmd_get_storage_stats"]}})");
  desktop_dispatch::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};
  EXPECT_EQ(invoke.answer("cmd_get_storage_stats", nlohmann::json::object()),
            desktop_dispatch::success(R"({"meetings":{"bytes":110,"count":4},"memos":{"bytes":2,"count":1},)"
                                      R"("models":{"bytes":0},"screens":{"bytes":0,"count":0},"total_bytes":112})"));
}

TEST(StorageStatsRow, AFailedWorkerAnswersAnEmptyObject) {
  desktop_dispatch::Rows rows;
  const auto no_path = std::make_shared<const desktop_state::Settings>(
      std::function<std::filesystem::path()>([]() -> std::filesystem::path { throw std::runtime_error("no settings path"); }));
  bind_library_record_rows(rows, {no_path, nullptr});
  const auto grants =
      *desktop_dispatch::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":["cmd_get_storage_stats"]}})");
  desktop_dispatch::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};
  EXPECT_EQ(invoke.answer("cmd_get_storage_stats", nlohmann::json::object()), desktop_dispatch::success("{}"));
}

}  // namespace
}  // namespace orvane::desktop_state

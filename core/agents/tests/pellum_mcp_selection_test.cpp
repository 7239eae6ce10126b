#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::agents::pellum_mcp {
namespace {

std::string outcome(std::string_view text) {
  auto r = json::read<Selection>(text);
  return r ? "read" : r.error().message;
}

TEST(SelectionRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"meetings":["/m/a.md"]})", "read"},
      {R"({"version":2,"meetings":[],"ids":{},"picked_by":"app"})", "read"},
      {R"({"version":1,"ids":{}})", "missing field `meetings`"},
      {R"({"meetings":null})", "invalid type: null, expected a sequence"},
      {R"({"version":-1,"meetings":[]})", "invalid value: integer `-1`, expected u32"},
      {"[]", "invalid length 1, expected struct Selection with 3 elements"},
      {R"([1])", "invalid length 1, expected struct Selection with 3 elements"},
      {R"([1,["/m/a.md"]])", "read"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;
}

TEST(SelectionRecord, DefaultsAndRepeatedIds) {
  auto s = parse_selection(R"({"meetings":["/m/a.md"],"ids":{"/m/a.md":"one","/m/a.md":"two"}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->version, 0u);
  EXPECT_EQ(s->ids, (std::map<std::string, std::string>{{"/m/a.md", "two"}}));
  auto bare = parse_selection(R"({"meetings":[]})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->ids.empty());
}

TEST(SelectionRecord, SharingRefusesWholeSelections) {
  std::string hundred = R"({"meetings":[)";
  for (int i = 0; i < 100; ++i) hundred += (i ? "," : "") + std::string(R"("/m/)") + std::to_string(i) + R"(.md")";
  const std::pair<std::string, bool> cases[] = {
      {hundred + "]}", true},
      {hundred + R"(,"/m/extra.md"]})", false},
      {R"({"meetings":["/m/a.md",""]})", false},
      {R"({"meetings":["m/a.md"]})", false},
      {R"({"meetings":["~/a.md"]})", false},
      {R"({"meetings":["/m/a.md"],"version":"1"})", false},
  };
  for (const auto& [text, ok] : cases) {
    auto s = parse_selection(text);
    EXPECT_EQ(s.has_value(), ok) << text.substr(0, 80);
    if (!s) {
      EXPECT_EQ(s.error(), SelectionError::Invalid);
    }
  }
  EXPECT_EQ(message(SelectionError::Invalid), "The list of shared meetings is invalid. Nothing is shared.");
}

TEST(SelectionRecord, FileStates) {
  test_support::TempDir dir;
  const auto path = dir / "mcp-selection.json";
  auto missing = read_selection(path);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->meetings.empty());

  test_support::write_text(path, R"({"version":1,"meetings":["/m/a.md"]})");
  auto read = read_selection(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->meetings, std::vector<std::string>{"/m/a.md"});

  test_support::write_text(path, R"({"version":1})");
  EXPECT_EQ(read_selection(path), std::unexpected(SelectionError::Invalid));

  // Something is there but cannot be read: that is not "nothing shared" silently.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(read_selection(path), std::unexpected(SelectionError::Unreadable));
  EXPECT_EQ(message(SelectionError::Unreadable), "The list of shared meetings could not be read.");
}

TEST(SelectionFile, DefaultPathAndWriting) {
  test_support::TempDir dir;
  {
    test_support::ScopedEnv chosen("PELLUM_MCP_SELECTION", "relative/sel.json");
    EXPECT_EQ(default_selection_path(), "relative/sel.json");
  }
  test_support::ScopedEnv unset("PELLUM_MCP_SELECTION", std::nullopt);
  test_support::ScopedEnv home("HOME", dir.path().string());
  EXPECT_EQ(default_selection_path(), dir / ".pellum/mcp-selection.json");

  const auto path = dir / "deep/er/mcp-selection.json";
  Selection selection{.version = 7, .meetings = {"/m/b.md", "/m/a.md"}, .ids = {}};
  ASSERT_TRUE(write_selection_at(path, selection));
  EXPECT_EQ(test_support::read_text(path), "{\n  \"version\": 2,\n  \"meetings\": [\n    \"/m/b.md\",\n    \"/m/a.md\"\n  ]\n}");
  EXPECT_EQ(test_support::mode_of(path) & 0777, 0600u);
  selection.ids = {{"/m/b.md", "bbb"}, {"/m/a.md", "aaa"}};
  ASSERT_TRUE(write_selection_at(path, selection));
  EXPECT_TRUE(test_support::read_text(path).ends_with("\"ids\": {\n    \"/m/a.md\": \"aaa\",\n    \"/m/b.md\": \"bbb\"\n  }\n}"));
  EXPECT_EQ(read_selection(path)->ids, selection.ids);
  for (const char* invalid : {"/", ""}) {
    const auto refused = write_selection_at(invalid, selection);
    ASSERT_FALSE(refused) << invalid;
    EXPECT_TRUE(std::holds_alternative<McpError::InvalidSelectionPath>(refused.error().value)) << invalid;
    EXPECT_EQ(refused.error().text(), "Invalid MCP selection path") << invalid;
  }
  test_support::ScopedCwd cwd(dir.path());
  ASSERT_TRUE(write_selection_at("bare.json", selection));
  EXPECT_TRUE(std::filesystem::exists(dir / "bare.json"));
}

TEST(MeetingIds, DerivedFromDateCapturedAtAndType) {
  const std::string dated =
      "---\ntitle: One\ndate: 2025-03-04\ncaptured_at: 2025-03-04T09:30:00-05:00\ntype: meeting\n---\nbody\n";
  EXPECT_EQ(derive_meeting_id(dated), "886c5bf98bbd47d9");
  // Title, body and surrounding white space do not move the id; the text does without a date.
  EXPECT_EQ(derive_meeting_id("---\ntitle: Two\ndate:  2025-03-04 \ncaptured_at: 2025-03-04T09:30:00-05:00\n"
                              "type: meeting\n---\nother\n"),
            "886c5bf98bbd47d9");
  EXPECT_NE(derive_meeting_id("---\ntitle: a\n---\nx"), derive_meeting_id("---\ntitle: a\n---\ny"));
  EXPECT_NE(derive_meeting_id("---\ndate: 2025-03-04\n---\n"), derive_meeting_id("---\ndate: 2025-03-04\ntype: memo\n---\n"));
  EXPECT_EQ(short_digest("/m/gone.md").size(), 16u);
}

TEST(MeetingIds, SelectAndAssignKeepIdsUnique) {
  test_support::TempDir dir;
  const std::string twin = "---\ntitle: T\ndate: 2026-01-01T10:00:00Z\ntype: meeting\n---\n";
  const auto a = (dir / "a.md").string(), b = (dir / "b.md").string(), c = (dir / "c.md").string();
  test_support::write_text(a, twin);
  test_support::write_text(b, twin + "other body");
  test_support::write_text(c, twin);
  const std::string base = derive_meeting_id(twin);
  const std::string gone = (dir / "gone.md").string();
  Selection selection{.version = 2, .meetings = {a, b, a, gone, c}, .ids = {{c, base + "-2"}, {"/elsewhere.md", "x"}}};
  const std::vector<SelectedMeeting> want = {
      {a, base}, {b, base + "-3"}, {gone, short_digest(gone)}, {c, base + "-2"}};
  EXPECT_EQ(select_meetings(selection), want);
  EXPECT_EQ(assign_meeting_id(selection, c, twin), base + "-2");
  EXPECT_EQ(assign_meeting_id(selection, a, twin), base);
  selection.ids[a] = base;
  EXPECT_EQ(assign_meeting_id(selection, b, twin), base + "-3");
  EXPECT_TRUE(select_meetings(Selection{}).empty());
}

}  // namespace
}  // namespace orvane::agents::pellum_mcp

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orvane/agents/mcp_selection.hpp"
#include "support/env.hpp"

namespace orvane::pellum_mcp {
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
  testing::TempDir dir;
  const auto path = dir / "mcp-selection.json";
  auto missing = read_selection(path);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->meetings.empty());

  testing::write_text(path, R"({"version":1,"meetings":["/m/a.md"]})");
  auto read = read_selection(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->meetings, std::vector<std::string>{"/m/a.md"});

  testing::write_text(path, R"({"version":1})");
  EXPECT_EQ(read_selection(path), std::unexpected(SelectionError::Invalid));

  // Something is there but cannot be read: that is not "nothing shared" silently.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(read_selection(path), std::unexpected(SelectionError::Unreadable));
  EXPECT_EQ(message(SelectionError::Unreadable), "The list of shared meetings could not be read.");
}

}  // namespace
}  // namespace orvane::pellum_mcp

// The quick look at date, type and sensitivity against the full front matter reader:
// wherever both answer they agree, on a table of awkward blocks, on a generated
// library and on that library's blocks edited at random lines.
#include "orvane/note/frontmatter_glance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace orvane::note::markdown {
namespace {

const bool pinned_zone = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

// The block of a whole note, as the listing hands it over.
std::string block_of(std::string_view note) { return std::string(split_frontmatter(note).frontmatter); }

// Where the glance answers and the full reader accepts, the three values are the same.
// Returns whether the glance answered.
bool expect_agreement(const std::string& block, const std::string& label) {
  const auto glance = glance_frontmatter(block);
  if (!glance) return false;
  const auto full = read_frontmatter(block);
  if (!full) return true;  // the listing reads such a note in full later and drops it there
  EXPECT_EQ(base::timefmt::format_rfc3339(glance->date), base::timefmt::format_rfc3339(full->date)) << label;
  EXPECT_EQ(glance->type, full->type) << label;
  EXPECT_EQ(glance->sensitivity, full->sensitivity) << label;
  return true;
}

constexpr std::string_view head = "\ntitle: Weekly sync\n";

struct Case {
  const char* name;
  std::string block;
  bool answers;  // the glance is expected to be sure
};

std::vector<Case> awkward_blocks() {
  const std::string h(head);
  return {
      {"plain", h + "type: meeting\ndate: 2025-03-04T09:30:00+01:00\n", true},
      {"quoted values", h + "type: \"memo\"\ndate: '2025-03-04'\nsensitivity: 'restricted'\n", true},
      {"local wall time", h + "type: note\ndate: 2025-03-04T09:30:00\n", true},
      {"wall time with a space", h + "type: note\ndate: 2025-03-04 09:30\n", false},
      {"null sensitivity", h + "type: meeting\ndate: 2025-03-04\nsensitivity: null\n", true},
      {"tilde sensitivity", h + "type: meeting\ndate: 2025-03-04\nsensitivity: ~\n", false},
      {"unknown sensitivity", h + "type: meeting\ndate: 2025-03-04\nsensitivity: secret\n", false},
      {"trailing comment on date", h + "type: meeting\ndate: 2025-03-04 # moved\n", false},
      {"comment line at the margin", h + "# written by hand\ntype: meeting\ndate: 2025-03-04\n", true},
      {"duplicate date", h + "type: meeting\ndate: 2025-03-04\ndate: 2026-01-01\n", false},
      {"duplicate type", h + "type: meeting\ntype: memo\ndate: 2025-03-04\n", false},
      {"missing date", h + "type: meeting\n", false},
      {"missing type", h + "date: 2025-03-04\n", false},
      {"look-alike keys", h + "Date: 2020-01-01\ndates: 2021-01-01\ntype_: memo\ntype: meeting\ndate: 2025-03-04\n",
       true},
      {"key with a space before the colon", h + "type: meeting\ndate : 2020-01-01\ndate: 2025-03-04\n", false},
      {"quoted key", h + "type: meeting\n\"date\": 2020-01-01\n", false},
      {"colon without a space", h + "type: meeting\ndate:2025-03-04\n", false},
      {"date as an integer", h + "type: meeting\ndate: 20250304\n", false},
      {"date folded onto the next line", h + "type: meeting\ndate: 2025-03-04\n  09:30\n", false},
      {"date in a block scalar", h + "type: meeting\ndate: |\n  2025-03-04\n", false},
      {"escaped quote in date", h + "type: meeting\ndate: \"2025-03-04\\u0030\"\n", false},
      {"tab", h + "type: meeting\ndate:\t2025-03-04\n", false},
      {"tab elsewhere", "\ntitle: a\tb\ntype: meeting\ndate: 2025-03-04\n", false},
      {"crlf", "\r\ntitle: x\r\ntype: meeting\r\ndate: 2025-03-04\r\n", false},
      {"bom after the fence", "\n\xEF\xBB\xBFtitle: x\ntype: meeting\ndate: 2025-03-04\n", false},
      {"text after the opening fence", " x\ntitle: x\ntype: meeting\ndate: 2025-03-04\n", false},
      {"non-UTF-8 title", "\ntitle: caf\xE9\ntype: meeting\ndate: 2025-03-04\n", true},
      {"title quoted across lines hides a date",
       "\ntitle: \"first\ndate: 2020-01-01\"\ntype: meeting\ndate: 2025-03-04\n", false},
      {"nested quote across lines hides a date",
       h + "action_items:\n- task: \"first\ndate: 2020-01-01\"\n  assignee: x\ntype: meeting\ndate: 2025-03-04\n",
       false},
      {"single quotes across lines", "\ntitle: 'a\ntype: memo'\ntype: meeting\ndate: 2025-03-04\n", false},
      {"doubled single quote", "\ntitle: 'it''s'\ntype: meeting\ndate: 2025-03-04\n", true},
      {"flow list across lines", "\ntitle: x\ntags: [a,\ntype: memo]\ntype: meeting\ndate: 2025-03-04\n", false},
      {"flow list on its line", "\ntitle: x\ntags: [a, b]\ntype: meeting\ndate: 2025-03-04\n", true},
      {"block scalar title holding key-like lines",
       "\ntitle: |\n  date: 2020-01-01\n  \"open\ntype: meeting\ndate: 2025-03-04\n", true},
      {"block scalar in a nested item", h + "decisions:\n- |\n  x\ntype: meeting\ndate: 2025-03-04\n", false},
      {"anchor and alias", h + "type: meeting\nwhen: &d 2020-01-01\ndate: *d\n", false},
      {"tagged date", h + "type: meeting\ndate: !!str 2025-03-04\n", false},
      {"tag form of the type", h + "type: !memo\ndate: 2025-03-04\n", false},
      {"document end marker", h + "type: meeting\ndate: 2025-03-04\n...\ntype: memo\n", false},
      {"indented root", "\n  title: x\n  type: meeting\n  date: 2025-03-04\n", false},
      {"sequence under the date", h + "type: meeting\ndate:\n- 2025-03-04\n", false},
      {"mapping under the type", h + "type:\n  kind: memo\ndate: 2025-03-04\n", false},
      {"plain scalar continued at the margin", "\ntitle: a\nb\ntype: meeting\ndate: 2025-03-04\n", false},
      {"attendees and action items",
       h + "attendees:\n- \"Sam O'Brien\"\naction_items:\n- assignee: \"Sam\"\n  task: \"Do \\\"it\\\"\"\n  status: "
           "open\ntype: dictation\ndate: 2025-03-04\n",
       true},
      {"invalid value elsewhere", h + "type: meeting\ndate: 2025-03-04\nduration: [1, 2]\n", true},
      {"gap in daylight saving", h + "type: meeting\ndate: 2025-03-30T02:30:00\n", true},
      {"oversized title", "\ntitle: " + std::string(200'000, 'x') + "\ntype: memo\ndate: 2025-03-04\n", true},
  };
}

TEST(FrontmatterGlance, AgreesWithTheFullReaderOnAwkwardBlocks) {
  for (const Case& c : awkward_blocks()) EXPECT_EQ(expect_agreement(c.block, c.name), c.answers) << c.name;
}

TEST(FrontmatterGlance, ReadsTheValuesOfTheCommonLayout) {
  const auto glance =
      glance_frontmatter("\ntitle: x\ntype: memo\ndate: 2025-03-04T09:30:00+01:00\nsensitivity: restricted\n");
  ASSERT_TRUE(glance);
  EXPECT_EQ(base::timefmt::format_rfc3339(glance->date), "2025-03-04T08:30:00+00:00");  // in the machine's zone
  EXPECT_EQ(glance->type, ContentType::Memo);
  EXPECT_EQ(glance->sensitivity, Sensitivity::Restricted);
}

// Lines a hand or another program might put into a block, each tried at every place.
const std::vector<std::string>& edits() {
  static const std::vector<std::string> lines = {
      "date: 2020-01-01",
      "type: memo",
      "sensitivity: restricted",
      "  date: 2020-01-01",
      "- date: 2020-01-01",
      "# date: 2020-01-01",
      "title: \"open",
      "title: 'open",
      "  \"x",
      "tags: [a,",
      "notes: |",
      "notes: >-",
      "  type: memo",
      "...",
      "\tdate: 2020-01-01",
      "date:",
      "x: &a 1",
      "? date",
      "date: \"2020-01-01",
      "  - \"a\": b",
      "",
      "   ",
      "%YAML 1.1",
      "type: \"memo\" # c",
      "sensitivity: normal",
  };
  return lines;
}

TEST(FrontmatterGlance, AgreesOnAGeneratedLibraryAndItsEditedBlocks) {
  // The program runs in a temporary home.
  const auto library =
      orvane::test_support::generate_library(std::filesystem::path(std::getenv("HOME")) / "glance-library", {.notes = 150});
  std::mt19937 draw(54);
  std::size_t answered = 0, edited_answered = 0, edited = 0;
  for (const auto& note : library.notes) {
    std::ifstream in(note.path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string block = block_of(text.str());
    answered += expect_agreement(block, note.path.string()) ? 1 : 0;
    // The same block with one awkward line put in at a random line start.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < block.size(); ++i)
      if (block[i] == '\n') starts.push_back(i + 1);
    for (int round = 0; round < 8; ++round) {
      const std::size_t at = starts[draw() % starts.size()];
      const std::string& line = edits()[draw() % edits().size()];
      const std::string changed = block.substr(0, at) + line + "\n" + block.substr(at);
      edited_answered += expect_agreement(changed, note.path.string() + " + \"" + line + "\"") ? 1 : 0;
      ++edited;
    }
  }
  // The generator writes the layout the glance is for: it answers for every note.
  EXPECT_EQ(answered, library.notes.size());
  EXPECT_GT(edited_answered, 0u);
  EXPECT_LT(edited_answered, edited);
}

}  // namespace
}  // namespace orvane::note::markdown

#include <gtest/gtest.h>

#include "orvane/knowledge/source_label.hpp"
#include "orvane/knowledge_ingest/preview.hpp"
#include "files.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge_ingest {
namespace preview_test {

namespace fs = std::filesystem;

using test::write;

// Lists every entry below `root` with its contents, to show a dry run wrote nothing.
std::vector<std::pair<fs::path, std::string>> tree(const fs::path& root) {
  std::vector<std::pair<fs::path, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    out.emplace_back(entry.path(), entry.is_regular_file() ? test::read(entry.path()) : std::string());
  std::sort(out.begin(), out.end());
  return out;
}

class Preview : public ::testing::Test {
 protected:
  Preview() { config.output_dir = meetings; }
  test_support::TempDir dir;
  fs::path meetings = dir.path() / "meetings";
  config::Config config;
};

TEST_F(Preview, GivesTheExtractorsFactsLabelledByTheCanonicalPathAndWritesNothing) {
  write(meetings / "team" / "standup.md",
        "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\nattendees: [Ana]\n---\n\nBody\n");
  const auto before = tree(dir.path());
  fs::path seen;
  std::string title;
  const FactExtractor extract = [&](const note::markdown::Frontmatter& fm, const fs::path& note) {
    seen = note;
    title = fm.title;
    return std::vector<knowledge::PersonFacts>{{.slug = "ana", .name = "Ana", .facts = {}}};
  };
  // Asked through a non-canonical spelling of the path.
  const auto facts = preview_ingest_file(meetings / "team" / ".." / "team" / "standup.md", config, extract);
  ASSERT_TRUE(facts) << facts.error().message;
  ASSERT_EQ(facts->size(), 1u);
  EXPECT_EQ(facts->front().slug, "ana");
  EXPECT_EQ(seen, fs::canonical(meetings / "team" / "standup.md"));
  EXPECT_EQ(title, "Standup");
  EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(Preview, IneligibleNotesFailWithTheReadersSentenceNamingOnlyTheLabel) {
  write(meetings / "board.md",
        "---\ntitle: Board\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\nsensitivity: restricted\n---\n\nBody\n");
  write(meetings / "notes.txt", "plain");
  bool called = false;
  const FactExtractor extract = [&](const note::markdown::Frontmatter&, const fs::path&) {
    called = true;
    return std::vector<knowledge::PersonFacts>{};
  };
  const std::pair<fs::path, std::string> cases[] = {
      {meetings / "board.md", "restricted"},
      {meetings / "notes.txt", "not Markdown"},
  };
  for (const auto& [note, why] : cases) {
    const auto facts = preview_ingest_file(note, config, extract);
    ASSERT_FALSE(facts) << note;
    EXPECT_EQ(facts.error().message,
              "policy-ineligible meeting (" + knowledge::privacy_safe_source_scope(note) + "): " + why);
    EXPECT_EQ(facts.error().message.find(note.filename().string()), std::string::npos);
  }
  EXPECT_FALSE(called);
}

TEST(ExcludeMemos, DropsWholeComponentMatchesOnlyAndKeepsOrder) {
  config::Config config;
  config.output_dir = "/home/ana/meetings";
  std::vector<fs::path> candidates = {
      "/home/ana/meetings/a.md",
      "/home/ana/meetings/memos/m1.md",
      "/home/ana/meetings/memos-old/b.md",
      "/home/ana/meetings/memos2.md",
      "/home/ana/meetings/memos/2026/03/m2.md",
      "/home/ana/meetings/team/memos/c.md",
      "/home/ana/meetings/memos",
      "/home/ana/other/memos/d.md",
      "/home/ana/meetings/z.md",
  };
  exclude_memos(candidates, config);
  const std::vector<fs::path> kept = {
      "/home/ana/meetings/a.md",           "/home/ana/meetings/memos-old/b.md", "/home/ana/meetings/memos2.md",
      "/home/ana/meetings/team/memos/c.md", "/home/ana/other/memos/d.md",        "/home/ana/meetings/z.md",
  };
  EXPECT_EQ(candidates, kept);
}

}  // namespace preview_test
}  // namespace orvane::knowledge_ingest

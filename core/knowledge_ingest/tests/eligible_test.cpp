#include <gtest/gtest.h>
#include <unistd.h>

#include "orvane/knowledge/source_label.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "files.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge_ingest {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view normal = "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n";

using test::write;

class Eligible : public ::testing::Test {
 protected:
  Eligible() { config.output_dir = meetings; }
  std::string failure(const fs::path& note) {
    auto r = read_eligible_source(note, config);
    return r ? "eligible" : r.error().message;
  }
  // The sentence the reader gives `note`, named by its label.
  std::string sentence(const fs::path& note, std::string_view why) {
    return "policy-ineligible meeting (" + knowledge::privacy_safe_source_scope(note) + "): " + std::string(why);
  }

  test_support::TempDir dir;
  fs::path meetings = dir.path() / "meetings";
  config::Config config;
};

TEST(MarkdownName, OnlyALowercaseMdExtensionAfterAStem) {
  const std::pair<std::string, bool> cases[] = {
      {"notes.txt", false}, {"Weekly.MD", false}, {".md", false}, {"a.b.md", true}, {"plan.md", true},
      {"md", false},        {"a.md/", false},     {"..", false},  {"a.mdx", false}, {"dir/x.md", true},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_markdown_name(name), want) << name;
}

TEST_F(Eligible, LiveNotesAreActiveNamesReachedWithoutLinks) {
  write(meetings / "plan.md", normal);
  write(meetings / "team" / "a.b.md", normal);
  write(dir.path() / "elsewhere" / "x.md", normal);
  fs::create_directory_symlink(dir.path() / "elsewhere", meetings / "linked");
  const std::pair<fs::path, bool> cases[] = {
      {meetings / "plan.md", true},
      {"plan.md", true},  // relative to the meetings folder
      {meetings / "team" / "a.b.md", true},
      {meetings / "being-written.md", true},  // missing at the last step only
      {meetings / "gone" / "x.md", false},
      {meetings / "archive" / "x.md", false},
      {meetings / "Processed" / "x.md", false},
      {meetings / ".trash" / "x.md", false},
      {meetings / ".hidden.md", false},
      {meetings / "linked" / "x.md", false},
      {meetings / "team" / ".." / "plan.md", true},  // its canonical form is live
      {dir.path() / "elsewhere" / "x.md", false},
      {meetings / "notes.txt", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(is_live_corpus_path(path, config), want) << path;
}

TEST_F(Eligible, AMeetingsFolderThatIsALinkKeepsItsNotesLiveUnderOneToken) {
  const fs::path real = dir.path() / "volume" / "meetings";
  write(real / "plan.md", normal);
  fs::create_directory_symlink(real, dir.path() / "linked-meetings");
  config.output_dir = dir.path() / "linked-meetings";
  EXPECT_TRUE(is_live_corpus_path(config.output_dir / "plan.md", config));
  EXPECT_TRUE(is_live_corpus_path(real / "plan.md", config));
  for (const fs::path& spelling : {config.output_dir / "plan.md", real / "plan.md"})
    EXPECT_EQ(source_provenance_tokens(spelling, config.output_dir), (std::vector<std::string>{"plan", "v2:plan"}))
        << spelling;
  auto source = read_eligible_source(config.output_dir / "plan.md", config);
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_EQ(source->path, real / "plan.md");
}

TEST_F(Eligible, ReadsTheExactSnapshot) {
  write(meetings / "plan.md", normal);
  auto source = read_eligible_source(meetings / "plan.md", config);
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_EQ(source->content, normal);
  EXPECT_EQ(source->frontmatter.title, "Standup");
  EXPECT_EQ(source->path, fs::canonical(meetings / "plan.md"));
  auto again = read_eligible_source(meetings / "plan.md", config);
  EXPECT_TRUE(same_snapshot(*source, *again));
  write(meetings / "plan.md", std::string(normal) + "more\n");
  EXPECT_FALSE(same_snapshot(*source, *read_eligible_source(meetings / "plan.md", config)));
}

TEST_F(Eligible, IneligibleNotesGetTheirSentenceWithTheLabelOnly) {
  write(meetings / "restricted.md",
        "---\ntitle: Board\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\nsensitivity: restricted\n---\n\nBody\n");
  write(meetings / "broken.md", "---\ntitle: [unclosed secret\n---\n");
  write(meetings / "bare.md", "no front matter\n");
  write(meetings / "latin1.md", "---\ntitle: Caf\xe9\n---\n");
  write(meetings / "archive" / "old.md", normal);
  write(meetings / "notes.txt", normal);
  std::string big(normal);
  big.resize((16u << 20) + 1, 'x');
  write(meetings / "big.md", big);
  write(dir.path() / "outside.md", normal);
  fs::create_symlink(dir.path() / "outside.md", meetings / "link.md");
  const std::pair<fs::path, std::string> cases[] = {
      {meetings / "restricted.md", "restricted"},
      {meetings / "broken.md", "invalid frontmatter"},
      {meetings / "bare.md", "missing frontmatter"},
      {meetings / "latin1.md", "changed during read"},
      {meetings / "big.md", "changed during read"},
      {meetings / "missing.md", "changed during read"},
      {meetings / "link.md", "changed during read"},
      {dir.path() / "outside.md", "changed during read"},
      {meetings / "archive" / "old.md", "inactive or unsafe path"},
      {meetings / "notes.txt", "not Markdown"},
  };
  for (const auto& [note, why] : cases) {
    const std::string message = failure(note);
    EXPECT_EQ(message, sentence(note, why)) << note;
    EXPECT_EQ(message.find("secret"), std::string::npos);
    EXPECT_EQ(message.find(dir.path().string()), std::string::npos);
  }
  // The reader only reads.
  EXPECT_EQ(test::read(meetings / "broken.md"), "---\ntitle: [unclosed secret\n---\n");
  EXPECT_EQ(test::read(meetings / "big.md"), big);
  config.output_dir = dir.path() / "no-such-folder";
  EXPECT_EQ(failure(meetings / "restricted.md"), "No such file or directory (os error 2)");
}

// The walk's reader must answer every note exactly as the single read does.
TEST_F(Eligible, TheWalkReaderAnswersAsTheSingleRead) {
  const fs::path real = dir.path() / "volume" / "meetings";
  write(real / "plan.md", normal);
  write(real / "team" / "a.b.md", normal);
  write(real / "moved.md", normal);
  write(real / "restricted.md",
        "---\ntitle: Board\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\nsensitivity: restricted\n---\n\nBody\n");
  write(real / "broken.md", "---\ntitle: [unclosed\n---\n");
  write(real / "bare.md", "no front matter\n");
  write(real / "latin1.md", "---\ntitle: Caf\xe9\n---\n");
  write(real / "notes.txt", normal);
  std::string big(normal);
  big.resize((16u << 20) + 1, 'x');
  write(real / "big.md", big);
  write(real / "twice.md", normal);
  fs::create_hard_link(real / "twice.md", real / "twice-again.md");
  for (const char* inactive : {"archive", "Processed", ".trash"}) write(real / inactive / "old.md", normal);
  write(dir.path() / "elsewhere" / "x.md", normal);
  fs::create_directory_symlink(dir.path() / "elsewhere", real / "linked");
  fs::create_symlink(real / "plan.md", real / "link.md");
  fs::create_directory_symlink(real, dir.path() / "linked-meetings");

  for (const fs::path& folder : {real, dir.path() / "linked-meetings"}) {
    SCOPED_TRACE(folder);
    config.output_dir = folder;
    EligibleSourceReader reader(config);
    // Moved after the reader was bound: gone from its old name, live under its new one.
    fs::rename(real / "moved.md", real / "team" / "moved.md");
    const fs::path notes[] = {
        folder / "plan.md",          "plan.md",
        real / "plan.md",            folder / "team" / "a.b.md",
        folder / "team" / ".." / "plan.md",
        folder / "moved.md",         folder / "team" / "moved.md",
        folder / "restricted.md",    folder / "broken.md",
        folder / "bare.md",          folder / "latin1.md",
        folder / "notes.txt",        folder / "big.md",
        folder / "twice.md",         folder / "missing.md",
        folder / "archive" / "old.md", folder / "Processed" / "old.md",
        folder / ".trash" / "old.md",  folder / "linked" / "x.md",
        dir.path() / "elsewhere" / "x.md", folder / "link.md",
    };
    for (const fs::path& note : notes) {
      SCOPED_TRACE(note);
      EXPECT_EQ(reader.is_live(note), is_live_corpus_path(note, config));
      EXPECT_EQ(reader.latest_v2_provenance(note), latest_v2_provenance(note, config.output_dir));
      auto single = read_eligible_source(note, config);
      auto walked = reader.read(note);
      ASSERT_EQ(bool(walked), bool(single));
      if (single) {
        EXPECT_TRUE(same_snapshot(*walked, *single));
        EXPECT_EQ(walked->path.native(), single->path.native());
        EXPECT_EQ(walked->frontmatter.title, single->frontmatter.title);
        EXPECT_EQ(reader.latest_v2_provenance(*walked), latest_v2_provenance(single->path, config.output_dir));
      } else {
        EXPECT_EQ(walked.error().message, single.error().message);
      }
    }
    fs::rename(real / "team" / "moved.md", real / "moved.md");
  }
  // A folder that cannot be resolved answers every read with the system's error.
  config.output_dir = dir.path() / "no-such-folder";
  EligibleSourceReader unresolved(config);
  EXPECT_EQ(unresolved.read(real / "plan.md").error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(unresolved.read(real / "notes.txt").error().message, sentence(real / "notes.txt", "not Markdown"));
}

TEST(IneligibilityReason, ClassifiesByTheFirstMatchingWord) {
  const std::pair<std::string, std::string> cases[] = {
      {"policy-ineligible meeting (src-1): restricted", "restricted"},
      {"Too many levels of symbolic links (os error 40)", "unsafe-path"},
      {"path is outside corpus", "unsafe-path"},
      {"policy-ineligible meeting (src-1): invalid frontmatter", "invalid-frontmatter"},
      {"policy-ineligible meeting (src-1): missing frontmatter", "invalid-frontmatter"},
      {"bad YAML", "invalid-frontmatter"},
      {"policy-ineligible meeting (src-1): changed during read", "unstable-source"},
      {"policy-ineligible meeting (src-1): not Markdown", "unreadable-or-invalid"},
      {"policy-ineligible meeting (src-1): inactive or unsafe path", "unreadable-or-invalid"},
      {"restricted symbolic link", "restricted"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ineligibility_reason(text), want) << text;
}

TEST(ProvenanceTokens, PercentEncodeThePathBelowTheFolder) {
  test_support::TempDir dir;
  const fs::path meetings = dir.path() / "meetings";
  const std::tuple<fs::path, fs::path, std::vector<std::string>> cases[] = {
      {"meeting notes/Café.md", meetings, {"Café", "v2:meeting%20notes/Caf%C3%A9"}},
      {meetings / "2025-03-04-weekly-sync.md", meetings, {"2025-03-04-weekly-sync", "v2:2025-03-04-weekly-sync"}},
      {meetings / "team a" / "plan.md", meetings, {"plan", "v2:team%20a/plan"}},
      {meetings / "a.b.md", meetings, {"a.b", "v2:a.b"}},
      {meetings / "x~y+z.md", meetings, {"x~y+z", "v2:x%7Ey%2Bz"}},
      {meetings / "back\\slash.md", meetings, {"back\\slash", "v2:back/slash"}},
      {meetings / "bad\xff.md", meetings, {"v2:bad%EF%BF%BD"}},
      {meetings / "archive" / "old.md", meetings, {"old"}},
      {dir.path() / "elsewhere.md", meetings, {"elsewhere"}},
  };
  for (const auto& [note, folder, want] : cases) EXPECT_EQ(source_provenance_tokens(note, folder), want) << note;
}

TEST(PathAliases, LinuxHasNoSystemTwins) {
  EXPECT_EQ(system_path_aliases("/tmp/x"), std::vector<fs::path>{"/tmp/x"});
  EXPECT_EQ(system_path_aliases("/private/var/x"), std::vector<fs::path>{"/private/var/x"});
}

}  // namespace
}  // namespace orvane::knowledge_ingest

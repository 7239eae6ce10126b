// The document pane's rules and commands in a temporary home: which files open, which
// may change, the snapshot series a save leaves (named apart within one second, 20 kept,
// nothing left beside the file), the previews, and the five commands' answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fmt/core.h>

#include "orvane/desktop_library/text_file_commands.hpp"
#include "orvane/desktop_main/text_files.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::commands {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::write_text;

class TextFiles : public test_support::DataDirTest {
 protected:
  TextFiles() : home_("HOME", tmp_.path().string()) { fs::create_directories(meetings_); }

  fs::path put_file(const fs::path& relative, const std::string& text) const {
    const fs::path path = tmp_ / relative;
    fs::create_directories(path.parent_path());
    write_text(path, text);
    return fs::canonical(path);
  }
  std::vector<fs::path> snapshots() const {
    std::vector<fs::path> out;
    if (!fs::exists(desktop_main::commands::snapshot_dir())) return out;
    for (const auto& e : fs::directory_iterator(desktop_main::commands::snapshot_dir())) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path meetings_ = tmp_ / "meetings";

 private:
  ScopedEnv home_;
};

// ---- Which files open ----

TEST_F(TextFiles, TheAccessCheckAcceptsSmallTextFilesInTheHomeOnly) {
  test_support::TempDir outside;
  write_text(outside / "x.md", "x");
  fs::create_directories(tmp_ / "folder.md");
  fs::create_symlink(outside / "x.md", tmp_ / "out.md");

  struct Case {
    std::string name;
    std::string text;  // written at `name` unless empty
    std::string failure;  // "" when accepted; {} is the canonical path
  };
  const std::vector<Case> cases = {
      {"Report.MD", "r", ""},
      {"notes.Markdown", "n", ""},
      {"data.JSON", "{}", ""},
      {"exact.txt", std::string(1'048'576, 'a'), ""},
      {"over.txt", std::string(1'048'577, 'a'), "File too large: {} (1048577 bytes, max 1MB)"},
      {"big.png", std::string(2'000'000, 'a'), "File too large: {} (2000000 bytes, max 1MB)"},
      {"notes", "n", "Unsupported text file: {}"},
      {".bashrc", "b", "Unsupported text file: {}"},
      {"image.png", "p", "Unsupported text file: {} (expected .md, .markdown, .txt, or .json)"},
      {"folder.md", "", "Not a file: {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.text.empty()) write_text(tmp_ / c.name, c.text);
    const fs::path canonical = fs::canonical(tmp_ / c.name);
    const auto checked = desktop_main::commands::validate_text_file((tmp_ / c.name).string());
    if (c.failure.empty()) {
      ASSERT_TRUE(checked) << checked.error().text();
      EXPECT_EQ(*checked, canonical);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), fmt::format(fmt::runtime(c.failure), canonical.string()));
    }
  }
  const auto linked = desktop_main::commands::validate_text_file((tmp_ / "out.md").string());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), fmt::format("Access denied: {} is outside home directory", fs::canonical(outside / "x.md").string()));
  const auto missing = desktop_main::commands::validate_text_file((tmp_ / "gone.md").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("Cannot resolve " + (tmp_ / "gone.md").string() + ": ")) << missing.error().text();
}

TEST(PathChecks, AFolderHoldsItsOwnComponentsOnly) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  for (const Case& c : {Case{"/h/alice/x.md", "/h/al", false}, Case{"/h/al/x.md", "/h/al", true},
                        Case{"/h/al", "/h/al", true}, Case{"/h/al/x.md", "/h/al/", true}, Case{"/h", "/h/al", false},
                        Case{"/h/al/x.md", "", false}}) {
    EXPECT_EQ(desktop_state::commands::inside_folder(c.path, c.folder), c.within) << c.path << " in " << c.folder;
  }
}

TEST_F(TextFiles, OnlyTheFourPlacesAreEditableAndNeverTheAgentsInstructions) {
  const fs::path workspace = data_ / "assistant";
  struct Case {
    fs::path path;
    bool editable;
  };
  for (const Case& c : {Case{workspace / "CLAUDE.md", false}, Case{workspace / "MEMORY.md", false},
                        Case{workspace / "claude.md", true}, Case{workspace / "artifacts" / "AGENTS.md", false},
                        Case{workspace / "artifacts" / "brief.md", true}, Case{meetings_ / "CLAUDE.md", true},
                        Case{meetings_ / "sub" / "a.md", true}, Case{data_ / "preps" / "acme.prep.md", true},
                        Case{tmp_ / "Downloads" / "x.txt", false}, Case{tmp_ / "meetings-old" / "a.md", false}}) {
    EXPECT_EQ(desktop_main::commands::is_editable_text_file(c.path, meetings_), c.editable) << c.path;
  }
  EXPECT_TRUE(desktop_main::commands::is_agent_instruction_file("/x/claude.MD"));
  EXPECT_FALSE(desktop_main::commands::is_agent_instruction_file("/x/CLAUDE.markdown"));
}

// ---- The snapshot store ----

TEST(SnapshotKey, HashesThePathTextWithTheZeroKey) {
  // The digits are SipHash-1-3 under the zero key of the path's bytes and one 0xFF,
  // low 32 bits, computed by an independent implementation.
  struct Case {
    const char* path;
    desktop_main::commands::SnapshotKey key;
  };
  for (const Case& c : {Case{"/home/u/notes/weekly-sync.md", {"weekly-sync-1e16ca4a", "md"}},
                        Case{"/home/u/Plan.MD", {"Plan-37061559", "md"}},
                        Case{"/home/u/plan.md", {"plan-abb8f05b", "md"}},
                        Case{"/home/u/.notes", {".notes-3da23972", "md"}}}) {
    EXPECT_EQ(desktop_main::commands::snapshot_key(c.path), c.key) << c.path;
  }
}

TEST_F(TextFiles, ANewFileTakesNoSnapshotAndEachLaterSaveKeepsTheReplacedText) {
  const fs::path plan = tmp_ / "meetings" / "Plan.MD";
  ASSERT_TRUE(desktop_main::commands::save_text_with_snapshot(plan, "one"));
  EXPECT_TRUE(snapshots().empty());
  ASSERT_TRUE(desktop_main::commands::save_text_with_snapshot(plan, "two"));
  ASSERT_TRUE(desktop_main::commands::save_text_with_snapshot(plan, "three"));
  const auto kept = snapshots();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(read_text(kept[0]), "one");
  EXPECT_EQ(read_text(kept[1]), "two");
  EXPECT_TRUE(kept[0].filename().string().ends_with("-" + desktop_main::commands::snapshot_key(plan).key + ".md"));
  EXPECT_EQ(read_text(plan), "three");
  EXPECT_EQ(mode_of(desktop_main::commands::snapshot_dir()) & 0777, 0700u);
  // Nothing but the file is left in its folder.
  EXPECT_EQ(names_in(meetings_), std::vector<std::string>{"Plan.MD"});
}

TEST_F(TextFiles, TwentyFiveSavesWithinASecondKeepTheNewestTwenty) {
  const fs::path file = tmp_ / "meetings" / "a.md";
  for (int i = 0; i <= 25; ++i)
    ASSERT_TRUE(desktop_main::commands::save_text_with_snapshot(file, fmt::format("v{}", i)));
  const auto kept = snapshots();
  ASSERT_EQ(kept.size(), 20u);
  // Oldest first by name: saves 6..25 replaced v5..v24.
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(read_text(kept[i]), fmt::format("v{}", i + 5)) << kept[i];
  auto latest = desktop_main::commands::latest_snapshot(file);
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ(read_text(**latest), "v24");
}

TEST_F(TextFiles, AnOversizedSaveChangesNothing) {
  const fs::path file = put_file("meetings/a.txt", "before");
  ASSERT_TRUE(desktop_main::commands::save_text_with_snapshot(file, "kept"));
  const auto saved = desktop_main::commands::save_text_with_snapshot(file, std::string(1'048'577, 'x'));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "Refusing to save a text file larger than 1 MB.");
  EXPECT_EQ(read_text(file), "kept");
  EXPECT_EQ(snapshots().size(), 1u);
}

// ---- Previews ----

TEST(ReviewPreview, CutsAtEightyLinesOrFourThousandCharacters) {
  std::string five_hundred;
  std::string first_eighty;
  for (int i = 0; i < 500; ++i) five_hundred += fmt::format("line {}\n", i);
  for (int i = 0; i < 80; ++i) first_eighty += fmt::format("{}line {}", i ? "\n" : "", i);
  std::string eighty = first_eighty + "\n";
  const std::string long_line(4999, 'a');
  struct Case {
    std::string kind;
    std::string text;
    std::string preview;
  };
  const std::vector<Case> cases = {
      {"text", five_hundred, first_eighty + "\n\u2026"},
      {"text", eighty, first_eighty},
      {"text", "a\r\nb\r\n", "a\nb"},
      {"text", "", ""},
      {"text", "\u00e9" + long_line + "\nb\nc", "\u00e9" + std::string(3999, 'a') + "\n\u2026"},
      {"json", R"({"b":1,"a":[true]})", "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}"},
      {"json", "{broken", "{broken"},
      {"markdown", R"({"b":1})", R"({"b":1})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_main::commands::review_preview(c.kind, c.text), c.preview) << c.text.substr(0, 40);
}

// ---- The five commands ----

TEST_F(TextFiles, AFileOutsideTheEditablePlacesIsReadButNeverChanged) {
  const fs::path file = put_file("Downloads/notes.txt", "hello");
  const auto access = get_text_file_access(file.string(), meetings_);
  ASSERT_TRUE(access) << access.error().text();
  EXPECT_EQ(*access, (TextFileAccess{file.string(), false, "text"}));
  EXPECT_EQ(read_text_file(file.string()), "hello");
  EXPECT_EQ(get_text_file_review(file.string()), TextFileReview{});
  const std::string view_only = file.string() + " is view-only in Pellum. Make an editable copy first.";
  EXPECT_EQ(write_text_file(file.string(), "bye", meetings_).error().text(), view_only);
  EXPECT_EQ(restore_text_file_snapshot(file.string(), meetings_).error().text(), view_only);
  EXPECT_EQ(read_text(file), "hello");
}

TEST_F(TextFiles, AJsonSaveIsReindentedAndInvalidJsonIsRefusedWithoutASnapshot) {
  const fs::path file = put_file("meetings/data.json", "{}");
  const auto refused = write_text_file(file.string(), "{\"b\":", meetings_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Invalid JSON: ")) << refused.error().text();
  EXPECT_TRUE(snapshots().empty());
  EXPECT_EQ(read_text(file), "{}");

  EXPECT_EQ(write_text_file(file.string(), R"({"b":2,"a":1})", meetings_), "Saved " + file.string());
  EXPECT_EQ(read_text(file), "{\n  \"a\": 1,\n  \"b\": 2\n}");
  const auto review = get_text_file_review(file.string());
  ASSERT_TRUE(review && review->available);
  EXPECT_EQ(review->before_preview, "{}");
  EXPECT_EQ(review->current_preview, "{\n  \"a\": 1,\n  \"b\": 2\n}");
  EXPECT_TRUE(review->snapshot_label->ends_with(".json"));
}

TEST_F(TextFiles, ANoteHeldByAnotherWriterIsNotSavedButMarkdownIsNotANote) {
  const fs::path note = put_file("meetings/a.md", "note");
  const fs::path doc = put_file("meetings/b.markdown", "doc");
  auto held = note::MeetingMutation::existing(note);
  ASSERT_TRUE(held) << held.error().text();
  const auto refused = write_text_file(note.string(), "mine", meetings_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), note::MeetingMutation::existing(note).error().text());
  EXPECT_EQ(read_text(note), "note");
  EXPECT_EQ(write_text_file(doc.string(), "mine", meetings_), "Saved " + doc.string());
}

TEST_F(TextFiles, ARestoreBringsBackTheLastTextAndKeepsTheOneItReplaces) {
  const fs::path file = put_file("meetings/plan.txt", "A");
  EXPECT_EQ(restore_text_file_snapshot(file.string(), meetings_).error().text(),
            "No snapshot available yet for " + file.string());
  ASSERT_TRUE(write_text_file(file.string(), "B", meetings_));
  const fs::path snapshot_of_a = **desktop_main::commands::latest_snapshot(file);

  EXPECT_EQ(restore_text_file_snapshot(file.string(), meetings_),
            fmt::format("Restored {} from {}", file.string(), snapshot_of_a.string()));
  EXPECT_EQ(read_text(file), "A");
  // B, which the restore replaced, is kept: a second restore undoes the first.
  const auto review = get_text_file_review(file.string());
  ASSERT_TRUE(review && review->available);
  EXPECT_EQ(review->before_preview, "B");
  EXPECT_EQ(review->current_preview, "A");
  ASSERT_TRUE(restore_text_file_snapshot(file.string(), meetings_));
  EXPECT_EQ(read_text(file), "B");
  EXPECT_EQ(snapshots().size(), 3u);
}

}  // namespace
}  // namespace orvane::desktop_library::commands

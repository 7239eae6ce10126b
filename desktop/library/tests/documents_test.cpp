// The documents list over a hand-made data directory (every source, the filters, the
// limits, the order) and the working copies made in the artifacts folder: their names,
// titles and extensions, and that no existing file is ever written over.
#include "orvane/desktop_library/documents.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::commands {
namespace {

using test_support::mode_of;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::write_text;

class Documents : public test_support::DataDirTest {
 protected:
  Documents() : home_("HOME", tmp_.path().string()) {
    config_.output_dir = tmp_ / "meetings";
    fs::create_directories(config_.output_dir);
  }
  fs::path workspace() const { return data_ / "assistant"; }
  fs::path artifacts() const { return workspace() / "artifacts"; }
  fs::path recent() const { return data_ / "recent-artifacts.json"; }
  fs::path make(const fs::path& path, const std::string& text = "x") const {
    fs::create_directories(path.parent_path());
    write_text(path, text);
    return path;
  }
  void opened(const fs::path& path) const {
    desktop_main::commands::note_opened_artifact(recent(), path, base::timefmt::Clock::now());
  }

  config::Config config_;

 private:
  ScopedEnv home_;
};

struct Listed {
  std::string filename;
  std::string source;
  std::optional<std::string> slug;
  bool operator<(const Listed& o) const { return filename < o.filename; }
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> listed(const std::vector<desktop_state::commands::DocumentEntry>& entries) {
  std::vector<Listed> out;
  for (const auto& e : entries) out.push_back({e.filename, e.source, e.meeting_slug});
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Documents, EachSourceListsItsFilesOnceAndLeavesOutWhatThePaneCannotShow) {
  const fs::path note = make(config_.output_dir / "weekly-sync.md");
  const fs::path data = make(config_.output_dir / "data.json", "{}");
  const fs::path dup = make(artifacts() / "dup.md");
  for (const char* name : {"CLAUDE.md", "AGENTS.md", "memory.md", "CURRENT_MEETING.md", "a.json"}) make(workspace() / name);
  fs::create_symlink(note, workspace() / "link.md");
  make(artifacts() / "brief.txt");
  make(artifacts() / "x.json", "{}");
  make(data_ / "preps" / "acme.prep.md");
  make(data_ / "preps" / "acme.md");
  opened(dup);
  opened(data);
  opened(note);

  const std::vector<Listed> expected = {
      {"CURRENT_MEETING.md", "assistant", std::nullopt}, {"acme.prep.md", "prep", std::nullopt},
      {"brief.txt", "assistant", std::nullopt},          {"data.json", "meeting", "data"},
      {"dup.md", "meeting", "dup"},                       {"weekly-sync.md", "meeting", "weekly-sync"},
  };
  const auto entries = list_documents(std::nullopt, config_, recent());
  EXPECT_EQ(listed(entries), expected);
  const auto sync = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.filename == "weekly-sync.md"; });
  EXPECT_EQ(sync->path, fs::canonical(note).string());
  EXPECT_EQ(sync->kind, "markdown");
}

TEST_F(Documents, TheLimitIsTwoHundredAtMost) {
  for (int i = 0; i < 201; ++i) make(data_ / "preps" / fmt::format("n{:03}.prep.md", i));
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t count;
  };
  for (const Case& c : {Case{std::nullopt, 200}, Case{500, 200}, Case{200, 200}, Case{5, 5}, Case{0, 0}})
    EXPECT_EQ(list_documents(c.limit, config_, recent()).size(), c.count) << c.limit.value_or(999);
}

TEST_F(Documents, NewestComeFirstAndEqualTimesGoByName) {
  const auto at = fs::file_time_type::clock::now();
  for (const auto& [name, age] : std::vector<std::pair<std::string, int>>{{"b.prep.md", 0}, {"a.prep.md", 0}, {"old.prep.md", 60}}) {
    make(data_ / "preps" / name);
    fs::last_write_time(data_ / "preps" / name, at - std::chrono::seconds(age));
  }
  std::vector<std::string> names;
  for (const auto& e : list_documents(std::nullopt, config_, recent())) names.push_back(e.filename);
  EXPECT_EQ(names, (std::vector<std::string>{"a.prep.md", "b.prep.md", "old.prep.md"}));
}

TEST_F(Documents, AWorkingCopyTakesTheNextFreeNameAndKeepsTheExtension) {
  const fs::path source = make(tmp_ / "Downloads" / "2025-03-14-weekly-sync.md", "# Weekly\n");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto copy = promote_text_file_to_artifact(source.string(), config_, "2025-03-20");
    ASSERT_TRUE(copy) << copy.error().text();
    EXPECT_EQ(copy->title, "2025 03 14 weekly sync");
    EXPECT_EQ(copy->template_kind, "working-copy");
    EXPECT_EQ(read_text(copy->path), "# Weekly\n");
    names.push_back(fs::path(copy->path).filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"2025-03-20-working-copy-2025-03-14-weekly-sync.md",
                                             "2025-03-20-working-copy-2025-03-14-weekly-sync-2.md",
                                             "2025-03-20-working-copy-2025-03-14-weekly-sync-3.md"}));
  EXPECT_EQ(mode_of(artifacts()) & 0777, 0700u);
  EXPECT_EQ(read_text(source), "# Weekly\n");

  const fs::path notes = make(tmp_ / "Notes.TXT", "t");
  auto text_copy = promote_text_file_to_artifact(notes.string(), config_, "2025-03-20");
  ASSERT_TRUE(text_copy) << text_copy.error().text();
  EXPECT_EQ(fs::path(text_copy->path).filename(), "2025-03-20-working-copy-notes.TXT");
  const fs::path symbols = make(tmp_ / "---.txt", "s");
  auto bare = promote_text_file_to_artifact(symbols.string(), config_, "2025-03-20");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(fs::path(bare->path).filename(), "2025-03-20-working-copy-.txt");

  const fs::path big = make(tmp_ / "big.md", std::string(1'048'577, 'a'));
  const auto refused = promote_text_file_to_artifact(big.string(), config_, "2025-03-20");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("File too large: ")) << refused.error().text();
}

TEST_F(Documents, ANewFileNeverReplacesOneThatExists) {
  fs::create_directories(artifacts());
  make(artifacts() / "memo.md", "first");
  fs::create_symlink(tmp_ / "elsewhere.md", artifacts() / "memo-2.md");  // dangling: still taken
  auto written = write_new_text_file(artifacts(), "memo", "md", "third");
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->filename(), "memo-3.md");
  EXPECT_EQ(read_text(artifacts() / "memo.md"), "first");
  EXPECT_FALSE(fs::exists(tmp_ / "elsewhere.md"));
  EXPECT_EQ(mode_of(*written) & 0777, 0600u);
  // A name taken after it was found free is left to its new owner.
  bool planted = false;
  documents_seam::ScopedHook hook([&](std::string_view point) {
    if (point != "before create" || std::exchange(planted, true)) return;
    write_text(artifacts() / "race.txt", "theirs");
  });
  auto raced = write_new_text_file(artifacts(), "race", "txt", "ours");
  ASSERT_TRUE(raced) << raced.error().text();
  EXPECT_EQ(raced->filename(), "race-2.txt");
  EXPECT_EQ(read_text(artifacts() / "race.txt"), "theirs");
  EXPECT_EQ(read_text(*raced), "ours");

  const auto big = write_new_text_file(artifacts(), "big", "txt", std::string(1'048'577, 'a'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "Refusing to save a text file larger than 1 MB.");
  EXPECT_FALSE(fs::exists(artifacts() / "big.txt"));
}

}  // namespace
}  // namespace orvane::desktop_library::commands

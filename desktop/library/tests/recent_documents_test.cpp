// The recently opened documents as the meeting view, the document pane and the
// documents list see them: which entries are left out, how the limit counts, what each
// item says, and the meeting view's own note left out only when asked for by its text.
#include "orvane/desktop_library/recent_documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/config/config.hpp"
#include "orvane/desktop_library/meeting_detail.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/desktop_main/text_files.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::commands {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::write_text;

class RecentDocuments : public test_support::DataDirTest {
 protected:
  RecentDocuments() {
    config_.output_dir = tmp_ / "meetings";
    fs::create_directories(config_.output_dir);
    fs::create_directories(tmp_ / "home");
  }
  fs::path recent() const { return data_ / "recent-artifacts.json"; }
  fs::path make(const fs::path& path, const std::string& text = "x") const {
    fs::create_directories(path.parent_path());
    write_text(path, text);
    return path;
  }
  // Opened in this order, so the last one is listed first.
  void opened(const std::vector<fs::path>& paths) const {
    auto at = base::timefmt::Clock::now();
    for (const fs::path& p : paths)
      desktop_main::commands::note_opened_artifact(recent(), p, at += std::chrono::seconds(1));
  }
  std::vector<std::string> names(std::uint64_t limit, std::optional<std::string_view> excluded = std::nullopt) const {
    std::vector<std::string> out;
    for (const auto& item : recent_documents(config_, limit, excluded, recent())) out.push_back(item.filename);
    return out;
  }

  config::Config config_;
  ScopedEnv home_{"HOME", tmp_.path().string()};
  ScopedEnv store_{"ORVANE_HOME", (tmp_ / "home").string()};
  ScopedEnv isolated_{"PELLUM_ISOLATED_STATE", "1"};
};

using Names = std::vector<std::string>;

TEST_F(RecentDocuments, FilesThePaneCannotOpenAreLeftOutAndTheLimitCountsWhatIsListed) {
  const fs::path gone = make(tmp_ / "docs/gone.md");
  const fs::path big = make(tmp_ / "docs/big.md");
  opened({make(tmp_ / "docs/a.md"), make(tmp_ / "docs/b.txt"), make(tmp_ / "docs/c.json", "{}"), gone,
          make(tmp_ / "docs/d.pdf"), big, make(tmp_ / "docs/e.markdown")});
  fs::remove(gone);  // after it was recorded: the entry stays in the file
  write_text(big, std::string(1'048'577, 'a'));
  ASSERT_EQ(desktop_main::commands::load_recent_artifacts(recent()).size(), 7u);

  struct Case {
    std::uint64_t limit;
    Names want;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {"e.markdown"}}, Case{2, {"e.markdown", "c.json"}},
                        Case{8, {"e.markdown", "c.json", "b.txt", "a.md"}}})
    EXPECT_EQ(names(c.limit), c.want) << c.limit;

  // A file of exactly the largest size is listed.
  write_text(big, std::string(1'048'576, 'a'));
  EXPECT_EQ(names(2), (Names{"e.markdown", "big.md"}));
}

TEST_F(RecentDocuments, EachItemSaysWhatThePaneCanDoWithIt) {
  const fs::path note = make(config_.output_dir / "sync.md", "# Sync\n");
  const fs::path download = make(tmp_ / "Downloads/list.txt");
  const fs::path data = make(tmp_ / "Downloads/data.json", "{}");
  opened({note, download, data});
  ASSERT_TRUE(desktop_main::commands::save_text_with_snapshot(fs::canonical(note), "# Sync, again\n"));

  const auto items = recent_documents(config_, 8, std::nullopt, recent());
  ASSERT_EQ(items.size(), 3u);
  struct Want {
    std::string filename, kind;
    bool editable, review;
  };
  const std::vector<Want> want = {{"data.json", "json", false, false},
                                  {"list.txt", "text", false, false},
                                  {"sync.md", "markdown", true, true}};
  const auto entries = desktop_main::commands::load_recent_artifacts(recent());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(items[i].filename, want[i].filename);
    EXPECT_EQ(items[i].kind, want[i].kind) << want[i].filename;
    EXPECT_EQ(items[i].editable, want[i].editable) << want[i].filename;
    EXPECT_EQ(items[i].review_available, want[i].review) << want[i].filename;
    EXPECT_EQ(items[i].opened_at, entries[i].opened_at);
  }
  EXPECT_EQ(items[2].path, fs::canonical(note).string());
}

TEST_F(RecentDocuments, OnlyTheExactTextOfTheExcludedPathIsLeftOut) {
  const fs::path note = make(config_.output_dir / "sync.md");
  const fs::path brief = make(tmp_ / "docs/brief.md");
  fs::create_directories(tmp_ / "links");
  fs::create_symlink(note, tmp_ / "links/sync.md");
  opened({brief, note});
  EXPECT_EQ(names(4, note.string()), (Names{"brief.md"}));
  // The same note by another spelling is another entry's text: listed, by its real path.
  for (const fs::path& other : {config_.output_dir / "../meetings/sync.md", tmp_ / "links/sync.md"}) {
    EXPECT_EQ(names(4, other.string()), (Names{"sync.md", "brief.md"})) << other;
    EXPECT_EQ(recent_documents(config_, 1, other.string(), recent())[0].path, fs::canonical(note).string());
  }
}

TEST_F(RecentDocuments, AMissingOrDamagedFileListsNothingAndTheAnswerIsAnArray) {
  EXPECT_TRUE(recent_documents(config_, 8, std::nullopt, recent()).empty());
  put("recent-artifacts.json", "[{\"path\":");
  EXPECT_TRUE(recent_documents(config_, 8, std::nullopt, recent()).empty());

  std::vector<fs::path> files;
  for (int i = 0; i < 10; ++i) files.push_back(make(tmp_ / "docs" / ("n" + std::to_string(i) + ".md")));
  opened(files);
  EXPECT_EQ(recent_artifacts_answer(config_, std::nullopt).size(), 8u);
  EXPECT_EQ(recent_artifacts_answer(config_, 0).dump(), "[]");
  const std::string first = recent_artifacts_answer(config_, 1).dump();
  EXPECT_TRUE(first.starts_with(R"([{"path":")")) << first;
  EXPECT_NE(first.find(R"("filename":"n9.md","kind":"markdown","editable":false,"openedAt":")"), std::string::npos)
      << first;
}

TEST_F(RecentDocuments, TheMeetingViewListsFourDocumentsButNotItsOwnNote) {
  const std::string front = "---\ntitle: Sync\ntype: meeting\ndate: 2026-03-02T10:00:00Z\n";
  const fs::path note = make(config_.output_dir / "sync.md", front + "---\n\nHi.\n");
  const fs::path sensitive = make(config_.output_dir / "sensitive.md", front + "capture: none\n---\n\nHi.\n");
  std::vector<fs::path> files;
  for (int i = 0; i < 5; ++i) files.push_back(make(tmp_ / "docs" / ("d" + std::to_string(i) + ".md")));
  files.push_back(note);
  opened(files);

  auto detail = meeting_detail(note, config_);
  ASSERT_TRUE(detail) << detail.error().text();
  Names listed;
  for (const auto& item : detail->adjacent_artifacts) listed.push_back(item.filename);
  EXPECT_EQ(listed, (Names{"d4.md", "d3.md", "d2.md", "d1.md"}));

  auto kept = meeting_detail(sensitive, config_);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_TRUE(kept->adjacent_artifacts.empty());
}

}  // namespace
}  // namespace orvane::desktop_library::commands

// The authorized corpus operation through its seams: what fails at once, what repeats
// once, each ceiling with small budgets, the notes left out and counted; and the
// summaries of selected meetings.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/search/corpus_operation.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::search {
namespace {

namespace fs = std::filesystem;

std::string op_note(std::string_view title, std::string_view extra = "") {
  return "---\ntitle: " + std::string(title) + "\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n" +
         std::string(extra) + "---\n\nBody of " + std::string(title) + "\n";
}

struct CorpusOperation : ::testing::Test {
  orvane::test_support::TempDir dir;
  fs::path root;
  void SetUp() override {
    root = dir / "meetings";
    fs::create_directories(root);
    write("a.md", op_note("A"));
    write("b.md", op_note("B"));
  }
  void TearDown() override { corpus_ceilings() = CorpusCeilings{}; }
  fs::path write(const std::string& name, const std::string& text) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::trunc) << text;
    return root / name;
  }
};

TEST_F(CorpusOperation, ChangeBeforeTheReReadFailsAtOnce) {
  int attempts = 0;
  auto result = authorized_corpus_operation<int>(root, [&](const AuthorizedCorpusSnapshot& snapshot)
                                                           -> std::expected<int, SearchError> {
    ++attempts;
    write("a.md", op_note("A changed"));
    auto read = reread_allowlisted_meeting(snapshot, fs::canonical(root / "a.md"));
    if (!read) return std::unexpected(read.error());
    return 1;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "I/O error: an allowlisted meeting changed while materializing the result");
  EXPECT_EQ(attempts, 1);
}

TEST_F(CorpusOperation, ChangeSeenOnlyByTheRescanRepeatsOnce) {
  for (int changes : {1, 2}) {
    SCOPED_TRACE(changes);
    int attempts = 0;
    auto result = authorized_corpus_operation<int>(root, [&](const AuthorizedCorpusSnapshot& snapshot)
                                                             -> std::expected<int, SearchError> {
      auto read = reread_allowlisted_meeting(snapshot, fs::canonical(root / "a.md"));
      if (!read) return std::unexpected(read.error());
      static int edits = 0;
      if (++attempts <= changes) write("b.md", op_note("B" + std::to_string(++edits)));
      return attempts;
    });
    if (changes == 1) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(*result, 2);  // the second attempt's result
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), "I/O error: meeting corpus changed while materializing the result");
    }
  }
}

TEST_F(CorpusOperation, EachCeilingFailsTheVerificationAndTheListing) {
  write("sub/c.md", op_note("C"));
  struct Case {
    std::string name;
    void (*lower)(CorpusCeilings&);
    std::string reason;
  } cases[] = {
      {"files", [](CorpusCeilings& c) { c.scan.max_files = 2; }, "the corpus exceeds a documented size ceiling"},
      {"directories", [](CorpusCeilings& c) { c.scan.max_dirs = 1; }, "the corpus exceeds a documented size ceiling"},
      {"bytes", [](CorpusCeilings& c) { c.scan.max_bytes = 100; }, "the corpus exceeds a documented size ceiling"},
      {"path bytes", [](CorpusCeilings& c) { c.scan.max_path_bytes = 64; },
       "the corpus exceeds a documented size ceiling"},
      {"deadline", [](CorpusCeilings& c) { c.lifetime = std::chrono::nanoseconds(0); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corpus_ceilings() = CorpusCeilings{};
    c.lower(corpus_ceilings());
    bool ran = false;
    auto result = authorized_corpus_operation<int>(root, [&](const AuthorizedCorpusSnapshot&) {
      ran = true;
      return std::expected<int, SearchError>(1);
    });
    ASSERT_FALSE(result);
    EXPECT_FALSE(ran);
    if (c.reason.empty())
      EXPECT_EQ(result.error().text(), "I/O error: meeting corpus could not be verified safely");
    else
      EXPECT_EQ(result.error().text(), "I/O error: meeting corpus could not be verified safely: " + c.reason);
    // The listing's scan charges the same ceilings, its readers a few notes at a time.
    ListingSteps steps;
    steps.map = [](const note::markdown::ActiveMarkdownHead&, std::size_t) {};
    auto listed = run_authorized_listing(root, steps);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().text(), result.error().text());
  }
}

TEST_F(CorpusOperation, TheBodyMayReadFourTimesTheScanLimits) {
  corpus_ceilings().scan.max_files = 2;  // a.md, b.md
  auto result = authorized_corpus_operation<int>(root, [&](const AuthorizedCorpusSnapshot& snapshot)
                                                           -> std::expected<int, SearchError> {
    for (int i = 0; i < 8; ++i)  // the scan's own two count again here: fresh counters
      if (!reread_allowlisted_meeting(snapshot, fs::canonical(root / (i % 2 ? "a.md" : "b.md"))))
        return std::unexpected(corpus_refusal("spent"));
    auto over = reread_allowlisted_meeting(snapshot, fs::canonical(root / "a.md"));
    return over ? 9 : 8;
  });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, 8);
}

TEST_F(CorpusOperation, RescanChangedByAHookRepeats) {
  int reached = 0;
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "search.before_rescan" && ++reached == 1) write("b.md", op_note("B again"));
  });
  ListingSteps steps;
  int begun = 0;
  steps.begin = [&] { ++begun; };
  steps.map = [](const note::markdown::ActiveMarkdownHead&, std::size_t) {};
  ASSERT_TRUE(run_authorized_listing(root, steps));
  EXPECT_EQ(begun, 2);
}

// Notes no read takes (over the note ceiling, not UTF-8, a second hard link) are left
// out of the snapshot and counted for the caller, the operation and the listing alike.
TEST_F(CorpusOperation, NotesThatCannotBeReadAreCounted) {
  write("huge.md", op_note("Huge", "x: " + std::string(note::markdown::note_size_ceiling, 'x') + "\n"));
  write("latin1.md", op_note("Caf\xe9"));
  fs::create_hard_link(root / "b.md", root / "b-again.md");
  std::uint64_t left_out = 99;
  std::size_t taken = 0;
  auto result = authorized_corpus_operation<int>(
      root, [&](const AuthorizedCorpusSnapshot& snapshot) -> std::expected<int, SearchError> {
        taken = snapshot.files.size();
        return 1;
      },
      &left_out);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(taken, 1u);  // a.md
  EXPECT_EQ(left_out, 4u);

  std::uint64_t listed_left_out = 99;
  std::atomic<std::size_t> visited = 0;  // the heads come on the scan's reader threads
  ListingSteps steps;
  steps.map = [&](const note::markdown::ActiveMarkdownHead&, std::size_t reader) {
    EXPECT_LT(reader, listing_readers);
    ++visited;
  };
  steps.begin = [&] { visited = 0; };
  ASSERT_TRUE(run_authorized_listing(root, steps, &listed_left_out));
  EXPECT_EQ(visited, 1u);
  EXPECT_EQ(listed_left_out, 4u);
}

TEST_F(CorpusOperation, SelectedMeetingSummaries) {
  config::Config config;
  config.output_dir = root;
  const fs::path secret = write("secret.md", op_note("Secret", "sensitivity: restricted\n"));
  const auto summaries = summarize_selected_meetings(
      {{root / "a.md", "s1"}, {secret, "s2"}, {root / "gone.md", "s3"}, {root / ".md", "s4"}}, config);
  ASSERT_EQ(summaries.size(), 4u);
  EXPECT_EQ(summaries[0].title, "A");
  // The date is a local time: written with the local offset of that instant.
  EXPECT_EQ(summaries[0].date, base::timefmt::format_rfc3339(base::timefmt::to_local(*base::timefmt::parse_rfc3339("2026-03-17T09:00:00+01:00"))));
  EXPECT_TRUE(summaries[0].readable);
  EXPECT_EQ(summaries[1].title, "secret");
  EXPECT_EQ(summaries[1].sharing_id, "s2");
  EXPECT_FALSE(summaries[1].date);
  EXPECT_FALSE(summaries[1].readable);
  EXPECT_EQ(summaries[2].title, "gone");
  EXPECT_EQ(summaries[3].title, ".md");
}

}  // namespace
}  // namespace orvane::search

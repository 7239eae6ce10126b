#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/wiki_reconcile.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "scratch.hpp"

namespace orvane::knowledge {
namespace wiki_reconcile_test {
namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using test::entries;
using test::mode_of;
using test::read;
using test::write;

std::string line(std::string_view text, std::string_view source, std::string_view end = "\n") {
  return fmt::format("- {} *(explicit; 2025-02-20 \u2014 {})*{}", text, source, end);
}
std::string key(std::string_view fact_line) {
  std::string_view trimmed = fact_line;
  while (trimmed.ends_with('\n') || trimmed.ends_with('\r')) trimmed.remove_suffix(1);
  return fact_digest("wiki", trimmed).value();
}

// Facts of two sources: A's lines are recorded, B's too, and "U" names a line of A
// that was never recorded (a hand edit in our format).
const std::string a1 = line("Decision: ship it", "v2:a");
const std::string a2 = line("Committed to: call", "v2:a");
const std::string b1 = line("Decision: wait", "v2:b");
const std::string unrecorded_a = line("Decision: my own note", "v2:a");
const std::string multi = "- Committed to: send the\n  agenda *(explicit; 2025-02-20 \u2014 v2:a)*\n";
const SourceRecords records{{"v2:a", {key(a1), key(a2), key(multi)}}, {"v2:b", {key(b1)}}};

struct Case {
  const char* name;
  std::string page;
  WikiBlockFilter filter;
  SourceSet sources;
  std::string text;
  bool preserve;
  std::uint64_t retracted;
};

TEST(WikiRebuild, BlocksAreKeptOrDroppedByModeAndProof) {
  const auto targeted = filter_wiki_block_targeted;
  const auto eligible = filter_wiki_block_eligible;
  const auto inactive = filter_wiki_block_inactive;
  const std::string head = "# Ana\n\n## Decision\n\n";
  const Case cases[] = {
      {"targeted keeps the other source", head + a1 + b1, targeted, {"v2:a"}, head + b1, false, 1},
      {"the last fact of a section takes the section", head + a1, targeted, {"v2:a"}, "# Ana\n\n", false, 1},
      {"an empty retire set keeps everything", head + a1 + b1, targeted, {}, head + a1 + b1, false, 0},
      {"an unrecorded line of a retracted source is unproven", head + unrecorded_a + b1, targeted, {"v2:a"},
       head + b1, true, 1},
      {"free text is dropped and makes the page kept first", head + a1 + "my own words\n" + b1, targeted, {},
       head + a1 + b1, true, 1},
      {"a page without any fact is not ours", "# Ana\n\n## Decision\n\n", targeted, {}, "# Ana\n\n", true, 0},
      {"a fact over two lines goes whole", head + multi + b1, targeted, {"v2:a"}, head + b1, false, 1},
      {"a fact over two lines stays whole", head + multi + b1, targeted, {"v2:b"}, head + multi, false, 1},
      {"a bullet that never ends as a fact is foreign", head + "- a bullet\n## Context\n\n" + b1, targeted, {},
       "# Ana\n\n## Context\n\n" + b1, true, 1},
      {"a blank-only line is text, an empty line is not", head + a1 + "   \n\r\n\n" + b1, targeted, {},
       head + a1 + "\r\n\n" + b1, true, 1},
      {"'# ' lines stay anywhere, a padded heading does not", head + b1 + "# aside\n## Decision  \n", targeted, {},
       head + b1 + "# aside\n", true, 1},
      {"CRLF lines are recognised and kept byte for byte", "# Ana\r\n\r\n## Decision\r\n\r\n" +
           line("Decision: ship it", "v2:a", "\r\n") + line("Decision: wait", "v2:b", "\r\n"),
       targeted, {"v2:a"}, "# Ana\r\n\r\n## Decision\r\n\r\n" + line("Decision: wait", "v2:b", "\r\n"), false, 1},
      {"complete keeps only recorded facts of eligible sources", head + a1 + unrecorded_a + b1, eligible,
       {"v2:a"}, head + a1, true, 2},
      {"complete retracts recorded facts of other sources quietly", head + a1 + b1, eligible, {"v2:b"}, head + b1,
       false, 1},
      {"complete with nothing eligible retracts every fact", head + a1 + b1, eligible, {}, "# Ana\n\n", false, 2},
      {"the inactive layout keeps nothing", head + a1 + b1, inactive, {"v2:a", "v2:b"}, "# Ana\n\n", false, 2},
      {"unrecorded facts of the inactive layout are kept first", head + unrecorded_a, inactive, {}, "# Ana\n\n",
       true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rebuilt = rebuild_wiki_page(c.page, records, c.sources, c.filter);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    EXPECT_EQ(rebuilt->text, c.text);
    EXPECT_EQ(rebuilt->preserve, c.preserve);
    EXPECT_EQ(rebuilt->retracted, c.retracted);
  }
}

TEST(WikiRebuild, BlankSectionsGoHeadingAndAll) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"# Ana\n\n## Decision\n\n## Context\n\n- x\n", "# Ana\n\n## Context\n\n- x\n"},
      {"# Ana\n\n## Decision\n \t\n", "# Ana\n\n"},
      {"# Ana\n\nno sections at all\n", "# Ana\n\nno sections at all\n"},
      {"## Decision\n- x", "## Decision\n- x"},
      {"# Ana\n## Decision", "# Ana\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_empty_wiki_sections(c.text).value(), c.want) << c.text;
}

class WikiPass : public ::testing::Test {
 protected:
  std::expected<std::uint64_t, KnowledgeError> run(const SourceSet& sources,
                                                   WikiBlockFilter filter = filter_wiki_block_targeted) {
    return reconcile_wiki_layout(s.config, records, sources, filter);
  }
  fs::path store() { return bind_preservation_store(s.config).value().path; }
  std::vector<std::string> kept() {
    std::vector<std::string> out;
    for (const auto& name : entries(store())) out.push_back(read(store() / name));
    return out;
  }
  // The points of the file layer a rewrite passes, in order.
  std::vector<std::string> steps_of(const std::function<void()>& act) {
    std::vector<std::string> steps;
    const pfs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "knowledge.record_synced" || point == "knowledge.capture_moved") steps.emplace_back(point);
    });
    act();
    return steps;
  }

  test::Scratch s;
  const std::string head = "# Ana\n\n## Decision\n\n";
};

TEST_F(WikiPass, RewritesRemovesAndLeavesPages) {
  write(s.page("ana.md"), head + a1 + b1);
  write(s.page("bo.md"), head + a1);
  write(s.page("cy.md"), head + b1);
  write(s.page("notes.txt"), "not a page\n");
  fs::permissions(s.kb(), fs::perms::all);
  auto count = run({"v2:a"});
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(read(s.page("ana.md")), head + b1);
  EXPECT_FALSE(fs::exists(s.page("bo.md")));
  EXPECT_EQ(read(s.page("cy.md")), head + b1);
  EXPECT_EQ(read(s.page("notes.txt")), "not a page\n");
  EXPECT_EQ(mode_of(s.kb()), 0700u);
  EXPECT_EQ(mode_of(s.kb() / "people"), 0700u);
  // Retired captures leave the folder; their bytes are in the private store.
  EXPECT_TRUE(entries(s.reconcile()).empty());
  auto records_kept = kept();
  std::sort(records_kept.begin(), records_kept.end());
  EXPECT_EQ(records_kept, (std::vector<std::string>{head + a1, head + a1 + b1}));
}

TEST_F(WikiPass, WhatIsNotProvablyOursIsKeptBeforeTheRewrite) {
  write(s.page(), head + a1 + "my own words\n" + b1);
  EXPECT_EQ(steps_of([&] { ASSERT_EQ(run({"v2:a"}).value(), 2u); }),
            (std::vector<std::string>{"knowledge.record_synced", "knowledge.capture_moved"}));
  EXPECT_EQ(read(s.page()), head + b1);
  EXPECT_EQ(kept(), std::vector<std::string>{head + a1 + "my own words\n" + b1});
  // A proven retraction is recorded only once the capture is retired.
  write(s.page("bo.md"), head + a1 + b1);
  EXPECT_EQ(steps_of([&] { ASSERT_EQ(run({"v2:a"}).value(), 1u); }),
            (std::vector<std::string>{"knowledge.capture_moved", "knowledge.record_synced"}));
}

TEST_F(WikiPass, NothingToDoTouchesNothing) {
  fs::remove_all(s.kb() / "people");
  fs::permissions(s.kb(), fs::perms::all);
  EXPECT_EQ(run({"v2:a"}).value(), 0u);
  EXPECT_EQ(mode_of(s.kb()), 0777u);
  fs::create_directories(s.kb() / "people");
  write(s.page(), head + b1);
  EXPECT_EQ(run({"v2:a"}).value(), 0u);
  EXPECT_EQ(read(s.page()), head + b1);
  EXPECT_FALSE(fs::exists(s.reconcile()));
}

TEST_F(WikiPass, LinksAndUnreadablePagesAreKeptPrivatelyAndRemoved) {
  ASSERT_EQ(::symlink("/etc/hostname", s.page("link.md").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", s.page("dir").c_str()), 0);
  write(s.page("latin1.md"), "# Jos\xe9\n");
  write(s.page(), head + b1);
  EXPECT_EQ(run({"v2:a"}).value(), 3u);
  EXPECT_EQ(entries(s.kb() / "people"), (std::vector<std::string>{".orvane-private-reconcile", "ana.md"}));
  auto records_kept = kept();
  std::sort(records_kept.begin(), records_kept.end());
  EXPECT_EQ(records_kept, (std::vector<std::string>{"# Jos\xe9\n", "ORVANE-PRESERVED-SYMLINK\n/etc/hostname",
                                                    "ORVANE-PRESERVED-SYMLINK\nelsewhere"}));
}

TEST_F(WikiPass, RefusalsEndThePassAndChangeThePageNot) {
  write(s.page(), head + a1 + b1);
  ASSERT_EQ(::link(s.page().c_str(), (s.dir.path() / "second-name").c_str()), 0);
  EXPECT_EQ(run({"v2:a"}).error().message, "knowledge object has multiple links; refusing destructive mutation");
  EXPECT_EQ(read(s.page()), head + a1 + b1);
  ASSERT_EQ(::unlink((s.dir.path() / "second-name").c_str()), 0);

  write(s.page("a-big.md"), "");
  ASSERT_EQ(::truncate(s.page("a-big.md").c_str(), static_cast<off_t>(knowledge_object_bound + 1)), 0);
  EXPECT_EQ(run({"v2:a"}).error().message, "knowledge object exceeds the bounded preservation size");
  fs::remove(s.page("a-big.md"));

  // Nothing behind a linked people folder was written by us.
  fs::rename(s.kb() / "people", s.dir.path() / "real-people");
  fs::create_directory_symlink(s.dir.path() / "real-people", s.kb() / "people");
  EXPECT_EQ(run({"v2:a"}).error().message, "knowledge people folder is not a real directory");
  EXPECT_EQ(read(s.dir.path() / "real-people" / "ana.md"), head + a1 + b1);
}

TEST_F(WikiPass, APageOfExactlyTheBoundIsRebuilt) {
  std::string page = head + b1;
  page += std::string(knowledge_object_bound - page.size() - 1, 'x') + "\n";
  write(s.page(), page);
  // The padding is one foreign line: dropped and the page kept first.
  EXPECT_EQ(run({"v2:a"}).value(), 1u);
  EXPECT_EQ(read(s.page()), head + b1);
}

}  // namespace
}  // namespace wiki_reconcile_test
}  // namespace orvane::knowledge

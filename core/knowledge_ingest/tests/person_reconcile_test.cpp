#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/para_recyclable.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/knowledge_ingest/person_reconcile.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "orvane/knowledge_ingest/retraction.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::knowledge_ingest {
namespace person_reconcile_test {
namespace {

namespace fs = std::filesystem;
using knowledge::ReconcileMode;
using test::read;
using test::write;

std::string note(std::string_view title) {
  return fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n", title);
}

// PARA persons as ingests leave them: each item drawn from a live note and recorded
// under the note's token in the manifest.
class ParaPeople : public ::testing::Test {
 protected:
  ParaPeople() {
    config.output_dir = meetings;
    config.knowledge.enabled = true;
    config.knowledge.path = kb;
    config.knowledge.adapter = "para";
    fs::create_directories(meetings);
    fs::create_directories(people());
  }
  fs::path people() const { return kb / "areas" / "people"; }
  fs::path person(std::string_view slug) const { return people() / std::string(slug); }

  // A note of `title` whose facts go to the persons named; returns its token.
  std::string ingest(const std::string& relative, std::string_view title,
                     const std::vector<std::pair<std::string, std::string>>& facts) {
    write(meetings / relative, note(title));
    auto source = read_eligible_source(meetings / relative, config);
    EXPECT_TRUE(source) << source.error().message;
    const std::string token = latest_v2_provenance(source->path, config.output_dir).value();
    std::set<std::string> records;
    for (const auto& [slug, text] : facts) {
      const nlohmann::json item = knowledge::para_item_from_fact(
          slug, {text, "decision", token, "2026-03-17", knowledge::Confidence::Explicit});
      items[slug].push_back(item);
      records.insert(knowledge::value_to_bounded_json("para", item).value());
    }
    auto recorded = require_v2_provenance(config, store(), *source, records);
    EXPECT_TRUE(recorded) << recorded.error().message;
    return token;
  }
  // Writes every person's items.json and the summary as the PARA layout writes them.
  void publish_people() {
    for (const auto& [slug, list] : items) {
      write(person(slug) / "items.json", knowledge::serialize_para_items(list).value());
      write(person(slug) / "summary.md", knowledge::render_para_summary(slug, list).value());
    }
  }
  storage::policy_fs::BoundRecoveryDirectory store() {
    return knowledge::bound_preservation_directory(knowledge::bind_preservation_store(config).value()).value();
  }
  std::vector<std::string> kept() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(store().path()))
      if (entry.path().filename().native().starts_with("preserved-")) out.push_back(read(entry.path()));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string run(const knowledge::SourceSet& sources, ReconcileMode mode = ReconcileMode::Targeted) {
    const auto manifest = knowledge::read_provenance_manifest(store()).manifest;
    auto count = reconcile_person_files(config, manifest.records, sources, mode);
    return count ? std::to_string(*count) : count.error().message;
  }
  nlohmann::json items_of(std::string_view slug) { return nlohmann::json::parse(read(person(slug) / "items.json")); }
  // Where a removal parks the person's tombstone.
  fs::path parked(std::string_view slug) {
    const auto scope = knowledge::bind_para_people_scope(config).value();
    return knowledge::recyclable_slot_paths(scope.private_namespace, person(slug)).value().parked;
  }
  // The person's folder made again by hand, as a sync tool restoring it would: `list`
  // as its items, the summary as the layout renders them.
  void make_by_hand(std::string_view slug, const std::vector<nlohmann::json>& list) {
    write(person(slug) / "items.json", knowledge::serialize_para_items(list).value());
    write(person(slug) / "summary.md", knowledge::render_para_summary(slug, list).value());
  }

  test_support::TempDir dir;
  fs::path meetings = dir.path() / "meetings";
  fs::path kb = dir.path() / "kb";
  config::Config config;
  std::map<std::string, std::vector<nlohmann::json>> items;
};

TEST_F(ParaPeople, ARetractedSourceLeavesEachPersonThroughItsSlot) {
  const std::string a = ingest("a.md", "Planning", {{"ana", "Decision: ship"}, {"bo", "Decision: hire"}});
  ingest("b.md", "Review", {{"ana", "Decision: wait"}});
  publish_people();
  EXPECT_EQ(run({a}), "2");
  EXPECT_EQ(items_of("ana"), nlohmann::json({items["ana"][1]}));
  EXPECT_EQ(read(person("ana") / "summary.md"), knowledge::render_para_summary("ana", {items["ana"][1]}).value());
  EXPECT_FALSE(fs::exists(person("bo")));
  // Everything retracted was provably ours: nothing needed keeping first.
  EXPECT_TRUE(kept().empty());
  // Nothing left to retract; targeted mode still republishes every person with items.
  EXPECT_EQ(run({a}), "0");
  EXPECT_EQ(items_of("ana"), nlohmann::json({items["ana"][1]}));
}

TEST_F(ParaPeople, TheFullReconciliationRetractsARestrictedNotesItems) {
  ingest("a.md", "Planning", {{"ana", "Decision: ship"}, {"bo", "Decision: hire"}});
  ingest("b.md", "Review", {{"ana", "Decision: wait"}});
  publish_people();
  write(meetings / "a.md", "---\ntitle: Planning\nsensitivity: restricted\n---\n\nBody\n");
  auto counts = reconcile_retracted_sources(config);
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(*counts, (RetractionCounts{2, 0}));
  EXPECT_EQ(items_of("ana"), nlohmann::json({items["ana"][1]}));
  EXPECT_FALSE(fs::exists(person("bo")));
  EXPECT_EQ(knowledge::read_provenance_manifest(store()).manifest.sources.size(), 1u);
}

TEST_F(ParaPeople, OnlyTargetedModeRepublishesAnUnchangedPerson) {
  const std::string a = ingest("a.md", "Planning", {{"ana", "Decision: ship"}});
  publish_people();
  struct stat before {};
  ASSERT_EQ(::stat(person("ana").c_str(), &before), 0);
  EXPECT_EQ(run({a}, ReconcileMode::Complete), "0");
  struct stat after {};
  ASSERT_EQ(::stat(person("ana").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(run({}), "0");
  ASSERT_EQ(::stat(person("ana").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(items_of("ana"), nlohmann::json(items["ana"]));
}

// The pass killed before each rename, truncation and write of its own (a kill before a
// sync leaves what the step before left): the next pass recovers the interrupted
// exchange first and ends where an uninterrupted one would have.
TEST_F(ParaPeople, AKilledPassIsFinishedByTheNext) {
  bool finished = false;
  for (int kill_at = 1; !finished && kill_at < 400; ++kill_at) {
    SCOPED_TRACE(kill_at);
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    fs::create_directories(people());
    items.clear();
    const std::string a = ingest("a.md", "Planning", {{"ana", "Decision: ship"}, {"bo", "Decision: hire"}});
    ingest("b.md", "Review", {{"ana", "Decision: wait"}});
    publish_people();

    orvane::test_support::ForkedChild child([&] {
      int reached = 0;
      const storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
        const bool mutating = point == "before renameat2" || point == "before ftruncate" || point == "before write";
        if (mutating && ++reached == kill_at) ::raise(SIGKILL);
      });
      return run({a}) == "2" ? 0 : 1;
    });
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    finished = status == 0;
    if (!finished) {
      ASSERT_EQ(status, -1);
    }

    const std::string again = run({a});
    ASSERT_TRUE(again == "0" || again == "1" || again == "2") << again;
    EXPECT_EQ(items_of("ana"), nlohmann::json({items["ana"][1]}));
    EXPECT_EQ(read(person("ana") / "summary.md"), knowledge::render_para_summary("ana", {items["ana"][1]}).value());
    EXPECT_FALSE(fs::exists(person("bo")));
    EXPECT_EQ(run({a}), "0");
    EXPECT_EQ(items_of("ana"), nlohmann::json({items["ana"][1]}));
  }
  EXPECT_TRUE(finished);
}

// A removed person whose folder comes back under the same name beside the tombstone
// its removal parked: the pass drops the tombstone (it holds no byte), then treats the
// folder as any person's, so the person can be rewritten and removed again.
TEST_F(ParaPeople, ARemovedPersonThatReappearsCanBeRewrittenAndRemovedAgain) {
  const std::string a = ingest("a.md", "Planning", {{"bo", "Decision: hire"}});
  publish_people();
  EXPECT_EQ(run({a}), "1");
  ASSERT_FALSE(fs::exists(person("bo")));
  ASSERT_TRUE(knowledge::is_zero_tombstone(parked("bo")));

  // Back with one item we wrote and one we did not: ours is republished, the other is
  // kept privately first.
  const std::string c = ingest("c.md", "Review", {{"bo", "Decision: wait"}});
  const nlohmann::json typed = {{"fact", "typed by hand"}};
  make_by_hand("bo", {items["bo"][1], typed});
  const std::string restored = read(person("bo") / "items.json");
  EXPECT_EQ(run({}), "1");
  EXPECT_EQ(items_of("bo"), nlohmann::json({items["bo"][1]}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(parked("bo"))));
  EXPECT_EQ(kept(), (std::vector<std::string>{restored}));

  // Removed again, it parks a tombstone of its own, and the passes after it are quiet.
  EXPECT_EQ(run({c}), "1");
  EXPECT_FALSE(fs::exists(person("bo")));
  EXPECT_TRUE(knowledge::is_zero_tombstone(parked("bo")));
  EXPECT_EQ(run({c}), "0");

  // Back with exactly what we wrote: the full reconciliation leaves it as it is.
  make_by_hand("bo", {items["bo"][1]});
  auto counts = reconcile_retracted_sources(config);
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(items_of("bo"), nlohmann::json({items["bo"][1]}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(parked("bo"))));
  EXPECT_EQ(run({}), "0");
}

// Only a tombstone that holds nothing is dropped: a parked name with a byte in it stops
// the pass, and the byte stays.
TEST_F(ParaPeople, AParkedNameHoldingBytesIsNeverDropped) {
  const std::string a = ingest("a.md", "Planning", {{"bo", "Decision: hire"}});
  publish_people();
  EXPECT_EQ(run({a}), "1");
  write(parked("bo") / "summary.md", "x");
  make_by_hand("bo", items["bo"]);
  EXPECT_NE(run({}), "0");
  EXPECT_EQ(read(parked("bo") / "summary.md"), "x");
  EXPECT_EQ(items_of("bo"), nlohmann::json(items["bo"]));
}

// The pass over a reappeared person killed before each of its own mutating calls,
// the tombstone's removal included: the next pass ends as an uninterrupted one would.
TEST_F(ParaPeople, AKilledPassOverAReappearedPersonIsFinishedByTheNext) {
  bool finished = false;
  for (int kill_at = 1; !finished && kill_at < 400; ++kill_at) {
    SCOPED_TRACE(kill_at);
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    fs::create_directories(people());
    items.clear();
    const std::string a = ingest("a.md", "Planning", {{"bo", "Decision: hire"}});
    publish_people();
    ASSERT_EQ(run({a}), "1");
    ingest("c.md", "Review", {{"bo", "Decision: wait"}});
    make_by_hand("bo", {items["bo"][1], {{"fact", "typed by hand"}}});
    const std::string restored = read(person("bo") / "items.json");

    orvane::test_support::ForkedChild child([&] {
      int reached = 0;
      const storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
        const bool mutating = point == "before renameat2" || point == "before ftruncate" || point == "before write" ||
                              point == "remove_file.before_reopen" || point == "remove_child.after_first_listing";
        if (mutating && ++reached == kill_at) ::raise(SIGKILL);
      });
      return run({}) == "1" ? 0 : 1;
    });
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    finished = status == 0;
    if (!finished) {
      ASSERT_EQ(status, -1);
    }

    const std::string again = run({});
    ASSERT_TRUE(again == "0" || again == "1") << again;
    // What we did not write is kept privately whatever the step. Recovery keeps a person
    // half rewritten only while its old items still pass, and the hand-made item does not:
    // cut off mid-rewrite, the person is retracted into a parked tombstone instead.
    const auto copies = kept();
    EXPECT_NE(std::find(copies.begin(), copies.end(), restored), copies.end());
    if (fs::exists(person("bo"))) {
      EXPECT_EQ(items_of("bo"), nlohmann::json({items["bo"][1]}));
      EXPECT_FALSE(fs::exists(fs::symlink_status(parked("bo"))));
    } else {
      EXPECT_TRUE(knowledge::is_zero_tombstone(parked("bo")));
    }
    EXPECT_EQ(run({}), "0");
  }
  EXPECT_TRUE(finished);
}

TEST_F(ParaPeople, HandEditsAreKeptFirst) {
  ingest("a.md", "Planning", {{"ana", "Decision: ship"}});
  const std::string b = ingest("b.md", "Review", {{"ana", "Decision: wait"}});
  publish_people();
  const std::string summary = read(person("ana") / "summary.md") + "my own line\n";
  write(person("ana") / "summary.md", summary);
  nlohmann::json edited = items["ana"];
  edited.push_back({{"fact", "typed by hand"}});
  write(person("ana") / "items.json", edited.dump(2));
  EXPECT_EQ(run({b}, ReconcileMode::Complete), "2");
  EXPECT_EQ(items_of("ana"), nlohmann::json({items["ana"][1]}));
  EXPECT_EQ(kept(), (std::vector<std::string>{summary, edited.dump(2)}));
}

TEST_F(ParaPeople, TheInactiveLayoutIsEmptied) {
  ingest("a.md", "Planning", {{"ana", "Decision: ship"}, {"ana", "Decision: hire"}, {"bo", "Decision: wait"}});
  publish_people();
  write(kb / "people" / "ana.md", "# ana\n\n## Decision\n\n");
  config.knowledge.adapter = "wiki";
  EXPECT_EQ(run({}), "3");
  EXPECT_TRUE(fs::is_empty(people()));
  // The page had no fact: kept privately, then removed (nothing on it was dropped).
  EXPECT_FALSE(fs::exists(kb / "people" / "ana.md"));
}

TEST_F(ParaPeople, StrayEntriesAndOrphansGoPrivately) {
  ingest("a.md", "Planning", {{"ana", "Decision: ship"}});
  publish_people();
  ASSERT_EQ(::symlink("/etc/hostname", (people() / "link").c_str()), 0);
  write(person("orphan") / "summary.md", "# orphan\n");
  write(person(".orvane-person-slot-x") / "summary.md", "ours\n");
  EXPECT_EQ(run({}), "2");
  EXPECT_FALSE(fs::exists(fs::symlink_status(people() / "link")));
  EXPECT_FALSE(fs::exists(person("orphan") / "summary.md"));
  EXPECT_EQ(read(person(".orvane-person-slot-x") / "summary.md"), "ours\n");
  EXPECT_EQ(kept(), (std::vector<std::string>{"# orphan\n", "ORVANE-PRESERVED-SYMLINK\n/etc/hostname"}));
}

TEST_F(ParaPeople, AnUnsupportedEntryEndsTheCall) {
  const std::string a = ingest("a.md", "Planning", {{"ana", "Decision: ship"}, {"bo", "Decision: hire"}});
  publish_people();
  write(person("bo") / "notes.txt", "mine\n");
  EXPECT_EQ(run({a}), "active PARA retirement failed: PARA person contains unsupported entry notes.txt; refusing a "
                      "non-atomic privacy rewrite");
  // The person before it in walk order was already retired; the refused one is whole.
  EXPECT_FALSE(fs::exists(person("ana")));
  EXPECT_EQ(items_of("bo"), nlohmann::json(items["bo"]));
}

TEST_F(ParaPeople, UnreadableItemsRetireThePerson) {
  // One name throughout: each case makes the person again where the last one retired it.
  for (const std::string bytes : {"not json", "{}", "[]"}) {
    SCOPED_TRACE(bytes);
    write(person("ana") / "items.json", bytes);
    write(person("ana") / "summary.md", "# ana\n\n");
    EXPECT_EQ(run({}), bytes == "[]" ? "0" : "1");
    EXPECT_FALSE(fs::exists(person("ana")));
  }
}

TEST_F(ParaPeople, NoLayoutAtAllChangesNothing) {
  fs::remove_all(kb / "areas");
  fs::permissions(kb, fs::perms::all);
  EXPECT_EQ(run({"v2:a"}), "0");
  EXPECT_EQ(test::mode_of(kb), 0777u);
}

}  // namespace
}  // namespace person_reconcile_test
}  // namespace orvane::knowledge_ingest

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "orvane/base/util/files.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/exact_retirement.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/object_replacement.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "scratch.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::knowledge {
namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using test::entries;
using test::mode_of;
using test::read;
using test::write;

class Replacement : public ::testing::Test {
 protected:
  KnowledgeCapture capture(const fs::path& path) {
    auto taken = capture_object_for_preservation(path, knowledge_object_bound);
    EXPECT_TRUE(taken) << taken.error().text();
    return taken ? std::move(*taken) : KnowledgeCapture{};
  }
  std::string replace(const fs::path& path, std::optional<std::string_view> bytes) {
    auto result = preserve_and_replace_object(s.config, path, capture(path), bytes);
    return result ? "ok" : result.error().message;
  }
  fs::path store() {
    auto bound = bind_preservation_store(s.config);
    EXPECT_TRUE(bound);
    return bound ? bound->path : fs::path();
  }
  // The contents of every record in the store, in name order.
  std::vector<std::string> records() {
    std::vector<std::string> out;
    for (const auto& name : entries(store())) out.push_back(read(store() / name));
    return out;
  }
  // Fills the private reconcile folder with `count` captures of `each` bytes.
  void retain(int count, std::size_t each = 1) {
    fs::create_directories(s.reconcile());
    for (int i = 0; i < count; ++i) write(s.reconcile() / ("capture-" + std::to_string(i)), std::string(each, 'x'));
  }

  test::Scratch s;
};

TEST_F(Replacement, RemovingLeavesTheNameAbsentAndTheBytesInARecord) {
  write(s.page(), "# Ana\n\n- old fact\n");
  EXPECT_EQ(replace(s.page(), std::nullopt), "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.page())));
  EXPECT_EQ(mode_of(s.reconcile()), 0700u);
  // The capture went into a record outside the knowledge folder; nothing stays beside
  // the pages, so a synced vault never keeps the retracted text.
  EXPECT_TRUE(entries(s.reconcile()).empty());
  EXPECT_EQ(records(), std::vector<std::string>{"# Ana\n\n- old fact\n"});
}

TEST_F(Replacement, ReplacingPublishesExactlyTheNewBytesOwnerOnly) {
  write(s.page(), "# Ana\n\n- old fact\n");
  fs::permissions(s.page(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  auto recorded = write_preservation_record(s.config, s.page());
  ASSERT_TRUE(recorded);
  auto result = preserve_and_replace_object(s.config, s.page(), *recorded, std::string_view("# Ana\n\n- new\n"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read(s.page()), "# Ana\n\n- new\n");
  EXPECT_EQ(mode_of(s.page()), 0600u);
  EXPECT_EQ(entries(s.page().parent_path()), (std::vector<std::string>{".orvane-private-reconcile", "ana.md"}));
  // The caller's record is the one kept: none is written twice.
  EXPECT_EQ(records(), std::vector<std::string>{"# Ana\n\n- old fact\n"});
}

// A full device, met by the record of the old page or by its replacement, leaves the
// page where it was, byte for byte, and nothing in the private folder.
TEST_F(Replacement, AFullDevicePutsThePageBack) {
  const std::string page = "# Ana\n\n- old fact\n";
  for (const bool recorded_by_caller : {false, true}) {
    SCOPED_TRACE(recorded_by_caller ? "the replacement fails" : "the record fails");
    fs::remove_all(s.reconcile());
    write(s.page(), page);
    KnowledgeCapture taken = capture(s.page());
    if (recorded_by_caller) {
      auto recorded = write_preservation_record(s.config, s.page());
      ASSERT_TRUE(recorded) << recorded.error().text();
      taken = std::move(*recorded);
    }
    std::string said;
    {
      base::util::ScopedWriteFault full(ENOSPC);
      auto result = preserve_and_replace_object(s.config, s.page(), taken, "# Ana\n");
      said = result ? "ok" : result.error().message;
    }
    EXPECT_EQ(said, "No space left on device (os error 28)");
    EXPECT_EQ(read(s.page()), page);
    EXPECT_TRUE(entries(s.reconcile()).empty());
  }
}

TEST_F(Replacement, RefusalsBeforeAnythingIsTouched) {
  write(s.page(), "# Ana\n");
  ASSERT_EQ(::link(s.page().c_str(), (s.dir.path() / "elsewhere").c_str()), 0);
  EXPECT_EQ(replace(s.page(), std::nullopt), "knowledge object has multiple links; refusing destructive mutation");
  ASSERT_EQ(::unlink((s.dir.path() / "elsewhere").c_str()), 0);

  const std::string too_big(knowledge_object_bound + 1, 'x');
  EXPECT_EQ(replace(s.page(), too_big), "knowledge replacement exceeds the bounded preservation size");
  KnowledgeCapture root;
  root.links = 1;
  EXPECT_EQ(preserve_and_replace_object(s.config, "/", root, std::nullopt).error().message,
            "knowledge object has no parent");
  EXPECT_EQ(read(s.page()), "# Ana\n");
  EXPECT_FALSE(fs::exists(s.reconcile()));
}

TEST_F(Replacement, ALinkIsMovedAwayAsALink) {
  ASSERT_EQ(::symlink("/etc/passwd", s.page("stray.md").c_str()), 0);
  EXPECT_EQ(replace(s.page("stray.md"), std::nullopt), "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.page("stray.md"))));
  const auto kept = entries(s.reconcile());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(fs::read_symlink(s.reconcile() / kept[0]), "/etc/passwd");
  EXPECT_EQ(records(), std::vector<std::string>{"ORVANE-PRESERVED-SYMLINK\n/etc/passwd"});
}

TEST_F(Replacement, APageTheUserMadeReadOnlyIsStillReplaced) {
  write(s.page(), "# Ana\n\n- old\n");
  fs::permissions(s.page(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The store goes where the unprivileged user below may write.
  const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (s.dir.path() / "data").string());
  const orvane::test_support::ScopedEnv config("ORVANE_CONFIG_PATH", (s.dir.path() / "cfg" / "config.toml").string());
  const auto attempt = [&] {
    if (replace(s.page(), "# Ana\n") != "ok") return 1;
    if (read(s.page()) != "# Ana\n") return 2;
    return entries(s.reconcile()).empty() ? 0 : 3;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(attempt(), 0);
    return;
  }
  // Root writes whatever the mode says; the user the page belongs to does not.
  ASSERT_EQ(::lchown(s.dir.path().c_str(), 65534, 65534), 0);
  for (const auto& entry : fs::recursive_directory_iterator(s.dir.path()))
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  orvane::test_support::ForkedChild child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 9;
    return attempt();
  });
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(Replacement, RetainedBudgetCountsCapturesNotTombstones) {
  write(s.page(), "# Ana\n");
  retain(255);
  EXPECT_EQ(replace(s.page(), "# Ana\n\n- a\n"), "ok");
  retain(256);
  EXPECT_EQ(replace(s.page(), "# Ana\n\n- b\n"), "retained reconciliation safety budget is exhausted");

  fs::remove_all(s.reconcile());
  for (int i = 0; i < 1000; ++i) write(s.reconcile() / ("tombstone-" + std::to_string(i)), "");
  retain(255);
  EXPECT_EQ(replace(s.page(), "# Ana\n\n- c\n"), "ok");
  // An empty file with a second link could be refilled through it: it counts.
  ASSERT_EQ(::link((s.reconcile() / "tombstone-0").c_str(), (s.dir.path() / "second").c_str()), 0);
  EXPECT_EQ(replace(s.page(), "# Ana\n\n- d\n"), "retained reconciliation safety budget is exhausted");
  ASSERT_EQ(::unlink((s.dir.path() / "second").c_str()), 0);
  EXPECT_EQ(replace(s.page(), "# Ana\n\n- d\n"), "ok");

  fs::create_directory(s.reconcile() / "folder");
  EXPECT_EQ(replace(s.page(), "# Ana\n\n- e\n"), "retained reconciliation safety budget is exhausted");
  EXPECT_EQ(read(s.page()), "# Ana\n\n- d\n");
}

TEST_F(Replacement, RetainedBytesWithTheObjectStayWithinSixtyFourMebibytes) {
  retain(255);
  write(s.reconcile() / "capture-0", std::string((1u << 20) - 254, 'x'));  // 255 captures, 1 MiB
  write(s.page(), "");
  ASSERT_EQ(::truncate(s.page().c_str(), static_cast<off_t>(knowledge_object_bound - (1u << 20) + 1)), 0);
  EXPECT_EQ(replace(s.page(), "# Ana\n"), "retained reconciliation safety budget is exhausted");
  ASSERT_EQ(::truncate(s.page().c_str(), static_cast<off_t>(knowledge_object_bound - (1u << 20))), 0);
  EXPECT_EQ(replace(s.page(), "# Ana\n"), "ok");
  EXPECT_EQ(read(s.page()), "# Ana\n");
}

TEST_F(Replacement, APageEditedAfterItsCaptureKeepsTheEdit) {
  write(s.page(), "# Ana\n\n- fact\n");
  KnowledgeCapture before = capture(s.page());
  const pfs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "knowledge.before_capture_move") write(s.page(), "# Ana\n\n- fact\n- my own note\n");
  });
  auto result = preserve_and_replace_object(s.config, s.page(), before, std::string_view("# Ana\n"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "knowledge object changed after preservation; refusing mutation");
  EXPECT_EQ(read(s.page()), "# Ana\n\n- fact\n- my own note\n");
  EXPECT_TRUE(entries(s.reconcile()).empty());
  EXPECT_EQ(records(), std::vector<std::string>{"# Ana\n\n- fact\n- my own note\n"});
}

TEST_F(Replacement, RacesAtTheReplacementAndTheRetirementDestroyNothing) {
  const struct Case {
    const char* point;
    std::function<void(const fs::path& reconcile)> act;
    const char* error;
    const char* public_text;
  } cases[] = {
      {"knowledge.before_replacement", [&](const fs::path&) { write(s.page(), "someone else's page\n"); },
       "File exists (os error 17)", "someone else's page\n"},
      {"knowledge.before_exact_retirement",
       [&](const fs::path& reconcile) {
         // The capture swapped for a byte-identical copy: another file.
         const fs::path moved = reconcile / entries(reconcile).at(0);
         write(s.dir.path() / "copy", read(moved));
         fs::rename(s.dir.path() / "copy", moved);
       },
       "knowledge capture name, links, or content changed before exact retirement", "# Ana\n\n- new\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    fs::remove_all(s.reconcile());
    write(s.page(), "# Ana\n\n- old\n");
    const pfs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == c.point) c.act(s.reconcile());
    });
    EXPECT_EQ(replace(s.page(), "# Ana\n\n- new\n"), c.error);
    EXPECT_EQ(read(s.page()), c.public_text);
    // The old page is still whole in the private folder.
    const auto kept = entries(s.reconcile());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read(s.reconcile() / kept[0]), "# Ana\n\n- old\n");
  }
}

TEST_F(Replacement, ThreeHundredRewritesInOneFolderPass) {
  write(s.page(), "# Ana\n");
  for (int i = 0; i < 300; ++i) {
    const std::string text = "# Ana\n\n- fact " + std::to_string(i) + "\n";
    ASSERT_EQ(replace(s.page(), text), "ok") << "rewrite " << i;
    ASSERT_EQ(read(s.page()), text);
  }
  EXPECT_TRUE(entries(s.reconcile()).empty());
  EXPECT_EQ(entries(store()).size(), 300u);
}

TEST_F(Replacement, DurableStepsComeInOrder) {
  write(s.page(), "# Ana\n\n- old\n");
  std::vector<std::string> log;
  const pfs::seam::ScopedHook hook([&](std::string_view point) {
    if (point.starts_with("knowledge.") && !point.starts_with("knowledge.before_") &&
        point != "knowledge.capture_opened")
      log.emplace_back(point);
  });
  auto recorded = write_preservation_record(s.config, s.page());
  ASSERT_TRUE(recorded);
  ASSERT_TRUE(preserve_and_replace_object(s.config, s.page(), *recorded, std::string_view("# Ana\n")));
  // The record is on disk before the object moves; each move is followed by the sync of
  // its folders; the replacement is synced before it is renamed into place.
  EXPECT_EQ(log,
            (std::vector<std::string>{"knowledge.record_synced", "knowledge.store_synced", "knowledge.capture_moved",
                                      "knowledge.reconcile_synced", "knowledge.replacement_staged",
                                      "knowledge.replacement_published", "knowledge.capture_tombstoned"}));
}

TEST_F(Replacement, TheListingOfTheReconcileFolderIsBounded) {
  write(s.page(), "# Ana\n");
  for (std::size_t i = 0; i <= private_listing_bound; ++i) write(s.reconcile() / ("t" + std::to_string(i)), "");
  EXPECT_EQ(replace(s.page(), "# Ana\n\n- a\n"), "retained reconciliation scan exceeded its entry bound");
  EXPECT_EQ(read(s.page()), "# Ana\n");
}

TEST(ExactRetirement, TheMovedCaptureMustStillBeItself) {
  orvane::test_support::TempDir dir;
  const fs::path moved = dir.path() / "capture-0";
  write(moved, "# Ana\n");
  auto captured = capture_object_for_preservation(moved, knowledge_object_bound);
  ASSERT_TRUE(captured);
  const auto failure = [&](const KnowledgeCapture& capture) {
    auto held = verify_capture_before_retirement(moved, capture);
    return held ? std::string(*held ? "handle" : "none") : held.error().text();
  };
  EXPECT_EQ(failure(*captured), "handle");

  ASSERT_EQ(::link(moved.c_str(), (dir.path() / "second").c_str()), 0);
  EXPECT_EQ(failure(*captured), "knowledge capture changed before exact retirement");
  auto linked = capture_object_for_preservation(moved, knowledge_object_bound);
  ASSERT_TRUE(linked);
  EXPECT_EQ(failure(*linked), "knowledge object has multiple links; refusing destructive mutation");
  ASSERT_EQ(::unlink((dir.path() / "second").c_str()), 0);

  // Retirement with the public name still absent, then with a copy under the name.
  auto held = verify_capture_before_retirement(moved, *captured);
  ASSERT_TRUE(held && *held);
  const PublicSide absent{dir.path() / "ana.md", std::nullopt, ""};
  EXPECT_TRUE(retire_capture_exact(moved, *held, *captured, absent));
  write(dir.path() / "ana.md", "back\n");
  EXPECT_EQ(retire_capture_exact(moved, *held, *captured, absent).error().text(),
            "knowledge deletion destination was repopulated before final attestation");
  write(dir.path() / "copy", "# Ana\n");
  fs::rename(dir.path() / "copy", moved);
  EXPECT_EQ(retire_capture_exact(moved, *held, *captured, absent).error().text(),
            "knowledge capture name, links, or content changed before exact retirement");

  KnowledgeCapture link;
  link.is_symlink = true;
  EXPECT_EQ(failure(link), "none");
}

TEST_F(Replacement, OnlyAnEmptiedLogIsRetired) {
  const fs::path log = s.kb() / "log.md";
  EXPECT_TRUE(retire_empty_knowledge_log(s.config, log));  // none: nothing to do
  write(log, "# Knowledge Log\n");
  ASSERT_TRUE(retire_empty_knowledge_log(s.config, log));
  EXPECT_EQ(read(log), "# Knowledge Log\n");
  write(log, "# Knowledge Log\n\n");
  ASSERT_TRUE(retire_empty_knowledge_log(s.config, log));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(records(), std::vector<std::string>{"# Knowledge Log\n\n"});
}

}  // namespace
}  // namespace orvane::knowledge

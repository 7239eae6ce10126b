// Bounded policy-source reads, the projection lock and legacy cache retirement.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::ForkedChild;
using test_support::ScopedEnv;
using test_support::Signal;
using test_support::TempDir;
using test_support::write_text;

constexpr const char* source_changed = "policy source changed while it was read";

template <typename T>
void expect_refused(const std::expected<T, IoError>& result, IoErrorKind kind, const std::string& text) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kind);
  EXPECT_EQ(result.error().text(), text);
}

using orvane::test_support::mode_of;

class PolicySources : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
};

TEST_F(PolicySources, ReadsOneRegularFileBeneathTheRoot) {
  fs::create_directories(root / "notes" / "2024");
  write_text(root / "notes" / "2024" / "a.md", "héllo");
  auto read = storage::policy_fs::read_bound_utf8_file(root, root / "notes" / "2024" / "a.md");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->text, "héllo");
  EXPECT_EQ(read->path, root / "notes" / "2024" / "a.md");
  struct stat st{};
  ASSERT_EQ(::stat((root / "notes" / "2024" / "a.md").c_str(), &st), 0);
  EXPECT_EQ(read->inode, st.st_ino);
  EXPECT_EQ(read->device, st.st_dev);
}

TEST_F(PolicySources, LinksResolveFirstAndMustStayInsideTheRoot) {
  fs::create_directories(root / "vault" / "real");
  fs::create_directories(root / "outside");
  write_text(root / "vault" / "real" / "a.md", "inside");
  write_text(root / "outside" / "b.md", "outside");
  fs::create_directory_symlink(root / "vault" / "real", root / "vault" / "alias");
  fs::create_symlink(root / "outside" / "b.md", root / "vault" / "escape.md");

  auto via_link = storage::policy_fs::read_bound_utf8_file(root / "vault", root / "vault" / "alias" / "a.md");
  ASSERT_TRUE(via_link) << via_link.error().text();
  EXPECT_EQ(via_link->path, root / "vault" / "real" / "a.md");
  expect_refused(storage::policy_fs::read_bound_utf8_file(root / "vault", root / "vault" / "escape.md"),
                 IoErrorKind::PermissionDenied, "policy source escaped its root");
  expect_refused(storage::policy_fs::read_bound_utf8_file(root / "vault", root / "vault"), IoErrorKind::PermissionDenied,
                 "policy source path is invalid");
  // A sibling whose name merely starts with the root's is not beneath it.
  fs::create_directories(root / "vault-2");
  write_text(root / "vault-2" / "c.md", "x");
  expect_refused(storage::policy_fs::read_bound_utf8_file(root / "vault", root / "vault-2" / "c.md"),
                 IoErrorKind::PermissionDenied, "policy source escaped its root");
}

TEST_F(PolicySources, RefusesPipesLinkedFilesAndBadText) {
  ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0600), 0);
  write_text(root / "linked.md", "x");
  fs::create_hard_link(root / "linked.md", root / "second.md");
  write_text(root / "latin1.md", "caf\xe9");
  // The pipe has no writer: a blocking open would hang here.
  expect_refused(storage::policy_fs::read_bound_utf8_file(root, root / "pipe.md"), IoErrorKind::PermissionDenied,
                 "policy source is not a single-link regular file");
  expect_refused(storage::policy_fs::read_bound_utf8_file(root, root / "linked.md"), IoErrorKind::PermissionDenied,
                 "policy source is not a bounded single-link regular file");
  expect_refused(storage::policy_fs::read_bound_utf8_file(root, root / "latin1.md"), IoErrorKind::InvalidData,
                 "policy source is not valid UTF-8");
  auto missing = storage::policy_fs::read_bound_utf8_file(root, root / "missing.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

TEST_F(PolicySources, CeilingIsSixteenMebibytes) {
  write_text(root / "big.md", std::string(storage::policy_fs::policy_source_ceiling, 'a'));
  auto at_ceiling = storage::policy_fs::read_bound_utf8_file(root, root / "big.md");
  ASSERT_TRUE(at_ceiling) << at_ceiling.error().text();
  EXPECT_EQ(at_ceiling->text.size(), storage::policy_fs::policy_source_ceiling);
  write_text(root / "big.md", std::string(storage::policy_fs::policy_source_ceiling + 1, 'a'));
  expect_refused(storage::policy_fs::read_bound_utf8_file(root, root / "big.md"), IoErrorKind::PermissionDenied,
                 "policy source is not a bounded single-link regular file");
}

TEST_F(PolicySources, ABoundReaderAnswersAsTheSingleReadUntilItsRootIsReplaced) {
  fs::create_directories(root / "vault" / "real");
  write_text(root / "vault" / "real" / "a.md", "inside");
  write_text(root / "vault" / "latin1.md", "caf\xe9");
  write_text(root / "outside.md", "outside");
  fs::create_directory_symlink(root / "vault" / "real", root / "vault" / "alias");
  fs::create_symlink(root / "outside.md", root / "vault" / "escape.md");
  fs::create_symlink(root / "vault", root / "vault-link");
  auto reader = storage::policy_fs::BoundUtf8Reader::bind(root / "vault-link");
  ASSERT_TRUE(reader) << reader.error().text();
  EXPECT_EQ(reader->root(), root / "vault");
  for (const fs::path& source : {root / "vault" / "alias" / "a.md", root / "vault" / "escape.md",
                                 root / "vault" / "latin1.md", root / "vault" / "missing.md", root / "vault"}) {
    SCOPED_TRACE(source);
    auto single = storage::policy_fs::read_bound_utf8_file(root / "vault-link", source);
    auto bound = reader->read(source);
    ASSERT_EQ(bool(single), bool(bound));
    if (single) {
      EXPECT_EQ(bound->path, single->path);
      EXPECT_EQ(bound->text, single->text);
      EXPECT_EQ(bound->inode, single->inode);
    } else {
      EXPECT_EQ(bound.error().text(), single.error().text());
      EXPECT_EQ(bound.error().kind(), single.error().kind());
    }
  }
  // A subfolder replaced after a read is walked afresh, as the single read walks it; one
  // that is gone is missing.
  ASSERT_TRUE(reader->read(root / "vault" / "real" / "a.md"));
  fs::rename(root / "vault" / "real", root / "vault" / "real-old");
  fs::create_directories(root / "vault" / "real");
  write_text(root / "vault" / "real" / "a.md", "replaced");
  auto replaced = reader->read(root / "vault" / "real" / "a.md");
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(replaced->text, "replaced");
  fs::remove_all(root / "vault" / "real");
  EXPECT_EQ(reader->read(root / "vault" / "real-old" / "a.md")->text, "inside");
  // A folder put where the bound one was is not read through the old handles.
  fs::rename(root / "vault", root / "vault-old");
  fs::create_directories(root / "vault" / "real");
  write_text(root / "vault" / "real" / "a.md", "impostor");
  expect_refused(reader->read(root / "vault" / "real" / "a.md"), IoErrorKind::PermissionDenied,
                 "recovery directory ancestor moved or was replaced; no cleanup was attempted");
  EXPECT_FALSE(reader->attest());
}

TEST_F(PolicySources, FileChangedBetweenTheReadsIsRefused) {
  // Appended; and rewritten in place with its size and modification time put back, so
  // only the second read itself can tell.
  for (const std::string after : {"first and more", "FIRST"}) {
    SCOPED_TRACE(after);
    write_text(root / "a.md", "first");
    const auto mtime = fs::last_write_time(root / "a.md");
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point != "policy_read.between_reads") return;
      write_text(root / "a.md", after);
      if (after.size() == 5) fs::last_write_time(root / "a.md", mtime);
    });
    expect_refused(storage::policy_fs::read_bound_utf8_file(root, root / "a.md"), IoErrorKind::PermissionDenied,
                   source_changed);
  }
}

TEST(ProjectionLock, OneProjectionAtATime) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  {
    auto first = storage::policy_fs::acquire_private_projection_lock(root, false);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(mode_of(root / ".orvane-private-projection"), 0700u);
    EXPECT_EQ(mode_of(root / ".orvane-private-projection" / "private-policy-projection.lock"), 0600u);
    expect_refused(storage::policy_fs::acquire_private_projection_lock(root, false), IoErrorKind::WouldBlock,
                   "another bounded private policy projection is active");
  }
  // Dropping the lease released the lock.
  EXPECT_TRUE(storage::policy_fs::acquire_private_projection_lock(root, false));
}

TEST(ProjectionLock, BlockingAcquisitionWaitsForTheHolder) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  Signal locked, release;
  ForkedChild holder([&] {
    auto lease = storage::policy_fs::acquire_private_projection_lock(root, false);
    if (!lease) return 1;
    locked.raise();
    release.wait();
    // Written while the lock is still held: the waiter must see it.
    write_text(root / "holder-done", "");
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  release.raise();
  auto lease = storage::policy_fs::acquire_private_projection_lock(root, true);
  ASSERT_TRUE(lease) << lease.error().text();
  EXPECT_TRUE(fs::exists(root / "holder-done"));
  EXPECT_EQ(holder.wait(), 0);
}

class LegacyCaches : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root = fs::canonical(dir.path());

  void seed(const fs::path& at) {
    fs::create_directories(at / "graph");
    for (const char* name : {"search.db", "search.db-wal", "search.db-shm", "search.db-journal", "graph.db",
                             "graph.db-wal", "graph.db-shm", "graph.db-journal"})
      write_text(at / name, "pages");
    write_text(at / "graph" / "index.json", "{}");
    write_text(at / "graph" / "index.tmp", "{");
    write_text(at / "keep.txt", "mine");
  }
};

TEST_F(LegacyCaches, RetiredUnderBothHomesUnlessIsolated) {
  ScopedEnv home("HOME", root.string());
  ScopedEnv state("ORVANE_HOME", "~/state");
  for (const char* at : {"state", ".orvane"}) seed(root / at);
  {
    ScopedEnv isolated("PELLUM_ISOLATED_STATE", "1");
    ASSERT_TRUE(storage::policy_fs::retire_legacy_policy_caches());
    EXPECT_FALSE(fs::exists(root / "state" / "search.db"));
    EXPECT_FALSE(fs::exists(root / "state" / "graph"));
    EXPECT_TRUE(fs::exists(root / ".orvane" / "search.db"));
  }
  {
    ScopedEnv isolated("PELLUM_ISOLATED_STATE", "yes");
    ASSERT_TRUE(storage::policy_fs::retire_legacy_policy_caches());
  }
  for (const char* name : {"search.db", "search.db-journal", "graph.db-wal", "graph"})
    EXPECT_FALSE(fs::exists(root / ".orvane" / name)) << name;
  EXPECT_TRUE(fs::exists(root / ".orvane" / "keep.txt"));
  EXPECT_EQ(mode_of(root / ".orvane"), 0700u);
  EXPECT_TRUE(fs::exists(root / ".orvane" / "policy-cache-retirement.lock"));
  ASSERT_TRUE(storage::policy_fs::retire_legacy_policy_caches());  // nothing left: nothing to do
}

TEST_F(LegacyCaches, AbsentCachesChangeNothing) {
  fs::create_directories(root / "home");
  fs::permissions(root / "home", fs::perms(0755));
  write_text(root / "home" / "keep.txt", "mine");
  ASSERT_TRUE(storage::policy_fs::retire_legacy_policy_caches_at(root / "home"));
  EXPECT_EQ(mode_of(root / "home"), 0755u);
  EXPECT_FALSE(fs::exists(root / "home" / "policy-cache-retirement.lock"));
  EXPECT_TRUE(storage::policy_fs::retire_legacy_policy_caches_at(root / "missing"));
  EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(LegacyCaches, LinksAndForeignFilesStopRetirement) {
  TempDir other_dir;
  const fs::path other = fs::canonical(other_dir.path());
  write_text(root / "target.db", "not ours");
  fs::create_symlink(root / "target.db", root / "search.db");
  EXPECT_FALSE(storage::policy_fs::retire_legacy_policy_caches_at(root));
  EXPECT_EQ(test_support::read_text(root / "target.db"), "not ours");

  // A second name of the cache file must keep its bytes: it is refused, not emptied.
  fs::remove(root / "search.db");
  write_text(root / "graph.db", "shared pages");
  fs::create_hard_link(root / "graph.db", other / "kept.db");
  EXPECT_FALSE(storage::policy_fs::retire_legacy_policy_caches_at(root));
  EXPECT_EQ(test_support::read_text(other / "kept.db"), "shared pages");

  fs::create_directories(other / "graph");
  write_text(other / "graph" / "notes.md", "mine");
  write_text(other / "graph" / "index.json", "{}");
  auto r = storage::policy_fs::retire_legacy_policy_caches_at(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::DirectoryNotEmpty);
  EXPECT_EQ(r.error().text(), "private directory retirement requires an empty exact child");
  EXPECT_TRUE(fs::exists(other / "graph" / "notes.md"));
}

TEST_F(LegacyCaches, PeerHoldingTheLeaseMakesRetirementGiveUp) {
  seed(root);
  auto dir = storage::policy_fs::BoundRecoveryDirectory::prepare_owner_private(root);
  ASSERT_TRUE(dir);
  auto lease = dir->bind_or_create_private_lease_file("policy-cache-retirement.lock");
  ASSERT_TRUE(lease && lease->try_lock_exclusive().value_or(false));
  expect_refused(storage::policy_fs::retire_legacy_policy_caches_at(root), IoErrorKind::WouldBlock,
                 "timed out waiting for a peer to finish retiring legacy policy caches");
  EXPECT_EQ(test_support::read_text(root / "search.db"), "pages");
  EXPECT_TRUE(fs::exists(root / "graph" / "index.json"));
}

}  // namespace
}  // namespace orvane

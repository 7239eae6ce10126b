// Owner-private directories, bound files, proofs and leases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::policy_fs::BoundRecoveryDirectory;
using storage::policy_fs::BoundRecoveryFile;
using storage::policy_fs::Deadline;
using storage::policy_fs::ExpectedContent;
using test_support::ForkedChild;
using test_support::read_text;
using test_support::Signal;
using test_support::TempDir;
using test_support::write_text;

constexpr const char* ancestor_moved = "recovery directory ancestor moved or was replaced; no cleanup was attempted";
constexpr const char* name_replaced = "recovery file name was replaced; no cleanup was attempted";

template <typename T>
void expect_refused(const std::expected<T, IoError>& result, IoErrorKind kind, const std::string& text) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kind);
  EXPECT_EQ(result.error().text(), text);
}

template <typename T>
T must(std::expected<T, IoError> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().text());
  return std::move(*result);
}

using orvane::test_support::inode_of;
using orvane::test_support::mode_of;

Deadline soon() { return Deadline::clock::now() + 5s; }

// Replaces `path` with a different file holding the same bytes.
void replace_file(const fs::path& path) {
  const std::string bytes = read_text(path);
  write_text(path.string() + ".new", bytes);
  fs::rename(path.string() + ".new", path);
}

class Recovery : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = fs::canonical(tmp.path());

  // root/<name>, owner-private, holding the given files.
  BoundRecoveryDirectory private_dir(const std::string& name,
                                     std::vector<std::pair<std::string, std::string>> files = {}) {
    auto dir = must(BoundRecoveryDirectory::prepare_owner_private(root / name));
    for (const auto& [file, text] : files) write_text(root / name / file, text);
    return dir;
  }
  // A staged file written through the layer's own exclusive creation.
  BoundRecoveryFile staged(const BoundRecoveryDirectory& dir, const std::string& name, const std::string& text) {
    auto handle = must(dir.create_new_exact_file(name));
    EXPECT_EQ(::write(handle.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return must(dir.bind_exact_file(name));
  }
};

TEST_F(Recovery, OwnerPrivatePreparationNarrowsCreatesAndRefusesLinks) {
  fs::create_directory(root / "wide");
  fs::permissions(root / "wide", fs::perms(0755));
  auto wide = BoundRecoveryDirectory::prepare_owner_private(root / "wide");
  ASSERT_TRUE(wide) << wide.error().text();
  EXPECT_TRUE(wide->owner_private());
  EXPECT_EQ(mode_of(root / "wide"), 0700u);

  auto deep = BoundRecoveryDirectory::prepare_owner_private(root / "a" / "b" / "private");
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_EQ(mode_of(root / "a" / "b" / "private"), 0700u);
  EXPECT_EQ(deep->path(), root / "a" / "b" / "private");

  fs::create_directory(root / "target");
  fs::permissions(root / "target", fs::perms(0755));
  fs::create_directory_symlink(root / "target", root / "link");
  expect_refused(BoundRecoveryDirectory::prepare_owner_private(root / "link"), IoErrorKind::PermissionDenied,
                 "policy directory is not a safe directory");
  EXPECT_EQ(mode_of(root / "target"), 0755u);

  expect_refused(BoundRecoveryDirectory::prepare_owner_private("/"), IoErrorKind::PermissionDenied,
                 "private recovery directory has no parent");
}

TEST_F(Recovery, ProcessesPreparingOneNewDirectoryAllSucceed) {
  Signal go;
  std::vector<std::unique_ptr<ForkedChild>> children;
  for (int i = 0; i < 4; ++i) {
    children.push_back(std::make_unique<ForkedChild>([&] {
      if (!go.wait()) return 2;
      return BoundRecoveryDirectory::prepare_owner_private(root / "shared" / "private") ? 0 : 1;
    }));
  }
  for (int i = 0; i < 4; ++i) go.raise();
  for (auto& child : children) EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(mode_of(root / "shared" / "private"), 0700u);
}

TEST_F(Recovery, PrivateChildrenNeedAPrivateParent) {
  auto parent = private_dir("p");
  auto child = parent.bind_private_child("gen");
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(mode_of(root / "p" / "gen"), 0700u);
  EXPECT_EQ(parent.bind_private_child("gen").error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_TRUE(parent.bind_existing_private_child("gen"));

  fs::create_directories(root / "plain");
  auto plain = must(BoundRecoveryDirectory::bind_existing(root / "plain"));
  EXPECT_FALSE(plain.owner_private());
  expect_refused(plain.bind_private_child("gen"), IoErrorKind::PermissionDenied,
                 "private child requires an owner-private parent capability");
  expect_refused(plain.bind_private_control_file("x"), IoErrorKind::PermissionDenied,
                 "private control file requires an owner-private namespace");
  EXPECT_FALSE(fs::exists(root / "plain" / "gen"));
}

TEST_F(Recovery, NewExactFilesAreExclusiveAndOwnerOnly) {
  auto dir = private_dir("d");
  auto handle = dir.create_new_exact_file("new");
  ASSERT_TRUE(handle) << handle.error().text();
  EXPECT_EQ(mode_of(root / "d" / "new"), 0600u);
  EXPECT_EQ(dir.create_new_exact_file("new").error().kind(), IoErrorKind::AlreadyExists);
  // A link in its place is an existing name, never followed.
  fs::create_symlink(root / "elsewhere", root / "d" / "link");
  EXPECT_EQ(dir.create_new_exact_file("link").error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
}

TEST_F(Recovery, PublishMovesTheStagedFileAndNeverReplaces) {
  auto dir = private_dir("d");
  auto staged_file = staged(dir, ".staged", "generation 2");
  const ExpectedContent expected{12, must(storage::policy_fs::sha256_of("generation 2"))};
  staged_file.set_expected_content(expected);
  const ino_t staged_inode = inode_of(root / "d" / ".staged");

  auto published = dir.rename_bound_no_replace(std::move(staged_file), "current");
  ASSERT_TRUE(published) << published.error().text();
  EXPECT_EQ(published->path(), root / "d" / "current");
  EXPECT_EQ(published->expected_content(), expected);
  EXPECT_EQ(inode_of(root / "d" / "current"), staged_inode);
  EXPECT_FALSE(fs::exists(root / "d" / ".staged"));

  auto second = staged(dir, ".staged", "generation 3");
  auto refused = dir.rename_bound_no_replace(std::move(second), "current");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(read_text(root / "d" / "current"), "generation 2");
  EXPECT_EQ(read_text(root / "d" / ".staged"), "generation 3");

  auto sibling = private_dir("sibling");
  auto outsider = staged(sibling, "member", "elsewhere");
  expect_refused(dir.rename_bound_no_replace(std::move(outsider), "member"), IoErrorKind::PermissionDenied,
                 "recovery staging member is outside its destination capability");
  EXPECT_TRUE(fs::exists(root / "sibling" / "member"));
  EXPECT_FALSE(fs::exists(root / "d" / "member"));
}

TEST_F(Recovery, ReplacedLinkedOrRewrittenFilesFailAttestation) {
  auto dir = private_dir("d", {{"f", "same bytes"}});
  auto file = must(dir.bind_exact_file("f"));
  EXPECT_TRUE(file.attest_visible_identity());

  auto to_remove = must(dir.bind_exact_file("f"));
  replace_file(root / "d" / "f");
  expect_refused(file.attest_visible_identity(), IoErrorKind::PermissionDenied, name_replaced);
  expect_refused(file.attest_visible_identity_before_mutation(), IoErrorKind::PermissionDenied,
                 "recovery file name was replaced; no mutation was attempted");
  // Neither the truncation nor the removal reaches the file now under the name.
  expect_refused(std::move(file).truncate_synced(), IoErrorKind::PermissionDenied, name_replaced);
  expect_refused(dir.remove_owned_private_file(std::move(to_remove)), IoErrorKind::PermissionDenied,
                 "recovery file name was replaced; no mutation was attempted");
  EXPECT_EQ(read_text(root / "d" / "f"), "same bytes");

  auto linked = must(dir.bind_exact_file("f"));
  fs::create_hard_link(root / "d" / "f", root / "d" / "g");
  expect_refused(linked.attest_visible_identity_without_digest(), IoErrorKind::PermissionDenied,
                 "recovery source changed or has multiple links");
  fs::remove(root / "d" / "g");

  auto held = must(dir.bind_exact_file("f"));
  held.set_expected_content(ExpectedContent{10, must(storage::policy_fs::sha256_of("same bytes"))});
  EXPECT_TRUE(held.attest_visible_identity());
  write_text(root / "d" / "f", "SAME BYTES");  // rewritten in place: same inode
  expect_refused(held.attest_visible_identity(), IoErrorKind::PermissionDenied,
                 "recovery file bytes changed; no cleanup was attempted");
  expect_refused(std::move(held).truncate_synced(), IoErrorKind::PermissionDenied,
                 "recovery file bytes changed; no cleanup was attempted");
  EXPECT_EQ(read_text(root / "d" / "f"), "SAME BYTES");
}

// Everything a destructive step needs, bound before the directory is swapped.
struct Bound {
  BoundRecoveryDirectory parent;
  BoundRecoveryDirectory dir;
  BoundRecoveryFile f;
  BoundRecoveryFile empty;
  BoundRecoveryDirectory sub;
};

std::expected<void, IoError> as_void(const auto& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// Each destructive step, run after the directory under it was swapped for a look-alike,
// must stop before it changes anything in either directory.
TEST_F(Recovery, EveryDestructiveStepRechecksTheDirectory) {
  struct Case {
    const char* what;
    std::function<std::expected<void, IoError>(Bound&)> act;
  };
  const std::vector<Case> cases = {
      {"truncate", [](Bound& b) { return as_void(std::move(b.f).truncate_synced()); }},
      {"remove file", [](Bound& b) { return b.dir.remove_owned_private_file(std::move(b.f)); }},
      {"publish", [](Bound& b) { return as_void(b.dir.rename_bound_no_replace(std::move(b.f), "g")); }},
      {"tombstone", [](Bound& b) { return as_void(b.empty.fill_exact_empty_visible("x")); }},
      {"remove child", [](Bound& b) { return b.dir.remove_owned_private_empty_child(std::move(b.sub)); }},
      {"exchange",
       [](Bound& b) { return as_void(BoundRecoveryDirectory::exchange_generation(b.parent, "d", b.parent, "slot")); }},
      {"create", [](Bound& b) { return as_void(b.dir.create_new_exact_file("new")); }},
      {"lease", [](Bound& b) { return as_void(b.dir.bind_or_create_private_lease_file("lease")); }},
      {"child", [](Bound& b) { return as_void(b.dir.bind_private_child("newchild")); }},
      {"sync", [](Bound& b) { return b.dir.sync(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir case_tmp;
    root = fs::canonical(case_tmp.path());
    auto parent = private_dir("p");
    ASSERT_TRUE(parent.bind_private_child("slot"));
    auto dir = must(parent.bind_private_child("d"));
    write_text(root / "p" / "d" / "f", "kept");
    write_text(root / "p" / "d" / "empty", "");
    auto f = must(dir.bind_exact_file("f"));
    auto empty = must(dir.bind_exact_file("empty"));
    auto sub = must(dir.bind_private_child("sub"));
    Bound bound{std::move(parent), std::move(dir), std::move(f), std::move(empty), std::move(sub)};

    // The swap: the original moves away and a copy with the same names takes its place.
    fs::rename(root / "p", root / "p.moved");
    fs::create_directories(root / "p" / "d" / "sub");
    fs::create_directory(root / "p" / "slot");
    write_text(root / "p" / "d" / "f", "kept");
    write_text(root / "p" / "d" / "empty", "");

    expect_refused(c.act(bound), IoErrorKind::PermissionDenied, ancestor_moved);
    for (const fs::path& base : {root / "p.moved", root / "p"}) {
      EXPECT_EQ(read_text(base / "d" / "f"), "kept");
      EXPECT_EQ(read_text(base / "d" / "empty"), "");
      EXPECT_TRUE(fs::is_directory(base / "d" / "sub"));
      EXPECT_TRUE(fs::is_directory(base / "slot"));
      for (const char* absent : {"g", "new", "lease", "newchild"}) EXPECT_FALSE(fs::exists(base / "d" / absent));
    }
  }
}

TEST_F(Recovery, RemovalChecksTheNameUpToTheUnlink) {
  auto dir = private_dir("d", {{"f", "bytes"}, {"g", "bytes"}});
  ASSERT_TRUE(dir.remove_owned_private_file(must(dir.bind_exact_file("g"))));
  EXPECT_FALSE(fs::exists(root / "d" / "g"));

  auto file = must(dir.bind_exact_file("f"));
  // The name is checked twice; the swap comes just before the last check.
  int reopens = 0;
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "remove_file.before_reopen" && ++reopens == 2) replace_file(root / "d" / "f");
  });
  expect_refused(dir.remove_owned_private_file(std::move(file)), IoErrorKind::PermissionDenied,
                 "private retirement name changed at the POSIX unlink boundary");
  EXPECT_EQ(read_text(root / "d" / "f"), "bytes");
}

TEST_F(Recovery, RemovalNeedsTheFilesOwnPrivateDirectory) {
  auto dir = private_dir("d", {{"f", "x"}});
  auto other = private_dir("other", {{"f", "x"}});
  expect_refused(other.remove_owned_private_file(must(dir.bind_exact_file("f"))), IoErrorKind::PermissionDenied,
                 "private retirement file belongs to a different directory capability");
  auto plain = must(BoundRecoveryDirectory::bind_existing(root / "d"));
  expect_refused(plain.remove_owned_private_file(must(plain.bind_exact_file("f"))), IoErrorKind::PermissionDenied,
                 "exact retirement requires an owner-private namespace");
  EXPECT_TRUE(fs::exists(root / "d" / "f"));
  EXPECT_TRUE(fs::exists(root / "other" / "f"));
}

TEST_F(Recovery, EmptyChildRemovalRefusesAnythingInside) {
  auto parent = private_dir("p");
  ASSERT_TRUE(parent.remove_owned_private_empty_child(must(parent.bind_private_child("empty"))));
  EXPECT_FALSE(fs::exists(root / "p" / "empty"));

  auto full = must(parent.bind_private_child("full"));
  write_text(root / "p" / "full" / "keep", "x");
  expect_refused(parent.remove_owned_private_empty_child(std::move(full)), IoErrorKind::DirectoryNotEmpty,
                 "private directory retirement requires an empty exact child");

  auto raced = must(parent.bind_private_child("raced"));
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "remove_child.after_first_listing") write_text(root / "p" / "raced" / "dropped", "peer");
  });
  expect_refused(parent.remove_owned_private_empty_child(std::move(raced)), IoErrorKind::DirectoryNotEmpty,
                 "private directory retirement child became non-empty");
  EXPECT_EQ(read_text(root / "p" / "raced" / "dropped"), "peer");
  EXPECT_EQ(read_text(root / "p" / "full" / "keep"), "x");

  auto grandchild = must(must(parent.bind_private_child("mid")).bind_private_child("low"));
  expect_refused(parent.remove_owned_private_empty_child(std::move(grandchild)), IoErrorKind::PermissionDenied,
                 "private directory retirement requires an immediate child");
  EXPECT_TRUE(fs::exists(root / "p" / "mid" / "low"));
}

TEST_F(Recovery, GenerationExchangeSwapsAndChecksTheCrossing) {
  auto parent = private_dir("p");
  ASSERT_TRUE(parent.bind_private_child("live"));
  ASSERT_TRUE(parent.bind_private_child("slot"));
  write_text(root / "p" / "live" / "old", "");
  write_text(root / "p" / "slot" / "new", "");

  auto swapped = BoundRecoveryDirectory::exchange_generation(parent, "live", parent, "slot");
  ASSERT_TRUE(swapped) << swapped.error().text();
  EXPECT_TRUE(fs::exists(root / "p" / "live" / "new"));
  EXPECT_TRUE(fs::exists(root / "p" / "slot" / "old"));
  EXPECT_TRUE(swapped->first.entry_exists("new").value_or(false));
  EXPECT_TRUE(swapped->second.entry_exists("old").value_or(false));
  EXPECT_TRUE(swapped->second.owner_private());

  // A peer swapping them back at once leaves names that did not cross.
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "exchange.after_swap") {
      ASSERT_TRUE(storage::policy_fs::exchange_entries_at(parent.current(), "live", parent.current(), "slot"));
    }
  });
  expect_refused(BoundRecoveryDirectory::exchange_generation(parent, "live", parent, "slot"), IoErrorKind::StorageFull,
                 "directory-generation exchange selected a different identity; every observed directory was preserved");
  EXPECT_TRUE(fs::exists(root / "p" / "live" / "new"));
  EXPECT_TRUE(fs::exists(root / "p" / "slot" / "old"));

  fs::create_directories(root / "plain" / "slot");
  auto plain = must(BoundRecoveryDirectory::bind_existing(root / "plain"));
  expect_refused(BoundRecoveryDirectory::exchange_generation(parent, "live", plain, "slot"),
                 IoErrorKind::PermissionDenied,
                 "directory-generation exchange requires an owner-private generation-slot parent");
}

TEST_F(Recovery, ReopenedDirectoryMustMatchItsProof) {
  auto parent = private_dir("p");
  auto child = must(parent.bind_private_child("c"));
  auto proof = must(child.recovery_directory_proof());
  auto reopened = must(storage::policy_fs::open_directory_at_no_follow(parent.current(), "c"));
  EXPECT_TRUE(storage::policy_fs::verify_reopened_private_directory(proof, reopened.get()));

  fs::permissions(root / "p" / "c", fs::perms(0755));
  expect_refused(storage::policy_fs::verify_reopened_private_directory(proof, reopened.get()), IoErrorKind::PermissionDenied,
                 "reopened private directory is not mode 0700");
  auto above = must(BoundRecoveryDirectory::bind_existing(root));
  auto other = must(storage::policy_fs::open_directory_at_no_follow(above.current(), "p"));
  expect_refused(storage::policy_fs::verify_reopened_private_directory(proof, other.get()), IoErrorKind::PermissionDenied,
                 "reopened private directory does not match its allocation proof");
}

TEST_F(Recovery, TombstoneFillsOnlyAnEmptyFileAndProvesIt) {
  auto dir = private_dir("d", {{"empty", ""}, {"full", "already"}});
  auto proof = must(must(dir.bind_private_control_file("empty")).fill_exact_empty_visible("retired"));
  EXPECT_EQ(read_text(root / "d" / "empty"), "retired");
  EXPECT_EQ(proof.length, 7u);
  EXPECT_EQ(proof.sha256, must(storage::policy_fs::sha256_of("retired")));
  EXPECT_EQ(proof.inode, inode_of(root / "d" / "empty"));

  expect_refused(must(dir.bind_private_control_file("full")).fill_exact_empty_visible("retired"),
                 IoErrorKind::PermissionDenied, "exact control tombstone is not an empty single-link file");
  EXPECT_EQ(read_text(root / "d" / "full"), "already");
}

TEST_F(Recovery, ProofsFailOnChangeBudgetOrDeadline) {
  auto dir = private_dir("d", {{"f", "exact bytes"}});
  auto file = must(dir.bind_exact_file("f"));
  auto proof = must(file.recovery_proof_for_exact_bytes_bounded("exact bytes", 64, soon()));
  EXPECT_TRUE(file.attest_recovery_proof_bounded(proof, 64, soon()));

  expect_refused(file.recovery_proof_for_exact_bytes_bounded("other bytes", 64, soon()), IoErrorKind::PermissionDenied,
                 "recovery file does not match the authorized exact bytes");
  expect_refused(file.recovery_proof_for_exact_bytes_bounded("exact bytes", 4, soon()), IoErrorKind::PermissionDenied,
                 "expected recovery bytes exceed the proof byte budget");
  expect_refused(file.attest_recovery_proof_bounded(proof, 4, soon()), IoErrorKind::PermissionDenied,
                 "recovery file length exceeds or differs from its proof budget");
  expect_refused(file.attest_recovery_proof_bounded(proof, 64, Deadline::clock::now()), IoErrorKind::TimedOut,
                 "capability-bound file exceeded its attestation deadline");
  {
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "proof.between_passes") write_text(root / "d" / "f", "EXACT bytes");
    });
    expect_refused(file.attest_recovery_proof_bounded(proof, 64, soon()), IoErrorKind::PermissionDenied,
                   "recovery file content changed after its bounded ledger proof");
  }
  expect_refused(file.attest_recovery_proof_bounded(proof, 64, soon()), IoErrorKind::PermissionDenied,
                 "recovery file no longer matches its bounded ledger proof");
}

TEST_F(Recovery, BoundedTextIsReadTwiceAndMustNotChange) {
  auto dir = private_dir("d", {{"f", "line one\n"}});
  auto file = must(dir.bind_exact_file("f"));
  EXPECT_EQ(must(file.read_text_bounded(64, soon())), "line one\n");
  expect_refused(file.read_text_bounded(4, soon()), IoErrorKind::Other,
                 "capability-bound text exceeded its byte budget");
  expect_refused(file.read_text_bounded(64, Deadline::clock::now()), IoErrorKind::TimedOut,
                 "capability-bound text read exceeded its deadline");

  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "read_text.between_passes") write_text(root / "d" / "f", "line one\nline two\n");
  });
  expect_refused(file.read_text_bounded(64, soon()), IoErrorKind::Other,
                 "capability-bound text changed while it was read");
}

TEST_F(Recovery, LeaseExcludesASecondHolderInAnotherProcess) {
  auto dir = private_dir("leases");
  auto lease = must(dir.bind_or_create_private_lease_file("work.lock"));
  EXPECT_EQ(mode_of(root / "leases" / "work.lock"), 0600u);

  Signal locked, release;
  ForkedChild holder([&] {
    auto own = BoundRecoveryDirectory::prepare_owner_private(root / "leases");
    if (!own) return 1;
    auto theirs = own->bind_or_create_private_lease_file("work.lock");
    if (!theirs || !theirs->try_lock_exclusive().value_or(false)) return 2;
    locked.raise();
    release.wait();
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  auto taken = lease.try_lock_exclusive();
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_FALSE(*taken);
  release.raise();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(lease.try_lock_exclusive().value_or(false));

  auto plain = must(BoundRecoveryDirectory::bind_existing(root / "leases"));
  expect_refused(plain.bind_or_create_private_lease_file("other.lock"), IoErrorKind::PermissionDenied,
                 "private lease requires an owner-private directory capability");
  fs::create_symlink(root / "elsewhere", root / "leases" / "link.lock");
  expect_refused(dir.bind_or_create_private_lease_file("link.lock"), IoErrorKind::PermissionDenied,
                 "private lease file is not a no-follow regular file");
}

TEST_F(Recovery, FilesBindByPathWithoutLinks) {
  fs::create_directories(root / "d");
  write_text(root / "d" / "f", "x");
  fs::create_symlink(root / "d" / "f", root / "d" / "link");
  auto file = BoundRecoveryFile::bind(root / "d" / "f");
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->path(), root / "d" / "f");
  EXPECT_EQ(file->len().value_or(0), 1u);
  expect_refused(BoundRecoveryFile::bind(root / "d" / "link"), IoErrorKind::PermissionDenied,
                 "recovery source is not a no-follow regular file");
  expect_refused(BoundRecoveryFile::bind("/"), IoErrorKind::PermissionDenied, "recovery source has no parent");
}

}  // namespace
}  // namespace orvane

// Directory chains, the identity-compared opens and the rename primitives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using storage::policy_fs::BoundDirectoryChain;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

constexpr const char* unsafe_directory = "policy directory is not a safe directory";
constexpr const char* ancestor_moved = "recovery directory ancestor moved or was replaced; no cleanup was attempted";

// The temporary folder with any link above it resolved: chains refuse links.
class Chains : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = fs::canonical(tmp.path());

  BoundDirectoryChain bind(const fs::path& path) {
    auto chain = BoundDirectoryChain::open_absolute(path, false);
    EXPECT_TRUE(chain) << chain.error().text();
    return std::move(*chain);
  }
};

template <typename T>
void expect_refused(const std::expected<T, IoError>& result, IoErrorKind kind, const std::string& text) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kind);
  EXPECT_EQ(result.error().text(), text);
}

TEST(EntryNames, OnlyOnePlainComponentIsAName) {
  EXPECT_TRUE(storage::policy_fs::validate_entry_name("note.md"));
  EXPECT_TRUE(storage::policy_fs::validate_entry_name("..hidden"));
  for (std::string_view bad : {"", ".", "..", "a/b", "a/", "/"})
    expect_refused(storage::policy_fs::validate_entry_name(bad), IoErrorKind::InvalidInput,
                   "rename entry is not one safe relative filename");
}

TEST_F(Chains, NameWithNulIsRefusedNotShortened) {
  // Passed to C as is, "a\0b" would open "a".
  fs::create_directory(root / "a");
  auto chain = bind(root);
  auto opened = storage::policy_fs::open_directory_at_no_follow(chain.current(), "a\0b"s);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), IoErrorKind::InvalidInput);
}

TEST(CanonicalRecoveryPath, NormalisesLexicallyWithoutResolvingLinks) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a//b/./c/", "/a/b/c"},
      {"/", "/"},
      // /tmp and /var are real directories here, not links into /private.
      {"/tmp/x", "/tmp/x"},
      {"/var", "/var"},
  };
  for (const auto& [in, out] : cases) {
    auto canonical = storage::policy_fs::canonical_recovery_path(in);
    ASSERT_TRUE(canonical) << in;
    EXPECT_EQ(canonical->native(), out) << in;
  }
  expect_refused(storage::policy_fs::canonical_recovery_path("/a/../b"), IoErrorKind::PermissionDenied,
                 "recovery path contains a non-canonical component");
  auto relative = storage::policy_fs::canonical_recovery_path("x");
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, fs::current_path() / "x");
}

TEST_F(Chains, RootChainHoldsOnlyTheAnchor) {
  auto chain = bind("/");
  EXPECT_TRUE(chain.directories().empty());
  EXPECT_EQ(chain.current(), chain.anchor_handle().get());
  EXPECT_EQ(chain.path(), "/");
  EXPECT_TRUE(chain.attest());
}

TEST_F(Chains, OpensOneHandlePerComponent) {
  fs::create_directories(root / "a" / "b");
  auto chain = bind(root / "a" / "b");
  EXPECT_EQ(chain.path(), root / "a" / "b");
  ASSERT_GE(chain.directories().size(), 2u);
  EXPECT_EQ(chain.directories().back().name, "b");
  struct stat held {
  }, named{};
  ASSERT_EQ(::fstat(chain.current(), &held), 0);
  ASSERT_EQ(::stat((root / "a" / "b").c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  EXPECT_TRUE(chain.attest());

  auto child = chain.with_child("c", chain.directories().back().handle);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->path(), root / "a" / "b" / "c");
}

TEST_F(Chains, LinkAnywhereInTheChainIsRefused) {
  fs::create_directories(root / "real" / "inner");
  write_text(root / "file", "x");
  fs::create_directory_symlink(root / "real", root / "link");
  fs::create_symlink(root / "file", root / "file-link");
  for (const fs::path& path : {root / "link", root / "link" / "inner", root / "file-link", root / "file"}) {
    for (bool create : {false, true})
      expect_refused(BoundDirectoryChain::open_absolute(path, create), IoErrorKind::PermissionDenied, unsafe_directory);
  }
}

TEST_F(Chains, MissingDirectoriesAreMadeOnlyWhenAsked) {
  auto missing = BoundDirectoryChain::open_absolute(root / "new" / "deeper", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(root / "new"));

  auto made = BoundDirectoryChain::open_absolute(root / "new" / "deeper", true);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(fs::is_directory(root / "new" / "deeper"));
  EXPECT_TRUE(made->attest());
}

TEST_F(Chains, PeerMakingTheDirectoryMeanwhileIsNotAnError) {
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "chain.before_create") fs::create_directory(root / "raced");
  });
  auto chain = BoundDirectoryChain::open_absolute(root / "raced", true);
  ASSERT_TRUE(chain) << chain.error().text();
  EXPECT_EQ(chain->path(), root / "raced");
}

TEST_F(Chains, DirectoryReplacedUnderTheChainFailsAttestation) {
  fs::create_directories(root / "a" / "b");
  auto chain = bind(root / "a" / "b");
  // Every path still resolves; only the identities differ.
  fs::rename(root / "a", root / "a.old");
  fs::create_directories(root / "a" / "b");
  expect_refused(chain.attest(), IoErrorKind::PermissionDenied, ancestor_moved);

  auto leaf = bind(root / "a" / "b");
  fs::rename(root / "a" / "b", root / "a" / "b.old");
  auto gone = leaf.attest();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), IoErrorKind::NotFound);
}

TEST_F(Chains, DirectorySwappedWhileItIsOpenedIsRefused) {
  fs::create_directory(root / "d");
  auto chain = bind(root);
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point != "open_directory.after_first_status") return;
    fs::rename(root / "d", root / "d.old");
    fs::create_directory(root / "d");
  });
  expect_refused(storage::policy_fs::open_directory_at_no_follow(chain.current(), "d"), IoErrorKind::PermissionDenied,
                 "policy directory changed while its lexical identity was bound");
}

TEST_F(Chains, RegularFileBindingRefusesEverythingButOneRegularFile) {
  fs::create_directory(root / "dir");
  write_text(root / "plain", "x");
  write_text(root / "linked", "x");
  fs::create_hard_link(root / "linked", root / "second-name");
  fs::create_symlink(root / "plain", root / "symlink");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  auto chain = bind(root);

  EXPECT_TRUE(storage::policy_fs::open_regular_file_at(chain.current(), "plain"));
  for (const char* name : {"dir", "symlink", "fifo"})
    expect_refused(storage::policy_fs::open_regular_file_at(chain.current(), name), IoErrorKind::PermissionDenied,
                   "recovery source is not a no-follow regular file");
  expect_refused(storage::policy_fs::open_regular_file_at(chain.current(), "linked"), IoErrorKind::PermissionDenied,
                 "recovery source changed or has multiple links");
  // The read-only capability open does not count links.
  EXPECT_TRUE(storage::policy_fs::open_capability_file_at(chain.current(), "linked"));
  expect_refused(storage::policy_fs::open_capability_file_at(chain.current(), "symlink"), IoErrorKind::PermissionDenied,
                 "capability-bound file is not a no-follow regular file");
}

TEST_F(Chains, FileSwappedWhileItIsOpenedIsRefused) {
  write_text(root / "f", "first");
  auto chain = bind(root);
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point != "open_file.after_first_status") return;
    write_text(root / "f.new", "first");
    fs::rename(root / "f.new", root / "f");
  });
  expect_refused(storage::policy_fs::open_regular_file_at(chain.current(), "f"), IoErrorKind::PermissionDenied,
                 "recovery source changed or has multiple links");
}

TEST_F(Chains, NoReplaceRenameNeverOverwrites) {
  fs::create_directories(root / "from");
  fs::create_directories(root / "to");
  write_text(root / "from" / "a", "mine");
  write_text(root / "to" / "b", "theirs");
  auto from = bind(root / "from");
  auto to = bind(root / "to");

  auto refused = storage::policy_fs::rename_at_no_replace(from.current(), "a", to.current(), "b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(read_text(root / "from" / "a"), "mine");
  EXPECT_EQ(read_text(root / "to" / "b"), "theirs");

  ASSERT_TRUE(storage::policy_fs::rename_at_no_replace(from.current(), "a", to.current(), "c"));
  EXPECT_FALSE(fs::exists(root / "from" / "a"));
  EXPECT_EQ(read_text(root / "to" / "c"), "mine");

  auto by_path = storage::policy_fs::move_entry_no_replace(root / "to" / "c", root / "to" / "b");
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(read_text(root / "to" / "b"), "theirs");
  EXPECT_TRUE(storage::policy_fs::move_entry_no_replace(root / "to" / "c", root / "from" / "a"));
  EXPECT_EQ(read_text(root / "from" / "a"), "mine");

  expect_refused(storage::policy_fs::rename_at_no_replace(from.current(), "a", to.current(), "../escape"),
                 IoErrorKind::InvalidInput, "rename entry is not one safe relative filename");
  EXPECT_TRUE(fs::exists(root / "from" / "a"));
}

TEST_F(Chains, ExchangeSwapsBothEntriesAndNeedsBoth) {
  write_text(root / "a", "one");
  fs::create_directory(root / "b");
  auto chain = bind(root);
  ASSERT_TRUE(storage::policy_fs::exchange_entries_at(chain.current(), "a", chain.current(), "b"));
  EXPECT_TRUE(fs::is_directory(root / "a"));
  EXPECT_EQ(read_text(root / "b"), "one");

  auto missing = storage::policy_fs::exchange_entries_at(chain.current(), "b", chain.current(), "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(read_text(root / "b"), "one");
  EXPECT_FALSE(fs::exists(root / "absent"));
}

}  // namespace
}  // namespace orvane

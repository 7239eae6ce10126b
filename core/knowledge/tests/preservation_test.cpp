#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "knowledge_clock.hpp"
#include "scratch.hpp"

namespace orvane::knowledge {
namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using test::entries;
using test::mode_of;
using test::read;
using test::write;

std::string namespace_of(const fs::path& knowledge) { return "kb-" + hex16(base::text::fnv1a_64(knowledge.native())); }

class Store : public ::testing::Test {
 protected:
  // The test home is the program's: a root an earlier test left is taken away.
  Store() {
    fs::remove_all(data_root());
    fs::remove_all(config_root());
  }
  fs::path bound_path() {
    auto store = bind_preservation_store(s.config);
    EXPECT_TRUE(store) << store.error().message;
    return store ? store->path : fs::path();
  }
  fs::path data_root() const { return base::data_dir() / "preserved-knowledge"; }
  fs::path config_root() const { return base::config_path().parent_path() / "preserved-knowledge"; }

  test::Scratch s;
};

TEST_F(Store, DataDirectoryComesFirstAndEverythingIsOwnerOnly) {
  const fs::path path = bound_path();
  EXPECT_EQ(path, data_root() / namespace_of(s.kb()));
  EXPECT_EQ(mode_of(data_root()), 0700u);
  EXPECT_EQ(mode_of(path), 0700u);
  EXPECT_EQ(bound_path(), path);  // bound again, the same namespace

  auto store = bind_preservation_store(s.config);
  ASSERT_TRUE(store);
  auto bound = bound_preservation_directory(*store);
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(bound->path(), path);
  EXPECT_TRUE(bound->owner_private());
}

TEST_F(Store, ALinkedCandidateIsPassedOver) {
  const fs::path elsewhere = s.dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(base::data_dir());
  fs::create_directory_symlink(elsewhere, data_root());
  EXPECT_EQ(bound_path(), config_root() / namespace_of(s.kb()));
  EXPECT_TRUE(entries(elsewhere).empty());
}

TEST_F(Store, ACandidateOfAnotherUserIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  fs::create_directories(data_root());
  ASSERT_EQ(::chown(data_root().c_str(), 65534, 65534), 0);
  EXPECT_EQ(bound_path(), config_root() / namespace_of(s.kb()));
  EXPECT_TRUE(entries(data_root()).empty());
}

TEST_F(Store, CandidatesInsideTheMeetingsOrKnowledgeFolderAreNeverUsed) {
  // The data directory and the configuration inside the meetings folder: the root goes
  // beside the knowledge folder, in the folder both share.
  const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (s.config.output_dir / "data").string());
  const orvane::test_support::ScopedEnv config("ORVANE_CONFIG_PATH", (s.config.output_dir / "config.toml").string());
  EXPECT_EQ(bound_path(), s.dir.path() / ".orvane-preserved-knowledge" / namespace_of(s.kb()));
  EXPECT_FALSE(fs::exists(s.config.output_dir / "data" / "preserved-knowledge"));

  // Nothing outside a knowledge folder that is the whole file system.
  s.config.knowledge.path = "/";
  auto none = bind_preservation_store(s.config);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no preservation store exists outside the configured knowledge derivative");
}

TEST_F(Store, KnowledgeFolderInsideTheDataDirectoryStillUsesIt) {
  s.config.knowledge.path = base::data_dir() / "kb";
  EXPECT_EQ(bound_path(), data_root() / namespace_of(base::data_dir() / "kb"));
}

TEST_F(Store, RelativeKnowledgeFolderIsHashedFromTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(s.dir.path());
  s.config.knowledge.path = "kb";
  const fs::path path = bound_path();
  fs::current_path(before);
  EXPECT_EQ(path, data_root() / namespace_of(s.dir.path() / "kb"));
}

TEST(PrivateDirectoryPath, RefusesParentComponentsAndLinks) {
  orvane::test_support::TempDir dir;
  EXPECT_EQ(open_private_directory_path(dir.path() / "a" / ".." / "b").error().text(),
            "private directory contains an unsafe component");
  fs::create_directory_symlink(dir.path(), dir.path() / "link");
  auto through_link = open_private_directory_path(dir.path() / "link" / "x");
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(through_link.error().os_code() == ELOOP || through_link.error().os_code() == ENOTDIR);
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  ASSERT_TRUE(open_private_directory_path(dir.path() / "new" / "deeper"));
  EXPECT_EQ(mode_of(dir.path() / "new"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "new" / "deeper"), 0700u);
  auto folder = open_private_directory_path(dir.path() / "new");
  ASSERT_TRUE(folder);
  EXPECT_EQ(open_private_at(folder->get(), std::string_view("a\0b", 3)).error().text(),
            "private filename contains NUL");
  ASSERT_TRUE(open_private_at(folder->get(), "f"));
  EXPECT_EQ(mode_of(dir.path() / "new" / "f"), 0600u);
  EXPECT_EQ(open_private_at(folder->get(), "f").error().kind(), IoErrorKind::AlreadyExists);
}

// ---- Captures -----------------------------------------------------------------

std::string capture_failure(const fs::path& path, std::uint64_t bound = knowledge_object_bound) {
  auto capture = capture_object_for_preservation(path, bound);
  return capture ? "ok" : capture.error().text();
}

TEST(Capture, EmptyFileAndDanglingLink) {
  orvane::test_support::TempDir dir;
  write(dir.path() / "empty", "");
  auto empty = capture_object_for_preservation(dir.path() / "empty", knowledge_object_bound);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, "");
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(empty->links, 1u);
  EXPECT_TRUE(path_matches_capture(dir.path() / "empty", *empty));

  ASSERT_EQ(::symlink("../nowhere", (dir.path() / "link").c_str()), 0);
  auto link = capture_object_for_preservation(dir.path() / "link", 1);  // the bound is not a link's
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_TRUE(link->is_symlink);
  EXPECT_EQ(link->bytes, "ORVANE-PRESERVED-SYMLINK\n../nowhere");
  EXPECT_EQ(link->length, 10u);
  EXPECT_TRUE(path_matches_capture(dir.path() / "link", *link));
  fs::remove(dir.path() / "link");
  ASSERT_EQ(::symlink("../elsewhere", (dir.path() / "link").c_str()), 0);
  EXPECT_FALSE(path_matches_capture(dir.path() / "link", *link));
}

TEST(Capture, RefusalsTable) {
  orvane::test_support::TempDir dir;
  fs::create_directory(dir.path() / "folder");
  write(dir.path() / "ten", "0123456789");
  EXPECT_EQ(capture_failure(dir.path() / "folder"), "cannot preserve a non-file knowledge object");
  EXPECT_EQ(capture_failure(dir.path() / "ten", 10), "ok");
  EXPECT_EQ(capture_failure(dir.path() / "ten", 9), "knowledge object exceeds the bounded preservation size");
  EXPECT_EQ(capture_object_for_preservation(dir.path() / "missing", 10).error().kind(), IoErrorKind::NotFound);
}

TEST(Capture, TheBoundAndOneByteMore) {
  orvane::test_support::TempDir dir;
  const fs::path file = dir.path() / "big";
  write(file, "");
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(knowledge_object_bound)), 0);
  auto whole = capture_object_for_preservation(file, knowledge_object_bound);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->bytes.size(), knowledge_object_bound);
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(knowledge_object_bound + 1)), 0);
  EXPECT_EQ(capture_failure(file), "knowledge object exceeds the bounded preservation size");
}

TEST(Capture, AFileChangedWhileReadIsRefused) {
  orvane::test_support::TempDir dir;
  const fs::path file = dir.path() / "page.md";
  const struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"grows", [&] { std::ofstream(file, std::ios::app) << "more"; }},
      {"same size, new time",
       [&] {
         write(file, "# Bo\n");
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 5}};
         ::utimensat(AT_FDCWD, file.c_str(), times, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(file, "# Ana\n");
    const pfs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "knowledge.capture_opened") c.change();
    });
    EXPECT_EQ(capture_failure(file), "knowledge object changed while being preserved");
  }
}

// ---- Records ------------------------------------------------------------------

TEST_F(Store, RecordHoldsExactlyTheCapturedBytes) {
  write(s.page(), "# Ana\n\n- fact\n");
  auto first = write_preservation_record(s.config, s.page());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->store);
  EXPECT_EQ(first->record.parent_path(), first->store->path);
  EXPECT_EQ(read(first->record), "# Ana\n\n- fact\n");
  EXPECT_EQ(mode_of(first->record), 0600u);
  const std::string name = first->record.filename();
  EXPECT_TRUE(name.starts_with("preserved-") && name.ends_with(".bin") && name.size() == 30) << name;

  // The same object preserved twice gives two records; a held capture gets the store.
  auto second = write_preservation_record(s.config, s.page());
  ASSERT_TRUE(second);
  EXPECT_NE(second->record, first->record);
  auto held = capture_object_for_preservation(s.page(), knowledge_object_bound);
  ASSERT_TRUE(held);
  ASSERT_TRUE(write_preservation_record(s.config, s.page(), *held));
  EXPECT_TRUE(held->store);
  EXPECT_EQ(entries(first->store->path).size(), 3u);
}

TEST_F(Store, AllHundredRecordNamesTakenWritesNothing) {
  write(s.page(), "# Ana\n");
  const auto at = knowledge_clock::TimePoint(std::chrono::nanoseconds(1'700'000'000'123'456'789));
  const knowledge_clock::Scoped fixed([&] { return at; });
  const fs::path space = bound_path();
  const std::string seed = fmt::format("{}:{}:{}", s.page().native(), ::getpid(), 1'700'000'000'123'456'789ull);
  for (int counter = 0; counter < 100; ++counter)
    write(space / fmt::format("preserved-{}.bin", hex16(base::text::fnv1a_64(fmt::format("{}:{}", seed, counter)))),
          "taken");
  auto record = write_preservation_record(s.config, s.page());
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message, "could not allocate a private preservation record");
  EXPECT_EQ(entries(space).size(), 100u);
}

TEST_F(Store, NamespaceMovedBeforeConfirmationIsReported) {
  write(s.page(), "# Ana\n");
  const fs::path space = bound_path();
  const pfs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "knowledge.store_synced") fs::rename(space, space.string() + "-moved");
  });
  auto record = write_preservation_record(s.config, s.page());
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message, "preservation root or namespace changed before durability confirmation");
}

}  // namespace
}  // namespace orvane::knowledge

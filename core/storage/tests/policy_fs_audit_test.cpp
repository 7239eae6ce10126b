// The restricted-override audit journal: record framing, the size bound, the tail
// check, the lock held by another process, failed writes cut back, replaced leases;
// and random private control files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/audit.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane {
namespace policy_fs_audit_test {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using test_support::ForkedChild;
using test_support::mode_of;
using test_support::read_text;
using test_support::Signal;
using test_support::TempDir;
using test_support::write_text;

constexpr const char* not_one_line = "restricted override audit record is not one bounded JSONL line";

void expect_refused(const std::expected<void, IoError>& result, IoErrorKind kind, const std::string& text) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kind);
  EXPECT_EQ(result.error().text(), text);
}

class AuditJournal : public ::testing::Test {
 protected:
  std::expected<void, IoError> append(std::string_view record,
                                      std::chrono::milliseconds wait = pfs::restricted_override_lock_wait) {
    return pfs::append_restricted_override_audit_at(dir, record, wait);
  }
  // A journal already holding `text`, made as the first append would make it.
  void seed(const std::string& text) {
    fs::remove_all(dir);
    ASSERT_TRUE(append("{}\n"));
    write_text(journal, text);
  }

  TempDir tmp;
  fs::path dir = fs::canonical(tmp.path()) / "state" / "audit";
  fs::path journal = dir / "sensitivity-overrides.jsonl";
  fs::path lock = dir / "sensitivity-overrides.lock";
};

TEST_F(AuditJournal, RefusesAnythingButOneBoundedLineBeforeTouchingTheDisk) {
  const std::string longest = std::string(16'383, 'x') + "\n";
  for (const std::string& record : {std::string(), std::string("{}"), std::string("{}\n{}\n"), std::string("a\nb"),
                                    std::string(16'384, 'x') + "\n"}) {
    SCOPED_TRACE(record.size());
    expect_refused(append(record), IoErrorKind::InvalidInput, not_one_line);
    EXPECT_FALSE(fs::exists(dir));
  }
  ASSERT_TRUE(append(longest));
  EXPECT_EQ(read_text(journal), longest);
}

TEST_F(AuditJournal, AppendsLinesIntoAnOwnerPrivateFolder) {
  ASSERT_TRUE(append("{\"a\":1}\n"));
  ASSERT_TRUE(append("{\"b\":2}\n"));
  EXPECT_EQ(read_text(journal), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(journal), 0600u);
  EXPECT_EQ(mode_of(lock), 0600u);
}

TEST_F(AuditJournal, TheDefaultFolderIsAuditInTheStateHome) {
  const test_support::ScopedEnv home("ORVANE_HOME", (fs::canonical(tmp.path()) / "home").string());
  EXPECT_EQ(pfs::restricted_override_audit_dir(), fs::canonical(tmp.path()) / "home" / "audit");
  ASSERT_TRUE(pfs::append_restricted_override_audit("{}\n"));
  EXPECT_EQ(read_text(fs::canonical(tmp.path()) / "home" / "audit" / "sensitivity-overrides.jsonl"), "{}\n");
}

TEST_F(AuditJournal, ATornTailRefusesTheAppendAndStaysAsItWas) {
  seed("{}\n{\"torn");
  expect_refused(append("{}\n"), IoErrorKind::InvalidData, "restricted override audit has an incomplete tail");
  EXPECT_EQ(read_text(journal), "{}\n{\"torn");
}

TEST_F(AuditJournal, TheJournalStopsAtSixtyFourMebibytes) {
  // Sparse: the size is what counts, and only the last byte is read.
  constexpr std::uint64_t near_full = 67'108'860;
  for (const auto& [record, accepted] : {std::pair{std::string("abc\n"), true}, std::pair{std::string("abcd\n"), false}}) {
    SCOPED_TRACE(record.size());
    seed("");
    fs::resize_file(journal, near_full - 1);
    { std::ofstream(journal, std::ios::binary | std::ios::app) << '\n'; }
    const auto appended = append(record);
    if (accepted) {
      ASSERT_TRUE(appended) << appended.error().text();
      EXPECT_EQ(fs::file_size(journal), pfs::restricted_override_journal_limit);
    } else {
      expect_refused(appended, IoErrorKind::StorageFull, "restricted override audit reached its bounded size");
      EXPECT_EQ(fs::file_size(journal), near_full);
    }
  }
}

TEST_F(AuditJournal, ALockHeldByAnotherProcessIsWaitedForWithinItsDeadline) {
  seed("{}\n");
  Signal locked, release;
  ForkedChild holder([&] {
    const int fd = ::open(lock.c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    locked.raise();
    release.wait();
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  expect_refused(append("{\"late\":1}\n", std::chrono::milliseconds(200)), IoErrorKind::TimedOut,
                 "timed out waiting for the lock of the restricted override audit");
  EXPECT_EQ(read_text(journal), "{}\n");
  release.raise();
  ASSERT_EQ(holder.wait(), 0);
  ASSERT_TRUE(append("{\"late\":1}\n", std::chrono::milliseconds(200)));
  EXPECT_EQ(read_text(journal), "{}\n{\"late\":1}\n");
}

// The file-size limit makes the write stop part-way, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previous_signal_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previous_signal_;
};

TEST_F(AuditJournal, AFailedWriteOrReadBackIsCutBackSoTheNextAppendWorks) {
  const std::string before = "{\"first\":1}\n";
  const std::string record = "{\"second\":22}\n";
  {
    SCOPED_TRACE("a write that stops midway");
    seed(before);
    int partial_writes = 0;
    const pfs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "audit.partial write") ++partial_writes;
    });
    const auto appended = [&] {
      const FileSizeLimit limit(before.size() + 5);
      return append(record);
    }();
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind(), IoErrorKind::FileTooLarge) << appended.error().text();
    EXPECT_EQ(partial_writes, 1);
    EXPECT_EQ(read_text(journal), before);
  }
  {
    SCOPED_TRACE("a line that reads back otherwise");
    seed(before);
    const pfs::seam::ScopedHook hook([&](std::string_view point) {
      if (point != "audit.written") return;
      const int fd = ::open(journal.c_str(), O_WRONLY);
      (void)!::pwrite(fd, "X", 1, static_cast<off_t>(before.size()));
      ::close(fd);
    });
    expect_refused(append(record), IoErrorKind::PermissionDenied,
                   "restricted override audit append could not be re-attested");
    EXPECT_EQ(read_text(journal), before);
  }
  ASSERT_TRUE(append(record));
  EXPECT_EQ(read_text(journal), before + record);
}

TEST_F(AuditJournal, AJournalReplacedOrLinkedWhileHeldIsRefused) {
  const std::string replaced = "private lease name was replaced while retained";
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"replaced by another file",
       [&] {
         write_text(dir / "other", "");
         fs::rename(dir / "other", journal);
       }},
      {"given a second link", [&] { fs::create_hard_link(journal, dir / "second-name"); }},
  };
  for (const auto& [label, change] : cases) {
    SCOPED_TRACE(label);
    seed("{}\n");
    const pfs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "audit.journal bound") change();
    });
    expect_refused(append("{\"x\":1}\n"), IoErrorKind::PermissionDenied, replaced);
  }
}

TEST(PrivateControlFiles, AreBoundedRandomlyNamedAndPrivate) {
  TempDir tmp;
  auto dir = pfs::BoundRecoveryDirectory::prepare_owner_private(fs::canonical(tmp.path()) / "control");
  ASSERT_TRUE(dir) << dir.error().text();
  const auto too_long = dir->create_random_private_control_file("enroll", std::string(4'097, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "private control file exceeds its bounded size");
  EXPECT_TRUE(fs::is_empty(dir->path()));

  const std::string content(4'096, 'y');
  auto made = dir->create_random_private_control_file("enroll", content);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(std::regex_match(made->name(), std::regex(R"(\.enroll-[0-9a-f]{32})"))) << made->name();
  EXPECT_EQ(read_text(made->path()), content);
  EXPECT_EQ(mode_of(made->path()), 0600u);

  auto names = pfs::random_recovery_name("x");
  ASSERT_TRUE(names);
  EXPECT_NE(*names, *pfs::random_recovery_name("x"));
}

TEST(ContentDigest, IsSha256InLowerCaseHex) {
  EXPECT_EQ(pfs::content_sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(pfs::content_sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace policy_fs_audit_test
}  // namespace orvane

// The restricted-override audit append, the lease re-attestation it relies on, random
// private control files and their names, and the content digest in hexadecimal.
#include "orvane/storage/policy_fs/audit.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

namespace fs = std::filesystem;

using detail::refuse;

namespace {

constexpr std::size_t control_file_limit = 4'096;

// Owner-only, one link, a regular file: the journal and its lock must be nobody
// else's to read or to reach by a second name. The mode is forced first, as a file
// made by an older build may carry the umask's.
std::expected<void, IoError> require_private_file(int fd) {
  if (auto r = detail::set_mode(fd, 0600); !r) return r;
  auto st = stat_of(fd);
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->st_mode) || (st->st_mode & 0777) != 0600 || st->st_nlink != 1)
    return refuse("private file handle is not an owner-only single-link regular file");
  return {};
}

std::expected<void, IoError> write_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return detail::os_error();
    if (n == 0) return refuse("restricted override audit write made no progress", IoErrorKind::WriteZero);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
    seam::reach("audit.partial write");
  }
  return {};
}

std::expected<std::uint64_t, IoError> length_of(int fd) {
  auto st = stat_of(fd);
  if (!st) return std::unexpected(st.error());
  return static_cast<std::uint64_t>(st->st_size);
}

// The record at `offset` reads back exactly, nothing follows it, and the journal ends
// there.
std::expected<void, IoError> read_back(int fd, std::string_view record, std::uint64_t offset) {
  std::vector<char> seen(record.size());
  std::size_t got = 0;
  while (got < seen.size()) {
    auto n = read_at(fd, seen.data() + got, seen.size() - got, offset + got);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  char extra = 0;
  auto after = read_at(fd, &extra, 1, offset + record.size());
  if (!after) return std::unexpected(after.error());
  auto length = length_of(fd);
  if (!length) return std::unexpected(length.error());
  if (got != record.size() || std::string_view(seen.data(), got) != record || *after != 0 ||
      *length != offset + record.size())
    return refuse("restricted override audit append could not be re-attested");
  return {};
}

// Cuts the journal back to where it ended before this append, so a failed write leaves
// no partial line behind. The lock is still held, so nobody appended meanwhile.
void truncate_back(int fd, std::uint64_t offset) {
  int failed = 0;
  while (::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
    if (errno == EINTR) continue;
    failed = errno;
    break;
  }
  if (failed == 0) {
    if (auto r = detail::full_sync(fd); !r) failed = r.error().os_code();
  }
  if (failed != 0)
    spdlog::warn("restricted override audit could not be cut back after a failed append: {}",
                 IoError::from_errno(failed).text());
}

std::expected<BoundRecoveryLeaseFile, IoError> bind_private_lease(const BoundRecoveryDirectory& dir,
                                                                  std::string_view name) {
  auto lease = dir.bind_or_create_private_lease_file(name);
  if (!lease) return lease;
  if (auto r = require_private_file(lease->handle().get()); !r) return std::unexpected(r.error());
  if (auto r = lease->attest_visible_identity(); !r) return std::unexpected(r.error());
  return lease;
}

std::expected<void, IoError> append_under_lock(const BoundRecoveryDirectory& dir,
                                               const BoundRecoveryLeaseFile& lock, std::string_view record) {
  auto journal = bind_private_lease(dir, restricted_override_journal_name);
  if (!journal) return std::unexpected(journal.error());
  seam::reach("audit.journal bound");
  auto handle = journal->handle().try_clone();
  if (!handle) return std::unexpected(handle.error());
  const int fd = handle->get();
  auto offset = length_of(fd);
  if (!offset) return std::unexpected(offset.error());

  if (*offset > std::numeric_limits<std::uint64_t>::max() - record.size())
    return refuse("restricted override audit length overflow", IoErrorKind::StorageFull);
  if (*offset + record.size() > restricted_override_journal_limit)
    return refuse("restricted override audit reached its bounded size", IoErrorKind::StorageFull);
  if (*offset != 0) {
    char last = 0;
    auto n = read_at(fd, &last, 1, *offset - 1);
    if (!n) return std::unexpected(n.error());
    if (*n != 1 || last != '\n')
      return refuse("restricted override audit has an incomplete tail", IoErrorKind::InvalidData);
  }

  auto written = write_at(fd, record, *offset);
  if (written) written = detail::full_sync(fd);
  seam::reach("audit.written");
  if (written) written = read_back(fd, record, *offset);
  if (!written) {
    truncate_back(fd, *offset);
    return written;
  }

  if (auto r = journal->attest_visible_identity(); !r) return r;
  if (auto r = dir.sync(); !r) return r;
  if (auto r = journal->attest_visible_identity(); !r) return r;
  return lock.attest_visible_identity();
}

}  // namespace

fs::path restricted_override_audit_dir() { return base::overlays::orvane_home_dir() / "audit"; }

std::expected<void, IoError> append_restricted_override_audit(std::string_view record) {
  return append_restricted_override_audit_at(restricted_override_audit_dir(), record);
}

std::expected<void, IoError> append_restricted_override_audit_at(const fs::path& audit_dir, std::string_view record,
                                                                 std::chrono::milliseconds lock_wait) {
  if (record.empty() || record.size() > restricted_override_record_limit || record.back() != '\n' ||
      record.find('\n') != record.size() - 1)
    return refuse("restricted override audit record is not one bounded JSONL line", IoErrorKind::InvalidInput);
  auto dir = BoundRecoveryDirectory::prepare_owner_private(audit_dir);
  if (!dir) return std::unexpected(dir.error());
  auto lock = bind_private_lease(*dir, restricted_override_lock_name);
  if (!lock) return std::unexpected(lock.error());
  // A bounded wait: an appender that hangs must not hang every later override.
  if (auto r = base::util::lock_within(lock->handle().get(), base::util::LockKind::exclusive, lock_wait,
                                       "of the restricted override audit");
      !r)
    return r;
  if (auto r = lock->attest_visible_identity(); !r) return r;
  return append_under_lock(*dir, *lock, record);
  // Dropping the lease closes its descriptor and so releases the lock.
}

std::expected<void, IoError> BoundRecoveryLeaseFile::attest_visible_identity() const {
  const BoundDirectoryChain& chain = file_.chain();
  if (auto r = chain.attest(); !r) return r;
  auto fresh = open_no_follow_at(chain.current(), file_.name(), O_RDONLY | O_NONBLOCK);
  if (!fresh) return std::unexpected(fresh.error());
  auto held = stat_of(handle().get());
  auto seen = stat_of(fresh->get());
  if (!held || !seen || !same_identity(*held, *seen) || !S_ISREG(held->st_mode) || held->st_nlink != 1)
    return refuse("private lease name was replaced while retained");
  return {};
}

std::expected<BoundRecoveryFile, IoError> BoundRecoveryDirectory::create_random_private_control_file(
    std::string_view prefix, std::string_view bytes) const {
  if (!owner_private_) return refuse("private control files require an owner-private directory");
  if (bytes.size() > control_file_limit)
    return refuse("private control file exceeds its bounded size", IoErrorKind::InvalidInput);
  auto name = random_recovery_name(prefix);
  if (!name) return std::unexpected(name.error());
  auto chain = chain_.try_clone();
  if (!chain) return std::unexpected(chain.error());
  auto handle = create_new_exact_file(*name);
  if (!handle) return std::unexpected(handle.error());
  BoundRecoveryFile file(std::move(*chain), *name, std::move(*handle));
  auto filled = file.fill_exact_empty_visible(bytes);
  std::expected<void, IoError> done = filled ? sync() : std::unexpected(filled.error());
  if (!done) {
    // The first error is the one worth reporting; a failed removal leaves a stray
    // empty or partial control file that nobody reads.
    (void)remove_owned_private_file(std::move(file));
    return std::unexpected(done.error());
  }
  return file;
}

std::expected<std::string, IoError> random_recovery_name(std::string_view prefix) {
  unsigned char bytes[16];
  for (std::size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return std::unexpected(IoError(IoErrorKind::Other, fmt::format("could not generate recovery nonce: {}",
                                                                     IoError::last_os_error().text())));
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  hex.reserve(32);
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return fmt::format(".{}-{}", prefix, hex);
}

std::string content_sha256_hex(std::string_view bytes) {
  // The one-shot digest needs no context, so it has no failure to report.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  hex.reserve(64);
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace orvane::storage::policy_fs

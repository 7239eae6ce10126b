// StagedFile: creation under a fresh nonce, the proven write, the two ways to publish
// and the removal of whatever the temporary name still holds.
#include "orvane/storage/policy_fs/staged_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/util/files.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "policy_fs/digest.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

using detail::refuse;

namespace {

// 16 bytes from the kernel's entropy source as 32 lowercase hex digits.
std::expected<std::string, IoError> staging_nonce() {
  unsigned char bytes[16];
  for (std::size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return std::unexpected(
          IoError(IoErrorKind::Other, fmt::format("staging nonce: {}", IoError::last_os_error().text())));
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::expected<void, IoError> replace_content(int fd, std::string_view bytes) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return detail::os_error();
  while (::ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return detail::os_error();
  }
  if (auto r = base::util::write_all(fd, bytes); !r) return r;
  return detail::full_sync(fd);
}

}  // namespace

std::expected<StagedFile, IoError> StagedFile::create(const BoundRecoveryDirectory& directory, const NameFor& name_for,
                                                      mode_t mode) {
  auto nonce = staging_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  std::string name = name_for(*nonce);
  auto held = directory.try_clone();
  if (!held) return std::unexpected(held.error());
  auto file = directory.create_new_exact_file(name);
  if (!file) return std::unexpected(file.error());
  // From here the entry exists, so every failure goes through the destructor's cleanup.
  StagedFile staged(std::move(*held), std::move(name), std::move(*file));
  if (auto r = detail::set_mode(staged.file_.get(), mode); !r) return std::unexpected(r.error());
  if (auto r = staged.directory_.chain().attest(); !r) return std::unexpected(r.error());
  if (auto r = staged.bind_staged(); !r) return std::unexpected(r.error());
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : directory_(std::move(other.directory_)),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      displaced_(std::move(other.displaced_)),
      proof_(other.proof_),
      state_(std::exchange(other.state_, State::Discarded)) {}

StagedFile::~StagedFile() {
  if (state_ == State::Published || state_ == State::Discarded) return;
  if (auto r = discard(); !r) spdlog::warn("staged file left in place name={} error={}", name_, r.error().text());
}

std::expected<BoundRecoveryFile, IoError> StagedFile::bind_staged() const {
  auto bound = directory_.bind_exact_file(name_);
  if (!bound) return bound;
  if (!open_file_identity_matches(bound->handle().get(), file_.get()))
    return refuse("staging name names another file");
  return bound;
}

std::expected<void, IoError> StagedFile::write(std::string_view bytes) {
  if (state_ != State::Staged) return refuse("staged file was already published", IoErrorKind::InvalidInput);
  proof_.reset();
  if (auto r = replace_content(file_.get(), bytes); !r) return r;
  auto wanted = sha256_of(bytes);
  if (!wanted) return std::unexpected(wanted.error());
  // Read back through the file itself: what publishing proves is what is on disk.
  auto seen = hash_exact_recovery_file_bounded(file_.get(), UINT64_MAX, Deadline::max());
  if (!seen) return std::unexpected(seen.error());
  if (seen->first != bytes.size() || seen->second != *wanted)
    return refuse("staged file did not read back as written", IoErrorKind::InvalidData);
  proof_ = ExpectedContent{bytes.size(), *wanted};
  return {};
}

std::expected<void, IoError> StagedFile::ready_to_publish() const {
  if (state_ != State::Staged) return refuse("staged file was already published", IoErrorKind::InvalidInput);
  if (!proof_) return refuse("staged file has no proven content");
  return {};
}

std::expected<void, IoError> StagedFile::attest() const {
  if (!proof_) return refuse("staged file has no proven content");
  auto bound = bind_staged();
  if (!bound) return std::unexpected(bound.error());
  bound->set_expected_content(proof_);
  return bound->attest_visible_identity();
}

std::expected<BoundRecoveryFile, IoError> StagedFile::publish_no_replace(std::string_view name) {
  if (auto r = ready_to_publish(); !r) return std::unexpected(r.error());
  auto bound = bind_staged();
  if (!bound) return bound;
  // The rename attests this content once more, so a change after the read-back is refused.
  bound->set_expected_content(proof_);
  auto published = directory_.rename_bound_no_replace(std::move(*bound), name);
  // A failure after the rename itself leaves the temporary name empty: discarding then
  // finds nothing of ours to remove.
  if (published) state_ = State::Published;
  return published;
}

std::expected<void, IoError> StagedFile::publish_exchange(const BoundRecoveryFile& displaced) {
  if (auto r = ready_to_publish(); !r) return r;
  if (!displaced.path().has_parent_path() || !base::util::same_path(displaced.path().parent_path(), directory_.path()))
    return refuse("staged exchange target is outside its folder");
  if (auto r = attest(); !r) return r;
  if (auto r = displaced.attest_visible_identity_without_digest(); !r) return r;
  auto kept = displaced.handle().try_clone();
  if (!kept) return std::unexpected(kept.error());
  const int dir = directory_.current();
  seam::reach("staged.before_exchange");
  if (auto r = exchange_entries_at(dir, name_, dir, displaced.name()); !r) return r;

  // The temporary name must now hold the file the caller meant to supersede. Anything
  // else (a file or link put there at the last moment) goes back under its name.
  auto now = open_capability_file_at(dir, name_);
  if (!now || !open_file_identity_matches(now->get(), displaced.handle().get())) {
    if (auto r = exchange_entries_at(dir, name_, dir, displaced.name()); !r) return r;
    if (auto r = directory_.sync(); !r) return r;
    return refuse("staged exchange met another file than the one it supersedes; both were put back");
  }
  displaced_ = std::move(*kept);
  state_ = State::Exchanged;
  auto published = open_capability_file_at(dir, displaced.name());
  if (!published || !open_file_identity_matches(published->get(), file_.get()))
    return refuse("recovery staging identity changed during final publication");
  return directory_.sync();
}

std::expected<void, IoError> StagedFile::discard() {
  if (state_ == State::Published || state_ == State::Discarded) return {};
  const Handle& held = state_ == State::Exchanged ? displaced_ : file_;
  if (auto r = directory_.chain().attest(); !r) return r;
  auto reopened = open_capability_file_at(directory_.current(), name_);
  if (!reopened) {
    if (reopened.error().kind() != IoErrorKind::NotFound) return std::unexpected(reopened.error());
    state_ = State::Discarded;
    return {};
  }
  // A file someone put in its place is not ours to delete.
  if (!open_file_identity_matches(reopened->get(), held.get())) return refuse("staging name names another file");
  auto name = detail::c_name(name_);
  if (!name) return std::unexpected(name.error());
  if (::unlinkat(directory_.current(), name->c_str(), 0) != 0) return detail::os_error();
  state_ = State::Discarded;
  return detail::full_sync(directory_.current());
}

}  // namespace orvane::storage::policy_fs

// The capability-bound file layer that every private or destructive file step goes
// through. A path is never resolved in one step: it is opened from the root one
// directory at a time without following links, each directory is held open, and
// before anything changes the whole chain is walked again and compared by device and
// inode with what was opened. On top of the chains: owner-private directories (0700),
// files bound by exact name (created 0600, O_EXCL), content proofs, lease files under
// flock, bounded reads of policy sources and the retirement of legacy caches; below
// them, the no-follow status, open, read and digests the layer's callers share.
// Publishing a new file into a bound folder is policy_fs/staged_file.hpp.
//
// Every operation returns its result or an IoError; refusals are PermissionDenied
// unless they say otherwise, and platform failures keep their error number.
#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/io_error.hpp"

namespace orvane::storage::policy_fs {

using Sha256 = std::array<std::uint8_t, 32>;
using Deadline = std::chrono::steady_clock::time_point;

// An owned descriptor with close-on-exec set; closed when dropped.
class Handle {
 public:
  Handle() = default;
  explicit Handle(int fd) noexcept : fd_(fd) {}
  Handle(Handle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor on; this value no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // A close-on-exec duplicate numbered 3 or above (it shares offset and locks).
  std::expected<Handle, IoError> try_clone() const;

 private:
  int fd_ = -1;
};

// ---- Names, paths and identities -------------------------------------------------

// Exactly one plain path component: not empty, ".", ".." and without "/". (InvalidInput)
std::expected<void, IoError> validate_entry_name(std::string_view name);

// Absolute and lexically normal: relative paths join the working directory; repeated
// separators, trailing ones and "." go; ".." is refused. No link is resolved.
std::expected<std::filesystem::path, IoError> canonical_recovery_path(const std::filesystem::path& path);

// Identity predicates; a failing status call counts as no match.
bool open_file_identity_matches(int a, int b);
bool directory_identity_matches(const struct stat& status, int handle);
bool metadata_matches_open_file(const struct stat& status, int handle);
bool metadata_identity_matches(const struct stat& a, const struct stat& b);
bool opened_regular_file_is_safe(int handle);
// Four status calls (a, b, a, b): all directories of one identity, else a refusal.
std::expected<void, IoError> same_open_directory(int a, int b);
// Device and inode, nothing else.
inline bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `dir` + "/" + `name` as bytes ("/" only when `dir` does not end in one). Unlike
// path's operator/, a name can never replace the directory part.
inline std::filesystem::path join_name(const std::filesystem::path& dir, std::string_view name) {
  std::string path = dir.native();
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// ---- No-follow system calls and digests ------------------------------------------

// fstatat(dir, name, AT_SYMLINK_NOFOLLOW); with AT_FDCWD `name` may be a whole path.
std::expected<struct stat, IoError> stat_at(int dir, std::string_view name);
std::expected<struct stat, IoError> stat_of(int fd);
// openat with O_NOFOLLOW and O_CLOEXEC added to `flags`; nothing is created. With
// AT_FDCWD `name` may be a whole path, of which only the last component is not followed.
std::expected<Handle, IoError> open_no_follow_at(int dir, std::string_view name, int flags);
// pread, retried while interrupted; 0 at the end of the file.
std::expected<std::size_t, IoError> read_at(int fd, char* out, std::size_t size, std::uint64_t offset);

std::expected<Sha256, IoError> sha256_of(std::string_view bytes);
// Length and SHA-256 of at most `limit` bytes from offset 0, read with positioned
// reads so the handle's own offset (and a thread sharing it) is left alone.
std::expected<std::pair<std::uint64_t, Sha256>, IoError> hash_file_prefix(int handle, std::uint64_t limit);

// ---- Identity-compared opens and renames -----------------------------------------

// An absolute directory path, opened twice and compared with two no-follow statuses.
std::expected<Handle, IoError> open_policy_directory(const std::filesystem::path& path);
// One child directory beneath `parent`, never through a link.
std::expected<Handle, IoError> open_directory_at_no_follow(int parent, std::string_view name);
// An existing single-link regular file, read-write; links and other types are refused.
std::expected<Handle, IoError> open_regular_file_at(int dir, std::string_view name);
// An existing regular file, read-only; the link count is not checked.
std::expected<Handle, IoError> open_capability_file_at(int dir, std::string_view name);
// Makes `name` 0700 beneath `parent` (an existing one is AlreadyExists) and binds it.
std::expected<Handle, IoError> create_private_directory_at(int parent, std::string_view name);
// Binds an existing lease file read-write without creating it.
std::expected<Handle, IoError> bind_existing_lease_file_at(int dir, std::string_view name);

// renameat2 with RENAME_NOREPLACE: an existing target is AlreadyExists, never replaced.
// A filesystem that cannot do it reports its own error; there is no fallback.
std::expected<void, IoError> rename_at_no_replace(int from_dir, std::string_view from_name, int to_dir,
                                                  std::string_view to_name);
// renameat2 with RENAME_EXCHANGE: both entries must exist.
std::expected<void, IoError> exchange_entries_at(int dir_a, std::string_view name_a, int dir_b,
                                                 std::string_view name_b);
// Path form of the no-replace rename; the paths are not checked as names.
std::expected<void, IoError> move_entry_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// ---- Directory chains ------------------------------------------------------------

struct BoundDirectoryEntry {
  std::string name;
  Handle handle;
};

// A directory held from the root down, one open handle per component.
class BoundDirectoryChain {
 public:
  // Opens `path` component by component. With create_missing, missing directories are
  // made (0777 before umask); only owner-private preparation asks for that.
  static std::expected<BoundDirectoryChain, IoError> open_absolute(const std::filesystem::path& path,
                                                                   bool create_missing);

  // Re-opens the chain from the root and compares every directory's identity.
  std::expected<void, IoError> attest() const;
  // A clone with (name, a duplicate of child) appended; neither is checked here.
  std::expected<BoundDirectoryChain, IoError> with_child(std::string_view name, const Handle& child) const;
  std::expected<BoundDirectoryChain, IoError> try_clone() const;

  const std::filesystem::path& anchor() const { return anchor_; }
  const std::vector<BoundDirectoryEntry>& directories() const { return directories_; }
  const std::filesystem::path& path() const { return path_; }
  const Handle& anchor_handle() const { return anchor_handle_; }
  // The last directory, or the anchor for the root itself.
  const Handle& current_handle() const;
  int current() const { return current_handle().get(); }

 private:
  BoundDirectoryChain() = default;
  std::filesystem::path anchor_;
  std::vector<BoundDirectoryEntry> directories_;
  std::filesystem::path path_;
  Handle anchor_handle_;
};

// ---- Bound directories, files and leases -----------------------------------------

struct RecoveryFileProof {
  Sha256 sha256{};
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t length = 0;
  bool operator==(const RecoveryFileProof&) const = default;
};

struct RecoveryDirectoryProof {
  std::uint64_t device = 0;  // st_dev kept whole
  std::uint64_t inode = 0;
  bool operator==(const RecoveryDirectoryProof&) const = default;
};

// What a holder knows the file must contain.
struct ExpectedContent {
  std::uint64_t length = 0;
  Sha256 sha256{};
  bool operator==(const ExpectedContent&) const = default;
};

class BoundRecoveryDirectory;

// A regular file bound by exact name beneath a bound directory.
class BoundRecoveryFile {
 public:
  static std::expected<BoundRecoveryFile, IoError> bind(const std::filesystem::path& path);

  std::expected<Handle, IoError> try_clone_exact_file() const { return handle_.try_clone(); }
  std::expected<std::uint64_t, IoError> len() const;
  std::expected<bool, IoError> is_empty() const;

  // The chain still stands and the name still names this single-link file.
  std::expected<void, IoError> attest_visible_identity_without_digest() const;
  // The above, and the expected content when one is held.
  std::expected<void, IoError> attest_visible_identity() const;
  std::expected<void, IoError> attest_visible_identity_before_mutation() const;

  // Empties the file and syncs it; the expected content is cleared.
  std::expected<BoundRecoveryFile, IoError> truncate_synced() &&;
  // Writes `bytes` into this empty control file and proves them within 5 seconds.
  std::expected<RecoveryFileProof, IoError> fill_exact_empty_visible(std::string_view bytes) const;

  // Reads twice within `budget` bytes and `deadline`; identity, size and digest must
  // stay the same across both passes.
  std::expected<void, IoError> attest_recovery_proof_bounded(const RecoveryFileProof& proof, std::uint64_t budget,
                                                             Deadline deadline) const;
  std::expected<RecoveryFileProof, IoError> recovery_proof_for_exact_bytes_bounded(std::string_view expected,
                                                                                   std::uint64_t budget,
                                                                                   Deadline deadline) const;
  // The whole file, read twice; a change between the passes is refused.
  std::expected<std::string, IoError> read_text_bounded(std::uint64_t budget, Deadline deadline) const;

  // flock(LOCK_EX | LOCK_NB): false while another open file holds it.
  std::expected<bool, IoError> try_lock_exclusive() const;
  // Flushes the file's content to the device (fsync).
  std::expected<void, IoError> sync() const;

  const BoundDirectoryChain& chain() const { return chain_; }
  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }
  const std::optional<ExpectedContent>& expected_content() const { return expected_; }
  void set_expected_content(std::optional<ExpectedContent> expected) { expected_ = expected; }
  const Handle& handle() const { return handle_; }

 private:
  friend class BoundRecoveryDirectory;
  BoundRecoveryFile(BoundDirectoryChain chain, std::string name, Handle handle);
  BoundDirectoryChain chain_;
  std::string name_;
  std::filesystem::path path_;
  std::optional<ExpectedContent> expected_;
  Handle handle_;
};

// A lock file in an owner-private directory. The lock lives as long as the handle;
// the file itself is never removed, so every peer locks the same inode.
class BoundRecoveryLeaseFile {
 public:
  std::expected<bool, IoError> try_lock_exclusive() const { return file_.try_lock_exclusive(); }
  // Waits for the lock (flock LOCK_EX).
  std::expected<void, IoError> lock_exclusive() const;
  // The chain still stands and the lease's name still shows the retained single-link
  // file ("private lease name was replaced while retained").
  std::expected<void, IoError> attest_visible_identity() const;

  const std::filesystem::path& path() const { return file_.path(); }
  const Handle& handle() const { return file_.handle(); }

 private:
  friend class BoundRecoveryDirectory;
  explicit BoundRecoveryLeaseFile(BoundRecoveryFile file) : file_(std::move(file)) {}
  BoundRecoveryFile file_;
};

// A bound directory; owner-private when this layer made or verified it 0700.
class BoundRecoveryDirectory {
 public:
  // Creates (with missing parents) or binds `path`, forcing and verifying mode 0700.
  static std::expected<BoundRecoveryDirectory, IoError> prepare_owner_private(const std::filesystem::path& path);
  static std::expected<BoundRecoveryDirectory, IoError> bind_existing(const std::filesystem::path& path);
  // Makes a new 0700 child; an existing one is AlreadyExists.
  std::expected<BoundRecoveryDirectory, IoError> bind_private_child(std::string_view name) const;
  // Binds an existing child of this owner-private directory; its mode is not examined.
  std::expected<BoundRecoveryDirectory, IoError> bind_existing_private_child(std::string_view name) const;
  // The same directory through duplicated handles, owner-private when this one is.
  std::expected<BoundRecoveryDirectory, IoError> try_clone() const;

  std::expected<BoundRecoveryFile, IoError> bind_exact_file(std::string_view name) const;
  std::expected<BoundRecoveryFile, IoError> bind_private_control_file(std::string_view name) const;
  // Creates `name` exclusively, 0600, and returns its open handle.
  std::expected<Handle, IoError> create_new_exact_file(std::string_view name) const;
  // Publishes a staged file of this directory under `name` without replacing anything.
  std::expected<BoundRecoveryFile, IoError> rename_bound_no_replace(BoundRecoveryFile staged,
                                                                    std::string_view name) const;
  std::expected<bool, IoError> entry_exists(std::string_view name) const;
  std::expected<RecoveryDirectoryProof, IoError> recovery_directory_proof() const;

  // Unlinks a bound file of this owner-private directory after three identity checks.
  std::expected<void, IoError> remove_owned_private_file(BoundRecoveryFile file) const;
  // The same removal for a bound file of any bound directory.
  std::expected<void, IoError> remove_exact_file(BoundRecoveryFile file) const;
  // Removes an empty owner-private child directory of this one.
  std::expected<void, IoError> remove_owned_private_empty_child(BoundRecoveryDirectory child) const;

  // A new 0600 file of at most 4,096 bytes named random_recovery_name(prefix) in this
  // owner-private directory, written, proven and synced; removed again when that fails.
  std::expected<BoundRecoveryFile, IoError> create_random_private_control_file(std::string_view prefix,
                                                                               std::string_view bytes) const;

  // Binds or creates a 0600 lease file; no lock is taken.
  std::expected<BoundRecoveryLeaseFile, IoError> bind_or_create_private_lease_file(std::string_view name) const;

  // Atomically swaps a live directory with a prepared generation; returns both sides
  // (live, slot) as they are after the swap.
  static std::expected<std::pair<BoundRecoveryDirectory, BoundRecoveryDirectory>, IoError> exchange_generation(
      const BoundRecoveryDirectory& live_parent, std::string_view live_name, const BoundRecoveryDirectory& slot_parent,
      std::string_view slot_name);

  // Attests and flushes the directory's entries.
  std::expected<void, IoError> sync() const;

  const BoundDirectoryChain& chain() const { return chain_; }
  const std::filesystem::path& path() const { return chain_.path(); }
  int current() const { return chain_.current(); }
  bool owner_private() const { return owner_private_; }

 private:
  BoundRecoveryDirectory(BoundDirectoryChain chain, bool owner_private)
      : chain_(std::move(chain)), owner_private_(owner_private) {}
  static std::expected<BoundRecoveryDirectory, IoError> extend(const BoundDirectoryChain& parent, std::string_view name,
                                                               const Handle& child, bool owner_private);
  BoundDirectoryChain chain_;
  bool owner_private_ = false;
};

// Checks a re-opened directory against the proof taken when it was allocated.
std::expected<void, IoError> verify_reopened_private_directory(const RecoveryDirectoryProof& proof, int handle);

// Length and SHA-256 of a file read from offset 0 in 256 KiB pieces, within `budget`
// bytes and before `deadline`. The handle's own offset is left alone.
std::expected<std::pair<std::uint64_t, Sha256>, IoError> hash_exact_recovery_file_bounded(int handle,
                                                                                          std::uint64_t budget,
                                                                                          Deadline deadline);

// BoundRecoveryFile::read_text_bounded for a file opened some other way (read-only, a
// note with more than one link): the handle's size within `budget`, two passes that
// must agree in length and digest, `deadline` checked before every chunk; the offset
// is left at the start.
std::expected<std::string, IoError> read_text_bounded_at(int handle, std::uint64_t budget, Deadline deadline);

// ---- Policy sources, projection lock, legacy caches ------------------------------

inline constexpr std::uint64_t policy_source_ceiling = 16u << 20;

struct BoundUtf8File {
  std::filesystem::path path;  // fully resolved
  std::string text;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Reads a small UTF-8 source that lies beneath `root`, proving it is one single-link
// regular file, reached without links below the root, that did not change while read.
std::expected<BoundUtf8File, IoError> read_bound_utf8_file(const std::filesystem::path& root,
                                                           const std::filesystem::path& source);

// read_bound_utf8_file for many sources beneath one root, as a walk reads them: the
// root is resolved and its chain bound (and attested) once; each read makes the same
// checks from the held root handle and proves the chain standing before and after it
// through the held handles (each name looked up afresh against the directory held)
// instead of reopening it from "/"; the folders of the last source read stay open and are
// used again while their names still name them. A root moved after binding is not
// followed. One thread at a time.
class BoundUtf8Reader {
 public:
  static std::expected<BoundUtf8Reader, IoError> bind(const std::filesystem::path& root);
  std::expected<BoundUtf8File, IoError> read(const std::filesystem::path& source);
  // Reopens the chain from the root and compares every directory's identity.
  std::expected<void, IoError> attest() const { return chain_.attest(); }
  // The root, fully resolved when it was bound.
  const std::filesystem::path& root() const { return root_; }

 private:
  BoundUtf8Reader(std::filesystem::path root, BoundDirectoryChain chain)
      : root_(std::move(root)), chain_(std::move(chain)) {}
  std::filesystem::path root_;
  BoundDirectoryChain chain_;
  std::vector<BoundDirectoryEntry> held_;  // beneath the root, outermost first
};

// Locks "<root>/.orvane-private-projection/private-policy-projection.lock". Without
// `blocking`, a held lock is WouldBlock. The lock lasts as long as the returned lease.
std::expected<BoundRecoveryLeaseFile, IoError> acquire_private_projection_lock(const std::filesystem::path& root,
                                                                               bool blocking);
// The same lock, tried again for up to `wait` while another process holds it (a short
// pause that grows to 50 ms between tries); still held then: WouldBlock, as above.
std::expected<BoundRecoveryLeaseFile, IoError> acquire_private_projection_lock_within(
    const std::filesystem::path& root, std::chrono::steady_clock::duration wait);

// Retires the legacy caches under the state home (ORVANE_HOME, else ~/.orvane) and,
// unless PELLUM_ISOLATED_STATE is "1" or it is the same folder, under ~/.orvane too.
// Returns the first error.
std::expected<void, IoError> retire_legacy_policy_caches();

// Empties, syncs and removes the legacy search and graph caches under one root, under
// its retirement lease. Touches nothing, the root's mode included, when none is present.
std::expected<void, IoError> retire_legacy_policy_caches_at(const std::filesystem::path& root);

}  // namespace orvane::storage::policy_fs

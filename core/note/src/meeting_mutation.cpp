// The per-note mutation lock: where a note's lease, deletion journal and retired
// marker live, and taking, reading through and releasing the two flock leases.
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/rewrite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"
#include "staging_lease.hpp"

namespace orvane::note::meeting_mutation {

namespace fs = std::filesystem;

namespace {

std::string lowercase_hex(const storage::policy_fs::Sha256& digest) {
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) out += fmt::format("{:02x}", byte);
  return out;
}

// The canonical note path: the real path of an existing note, else the real path of
// its folder with the name appended, so a note and a link to its folder share a key.
std::expected<fs::path, IoError> canonical_note_path(const fs::path& note) {
  std::error_code ec;
  const bool exists = fs::exists(note, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(IoError::from_error_code(ec));
  if (exists) {
    fs::path real = fs::canonical(note, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    return real;
  }
  const std::string name = note.filename().native();
  if (auto r = storage::policy_fs::validate_entry_name(name); !r) return std::unexpected(r.error());
  const fs::path parent = note.has_parent_path() ? note.parent_path() : fs::path(".");
  fs::path real_parent = fs::canonical(parent, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return real_parent / name;
}

}  // namespace

std::string lease_name(std::string_view key) { return fmt::format("{}.lock", key); }
std::string delete_journal_name(std::string_view key) { return fmt::format("{}.delete.json", key); }
std::string retired_marker_name(std::string_view key) { return fmt::format("{}.delete.retired", key); }

std::expected<MutationLocation, IoError> mutation_location(const fs::path& note) {
  auto canonical = canonical_note_path(note);
  if (!canonical) return std::unexpected(canonical.error());
  const std::string name = canonical->filename().native();
  if (auto r = storage::policy_fs::validate_entry_name(name); !r) return std::unexpected(r.error());
  auto digest = storage::policy_fs::sha256_of(name);
  if (!digest) return std::unexpected(digest.error());
  std::string key = lowercase_hex(*digest);
  fs::path journal = canonical->parent_path() / mutation_dir_name / delete_journal_name(key);
  return MutationLocation{std::move(*canonical), std::move(key), std::move(journal)};
}

}  // namespace orvane::note::meeting_mutation

namespace orvane::note {

namespace fs = std::filesystem;
using note::meeting_mutation::MutationLocation;
using storage::policy_fs::BoundRecoveryDirectory;

namespace {

MarkdownError changed_on_disk() { return MarkdownError::ConcurrentModification{}; }

bool is_symlink_no_follow(const fs::path& note) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(note, ec));
}

// Every lock flushes the note's folder, so the `.pellum-mutations` entry made by an
// earlier lock is durable before anything inside it is trusted.
std::expected<BoundRecoveryDirectory, IoError> sync_note_folder(const fs::path& folder) {
  auto bound = BoundRecoveryDirectory::bind_existing(folder);
  if (!bound) return std::unexpected(bound.error());
  if (auto r = bound->sync(); !r) return std::unexpected(r.error());
  return bound;
}

std::expected<void, MarkdownError> refuse_pending_delete(const BoundRecoveryDirectory& dir, std::string_view key) {
  for (const std::string& name :
       {note::meeting_mutation::delete_journal_name(key), note::meeting_mutation::retired_marker_name(key)}) {
    auto exists = dir.entry_exists(name);
    if (!exists) return std::unexpected(MarkdownError(exists.error()));
    if (*exists) return std::unexpected(changed_on_disk());
  }
  return {};
}

// Binds and locks the note itself, then proves its name still names what was locked.
std::expected<storage::policy_fs::BoundRecoveryFile, MarkdownError> lock_target(const fs::path& note) {
  auto target = storage::policy_fs::BoundRecoveryFile::bind(note);
  if (!target) return std::unexpected(MarkdownError(target.error()));
  auto taken = target->try_lock_exclusive();
  if (!taken) return std::unexpected(MarkdownError(taken.error()));
  if (!*taken) return std::unexpected(changed_on_disk());
  if (auto r = target->attest_visible_identity_without_digest(); !r) return std::unexpected(MarkdownError(r.error()));
  return target;
}

}  // namespace

std::expected<MeetingMutation, MarkdownError> MeetingMutation::lock(const fs::path& note, bool allow_pending_delete) {
  if (is_symlink_no_follow(note))
    return std::unexpected(MarkdownError(IoError(IoErrorKind::Other, "meeting mutation refuses a symlink target")));
  auto location = note::meeting_mutation::mutation_location(note);
  if (!location) return std::unexpected(MarkdownError(location.error()));
  const fs::path folder = location->meeting_path.parent_path();

  auto dir = BoundRecoveryDirectory::prepare_owner_private(folder / note::meeting_mutation::mutation_dir_name);
  if (!dir) return std::unexpected(MarkdownError(dir.error()));
  auto note_folder = sync_note_folder(folder);
  if (!note_folder) return std::unexpected(MarkdownError(note_folder.error()));
  note::markdown::detail::sweep_leftover_staging(*note_folder, *dir);
  auto lease = dir->bind_or_create_private_lease_file(note::meeting_mutation::lease_name(location->key));
  if (!lease) return std::unexpected(MarkdownError(lease.error()));
  auto taken = lease->try_lock_exclusive();
  if (!taken) return std::unexpected(MarkdownError(taken.error()));
  if (!*taken) return std::unexpected(changed_on_disk());
  if (!allow_pending_delete) {
    if (auto r = refuse_pending_delete(*dir, location->key); !r) return std::unexpected(r.error());
  }

  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(location->meeting_path, ec));
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(MarkdownError(IoError::from_error_code(ec)));
  std::optional<storage::policy_fs::BoundRecoveryFile> target;
  if (exists) {
    auto locked = lock_target(location->meeting_path);
    if (!locked) return std::unexpected(locked.error());
    target = std::move(*locked);
  }
  return MeetingMutation(std::move(*location), std::move(*dir), std::move(*lease), std::move(target));
}

std::expected<MeetingMutation, MarkdownError> MeetingMutation::existing(const fs::path& note) {
  auto held = lock(note, false);
  if (!held) return held;
  if (!held->target_) return std::unexpected(MarkdownError(IoError::from_errno(ENOENT)));
  return held;
}

std::expected<std::string, MarkdownError> MeetingMutation::read() const {
  if (!target_) return std::unexpected(MarkdownError(IoError::from_errno(ENOENT)));
  if (!target_->attest_visible_identity_without_digest()) return std::unexpected(changed_on_disk());
  auto handle = target_->try_clone_exact_file();
  if (!handle) return std::unexpected(MarkdownError(handle.error()));
  if (::lseek(handle->get(), 0, SEEK_SET) < 0) return std::unexpected(MarkdownError(IoError::last_os_error()));
  auto bytes = base::util::read_fd(handle->get());
  if (!bytes) return std::unexpected(MarkdownError(bytes.error()));
  if (!base::text::valid_utf8(*bytes))
    return std::unexpected(MarkdownError(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  return std::move(*bytes);
}

std::expected<void, MarkdownError> MeetingMutation::replace_body(std::string_view text, std::string_view read) const {
  return note::markdown::rewrite_body_guarded(*this, text, read);
}

std::expected<void, IoError> MeetingMutation::retire_delete_journal() const {
  const std::string name = note::meeting_mutation::retired_marker_name(location_.key);
  auto staged = storage::policy_fs::StagedFile::create(
      mutation_dir_, [&](std::string_view nonce) { return fmt::format("{}.{}.new", name, nonce); });
  if (!staged) return std::unexpected(staged.error());
  if (auto r = staged->write(""); !r) return r;
  auto published = staged->publish_no_replace(name);
  if (!published) {
    if (published.error().kind() != IoErrorKind::AlreadyExists) return std::unexpected(published.error());
    // A marker left by an earlier, interrupted retirement is fine when it is empty;
    // anything else under that name is not ours to bless.
    auto marker = mutation_dir_.bind_exact_file(name);
    if (!marker) return std::unexpected(marker.error());
    auto empty = marker->is_empty();
    if (!empty) return std::unexpected(empty.error());
    if (!*empty) return std::unexpected(IoError(IoErrorKind::Other, "retired identity contains unexpected content"));
    if (auto r = marker->sync(); !r) return r;
  }
  return mutation_dir_.sync();
}

}  // namespace orvane::note

// A meeting the caller may change: a handle granted after the note passed the same
// policy as a read, holding the meetings folder, the note's folder and the note open
// (reached without following links) with the note's identity and digest, the siblings
// it has seen, and the move of a meeting group (the note and the siblings the caller
// names) into `archive`. Every file is named relative to a held folder and bound again
// by identity (and, for the note, digest) before and after each move; no rename ever
// replaces a file, and a failure says where every file of the group is. A journal
// beside the note makes the move whole across a crash: the next archive of the note
// (or `recover_interrupted_archive`) finds the meeting whole in the library or whole
// in the archive. Deleting a
// meeting is the note library's journaled deletion, which the caller asks for with
// this handle's digest.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::note {
class MeetingMutation;
}

namespace orvane::search {

// An artifact whose digest is checked may hold at most this many bytes.
inline constexpr std::uint64_t mutation_byte_ceiling = 16u << 20;

struct ArtifactIdentity {
  std::int64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const ArtifactIdentity&) const = default;
};

// One file bound by name inside a bound folder; it owns its handle.
struct BoundMeetingArtifact {
  std::string name;
  std::optional<std::string> digest;  // lower-case hex SHA-256; the note carries one
  std::int64_t device = 0;
  std::uint64_t inode = 0;
  storage::policy_fs::Handle handle;  // read-only, or read-write when asked for

  ArtifactIdentity identity() const { return {device, inode}; }
};

// Binds `name` in `folder`: a single-link regular file opened without following links,
// of the expected identity and digest when given.
std::expected<BoundMeetingArtifact, IoError> bind_meeting_artifact(int folder, std::string_view name,
                                                                   const std::optional<ArtifactIdentity>& identity,
                                                                   const std::optional<std::string>& digest,
                                                                   bool write);
// Whether `artifact` is still bound under its name in `folder`.
bool artifact_still_bound(int folder, const BoundMeetingArtifact& artifact);

// "." followed by the prefix and 32 lower-case hex digits from the entropy source.
inline constexpr std::string_view claim_prefix = ".orvane-mutation-claim-";
std::expected<std::string, IoError> new_claim_name();

// Points where a test may act: "open.read" (the note was read under policy, not yet
// bound), and inside a transfer "transfer.claimed" (the member is at
// its claim name, not yet verified), "transfer.verified" (before the promotion),
// "transfer.promoted" (at its own name, not yet verified), "transfer.moving_back"
// (before any move back), and around an archive "archive.journaled" (the journal is
// durable, nothing has moved), "archive.moved" (every member is in the archive, the
// journal not yet removed) and "archive.settled" (a member of an interrupted archive
// was put where it belongs).
struct AuthorizedMeetingSeamTag;
using meeting_seam = base::util::Seam<AuthorizedMeetingSeamTag>;

struct ArchivedMeetingGroup {
  std::filesystem::path note;
  std::vector<std::filesystem::path> siblings;
};

class AuthorizedMeeting {
 public:
  AuthorizedMeeting(AuthorizedMeeting&&) noexcept;
  AuthorizedMeeting& operator=(AuthorizedMeeting&&) noexcept;
  ~AuthorizedMeeting();

  std::expected<BoundMeetingArtifact, IoError> rebind_source(bool write) const;
  std::expected<std::optional<ArtifactIdentity>, IoError> retained_identity(std::string_view name) const;
  std::expected<void, IoError> retain_artifact(const BoundMeetingArtifact& artifact) const;
  std::expected<std::string, IoError> sibling_name(const std::filesystem::path& sibling) const;
  // True only for a single-link regular file beside the note, of the identity it had
  // when first seen; never fails.
  bool sibling_exists(const std::filesystem::path& sibling) const;
  // The same answer with the reason when it is no: the refusal `bind_group` would give.
  std::expected<void, IoError> check_sibling(const std::filesystem::path& sibling) const;
  // The note first, then each named sibling once.
  std::expected<std::vector<BoundMeetingArtifact>, IoError> bind_group(const std::vector<std::filesystem::path>& siblings,
                                                                       bool write) const;

  // Moves the group into `archive` at the top of the meetings folder, the note last,
  // under the note's mutation lock `held`. The note's re-summarize backups, which hold
  // its text, always go with it: they are listed once an earlier archive is settled. A name the archive already holds refuses
  // the whole group before anything moves; a failure partway moves the rest back.
  std::expected<ArchivedMeetingGroup, IoError> archive_group(const note::MeetingMutation& held,
                                                             const std::vector<std::filesystem::path>& siblings) const;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& root() const { return root_; }
  const std::string& name() const { return name_; }
  const std::string& digest() const { return digest_; }
  std::int64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }
  int root_handle() const { return root_handle_.get(); }
  int folder_handle() const { return folder_handle_.get(); }

 private:
  friend std::expected<AuthorizedMeeting, SearchError> open_authorized_meeting(const std::filesystem::path&,
                                                                                      const config::Config&, bool);
  struct Retained {
    ArtifactIdentity identity;
    storage::policy_fs::Handle handle;
  };
  struct RetainedMap {
    std::mutex lock;
    bool poisoned = false;
    std::map<std::string, Retained, std::less<>> entries;
  };
  AuthorizedMeeting() = default;
  // Runs `use` on the map under its lock; an exception thrown meanwhile poisons it.
  template <class F>
  auto with_retained(F&& use) const -> decltype(use(std::declval<RetainedMap&>()));

  std::filesystem::path path_;
  std::filesystem::path root_;
  std::string name_;
  std::string digest_;
  std::int64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::unique_ptr<RetainedMap> retained_;
  storage::policy_fs::Handle root_handle_;
  storage::policy_fs::Handle folder_handle_;
  storage::policy_fs::Handle note_handle_;
};

// Grants the handle for the note at `path` after the policy of an authorized read.
std::expected<AuthorizedMeeting, SearchError> open_authorized_meeting(const std::filesystem::path& path,
                                                                             const config::Config& config,
                                                                             bool allow_restricted);

// Settles an archive of the note at `path` that was cut short (the process killed
// partway): every member goes back to the library, or on into the archive when the
// note had reached it. Needed where the note may be missing from the library, since
// a fresh archive settles its own note's journal first. A note whose lock is held
// elsewhere (an archive still running) is WouldBlock.
enum class ArchiveRecovery { none, restored, archived };
std::expected<ArchiveRecovery, IoError> recover_interrupted_archive(const std::filesystem::path& path,
                                                                    const config::Config& config);

// What killed processes left in the meetings folder: each journal in a
// `.pellum-mutations` folder of the library (the meetings folder and the folders in it,
// three levels down, links not followed, at most `max_entries` entries looked at;
// reaching that is a failure of its own). `archives` are the notes of archive journals,
// `deletions` the notes of deletion journals (with the audio choice they were made
// with); what could not be read is named in `failures` ("{path}: {why}").
struct PendingDeletion {
  std::filesystem::path note;
  bool with_audio = false;
};
struct InterruptedMutations {
  std::vector<std::filesystem::path> archives;
  std::vector<PendingDeletion> deletions;
  std::vector<std::string> failures;
};
// Well past a library of 50,000 notes with their audio, so every command may look
// before it reads.
inline constexpr std::size_t interrupted_mutations_entry_budget = 200'000;
InterruptedMutations find_interrupted_mutations(const config::Config& config,
                                                std::size_t max_entries = interrupted_mutations_entry_budget);

// Settles every archive `find_interrupted_mutations` finds as `recover_interrupted_archive`
// settles its note's; one still running is left alone. `archived` names the notes (by
// their library path) whose archive was finished; what could not be settled is named in
// `failures` ("{note}: {why}") and left for the next request on that note.
struct ArchiveRecoveryPass {
  std::size_t settled = 0;
  std::vector<std::filesystem::path> archived;
  std::vector<std::string> failures;
};
ArchiveRecoveryPass recover_interrupted_archives(const config::Config& config);

// Moves `member` from folder `from` (at path `from_path`) to folder `to` (at
// `to_path`) under its own name, through a claim name, verifying it at each step;
// with `verify_source` it must first still be bound in `from`.
std::expected<void, IoError> transfer_meeting_artifact(const BoundMeetingArtifact& member, int from,
                                                       const std::filesystem::path& from_path, int to,
                                                       const std::filesystem::path& to_path, bool verify_source);

}  // namespace orvane::search

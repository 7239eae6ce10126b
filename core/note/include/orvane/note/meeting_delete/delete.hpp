// Journaled meeting deletion: `meeting_delete::delete_meeting` removes one meeting note
// and, when asked, every audio artifact beside it, so that a crash at any instant
// leaves either every selected file in place or a deletion the next call finishes.
//
// Under the note's mutation lock, every selected file is flushed and hashed (SHA-256),
// a write-ahead journal names them, each is moved without replacing anything to a
// hidden staged name in its own folder, the journal is rewritten as committed (the
// point of no return), the retired marker is made durable, and only then are the
// staged copies removed, each after its content matched the journal again. The next
// deletion of the same note finishes a committed journal or moves the staged copies
// back and starts afresh; where the disk does not allow a safe decision it answers
// with a recovery report instead of guessing. Nothing here follows a symbolic link.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/note/meeting_delete/journal.hpp"
#include "orvane/note/meeting_delete/recovery.hpp"

namespace orvane::note::meeting_delete {

// Deletes the note at `path` with its re-summarize backups and, with `with_audio`, its
// recording, stems, native call recording and voice embeddings that exist now. Success: nothing selected remains,
// the journal is gone and the retired marker exists. A report's `path` is `path` as
// passed. Synchronous; any thread.
std::expected<void, DeleteError> delete_meeting(const std::filesystem::path& path, bool with_audio);

// One deletion as a caller that decided more than `delete_meeting`'s two choices asks
// for it.
struct DeleteRequest {
  std::filesystem::path path{};
  bool with_audio = false;
  // With audio: of the audio artifacts, only those named here (paths as
  // `artifact_candidates` gives them) that exist now, in place of every one. The
  // note's re-summarize backups go with it whatever is named here.
  std::optional<std::vector<std::filesystem::path>> audio{};
  // The note must still hold the content of this digest (`artifact_digest`'s form),
  // else "meeting changed after authorization" and nothing is touched: the note the
  // caller checked is the note that goes.
  std::optional<std::string> note_digest{};
  // Called once the deletion is committed, before any staged copy is removed: the
  // meeting has left the library but its bytes are still on disk. A deletion that
  // finishes an interrupted one calls it again, so the caller's own step after the
  // deletion (a knowledge refresh) is not lost to a crash.
  std::function<void()> on_committed{};
  // Only finish or undo a deletion of the note that is pending; never start one.
  bool resume_only = false;
};

// The paths of the files removed, the note first, its backups last; empty when `resume_only` found
// nothing pending or undid what it found.
std::expected<std::vector<std::filesystem::path>, DeleteError> delete_meeting(const DeleteRequest& request);

// SHA-256 of the file's whole content as 64 lowercase hex digits. The file is bound
// afresh (a link or a second hard link is refused) and must still be under its name
// when the last byte was read.
std::expected<std::string, IoError> artifact_digest(const std::filesystem::path& path);

// `artifact_digest` must equal `expected` exactly, else "deletion artifact changed;
// retained for recovery" (InvalidData).
std::expected<void, IoError> verify_artifact_digest(const std::filesystem::path& path, std::string_view expected);

}  // namespace orvane::note::meeting_delete

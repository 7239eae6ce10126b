// What a meeting deletion answers when it cannot go on safely: a plain message, or a
// recovery report that says where every journaled file is now (still under its live
// name, parked under its staged name, or gone), whether the note is still there,
// where the journal is and why the deletion stopped. The desktop front-end shows the
// report; nothing acts on it automatically. Building a report only reads the journal
// and takes the status of files: it never changes the disk and never fails.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/note/meeting_delete/journal.hpp"
#include "orvane/note/meeting_mutation.hpp"

namespace orvane::note::meeting_delete {

inline constexpr std::string_view recovery_code = "meeting.delete_recovery_required";
// Past the commit point: the deletion must be completed, not undone.
inline constexpr std::string_view disposition_retired = "retired";
inline constexpr std::string_view disposition_recovery_required = "recovery_required";

struct RecoverableArtifact {
  std::filesystem::path path;         // the live path
  std::filesystem::path staged_path;  // where its staged copy is
  bool operator==(const RecoverableArtifact&) const = default;
};

// Lists keep journal order (selection order in an expected report).
struct DeleteRecovery {
  std::string code = std::string(recovery_code);
  std::string disposition = std::string(disposition_recovery_required);
  std::string path;  // the note path as the caller passed it, invalid UTF-8 as U+FFFD
  bool markdown_present = false;
  std::vector<std::filesystem::path> removed;    // under neither its live nor its staged name
  std::vector<std::filesystem::path> remaining;  // still under its live name
  std::vector<RecoverableArtifact> recoverable;  // its staged copy exists
  std::filesystem::path recovery_path;           // the deletion journal
  std::string detail;
  bool operator==(const DeleteRecovery&) const = default;
};

// The failure of `delete_meeting`.
struct DeleteError {
  struct Message { std::string text; };
  struct Recovery { DeleteRecovery report; };
  using Variant = std::variant<Message, Recovery>;

  DeleteError(Message message) : value(std::move(message)) {}
  DeleteError(Recovery recovery) : value(std::move(recovery)) {}
  // The message, or the report's detail.
  std::string text() const;
  const DeleteRecovery* report() const;

  Variant value;
};

// A journal report: where each artifact of `journal` is now, judged from the note's
// canonical path, key and journal path. `path` holds the canonical note path until the
// deletion puts its caller's path there. The detail is the error's text.
DeleteError recovery_report(const meeting_mutation::MutationLocation& location, const Journal& journal,
                            const IoError& error);
DeleteError recovery_report_with_detail(const meeting_mutation::MutationLocation& location, const Journal& journal,
                                        std::string detail);

// The answer for a deletion of `path` stopped by `cause` (an error's text, or a ready
// text from a caller that refused before deleting): the cause as a plain message when
// no journal exists for the note, a journal report when the journal on disk belongs to
// this note and request, otherwise the report of what this request would have covered,
// with "; deletion intent requires recovery before mutation" after the cause.
DeleteError recovery_error(const std::filesystem::path& path, bool with_audio, std::string_view cause);

// The form the desktop front-end receives: a message is a JSON string; a report an
// object with the keys "code", "disposition", "path", "markdownPresent", "removed",
// "remaining", "recoverable" ({"path", "stagedPath"}), "recoveryPath" and "detail".
// A path that is not UTF-8 cannot be written ("path contains invalid UTF-8 characters").
std::expected<json::Json, IoError> delete_error_json(const DeleteError& error);

}  // namespace orvane::note::meeting_delete

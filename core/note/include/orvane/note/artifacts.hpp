// New note files: the name a note gets from its title and date, the numbered names
// tried when that one is taken, the private staging file a note is written and proved
// in, and publishing it under a name that no existing file ever loses.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"

namespace orvane::note::markdown {

// Names tried per write: the base and "-2" to "-1000".
inline constexpr std::size_t collision_attempts = 1000;

// "<date>-<slug><author>.md"; "<date>-untitled<author>.md" when the title has no
// letters or digits.
std::string artifact_file_name(std::string_view title, const LocalDateTime& date,
                               std::optional<std::string_view> recorded_by);
// Attempt 0 is the base; attempt n drops trailing ".md"s and appends "-<n+1>.md".
std::string collision_file_name(std::string_view base, std::size_t attempt);
// Whether another note folder of the library that `folder` belongs to (the meetings
// folder, its "memos" and "dictations") holds an entry called `name`. A new or renamed
// note takes a name no other note has, so a file name names one note: a meeting and a
// memo titled alike on one day no longer share it.
bool name_taken_in_library(const std::filesystem::path& folder, std::string_view name);

struct WriteResult {
  std::filesystem::path path;
  std::string title;
  std::size_t words = 0;
  ContentType content_type = ContentType::Meeting;
  // The meeting id the note writes for itself, when it writes one: a caller that renders
  // the note again from its own record records it there (`record_meeting_id`).
  std::optional<std::string> meeting_id;
};

// What a meeting-style note is rendered from.
struct RenderInput {
  const Frontmatter& frontmatter;
  std::string_view transcript;
  std::optional<std::string_view> summary;
  std::optional<std::string_view> user_notes;
  std::optional<std::filesystem::path> retry_audio;
  bool suppress_retry = false;
};

// A note staged in ".orvane-artifact-<32 hex digits>.tmp" in the folder that receives
// it: a storage::policy_fs::StagedFile whose failures speak the note's errors. Unless it was
// published, dropping it removes the staging entry (when the name still names this
// file), so a failed write leaves no copy of a possibly restricted note behind. While
// it lives it holds the folder's staging lease; what a writer killed mid-write left
// there is removed by the first staging of a later process that finds no writer alive.
class StagedMarkdown {
 public:
  static std::expected<StagedMarkdown, MarkdownError> create(const std::filesystem::path& folder, mode_t mode);

  // The staging name bound afresh; ChangedOnDisk unless it still names the file held.
  std::expected<storage::policy_fs::BoundRecoveryFile, MarkdownError> bind() const;
  // Replaces the whole content, syncs, reads it back and proves the name again.
  std::expected<void, MarkdownError> write_bytes(std::string_view bytes);
  // `write_bytes` of a text whose front matter reads back as a Frontmatter.
  std::expected<void, MarkdownError> write(std::string_view text);
  // Publishes under `name` without replacing anything; AlreadyExists when taken. The
  // file layer's hook point "artifact.before_publish" comes first.
  std::expected<void, MarkdownError> publish_no_replace(std::string_view name);
  // Takes the place of `note`, which must still be under its name; the note it
  // displaces is removed when this is dropped.
  std::expected<void, MarkdownError> publish_exchange(const storage::policy_fs::BoundRecoveryFile& note);

  const std::string& name() const { return staged_.name(); }

 private:
  StagedMarkdown(storage::policy_fs::BoundRecoveryLeaseFile lease, storage::policy_fs::StagedFile staged)
      : lease_(std::move(lease)), staged_(std::move(staged)) {}
  // ChangedOnDisk unless the staged file still holds what was written.
  std::expected<void, MarkdownError> ready_to_publish() const;

  // Declared first, so it is released only after the staged file is gone.
  storage::policy_fs::BoundRecoveryLeaseFile lease_;
  storage::policy_fs::StagedFile staged_;
};

// Renders and publishes a new meeting, note, memo or dictation under the first free name.
std::expected<WriteResult, MarkdownError> write_meeting_artifact(const RenderInput& input, const config::Config& config);
// Publishes the front matter and a ready body (mode 0600); returns the note's path.
// Either writer gives the note a meeting id of its own when another note of the library
// holds the one its facts give (`id_for_new_note`), deciding by `library` when given (a
// caller writing several keeps it, and each note written joins it), else by a scan.
std::expected<std::filesystem::path, MarkdownError> write_new_artifact(const Frontmatter& fm, std::string_view body,
                                                                       const config::Config& config,
                                                                       LibraryIds* library = nullptr);

}  // namespace orvane::note::markdown

// The journal of a meeting deletion: `<key>.delete.json` in the `.pellum-mutations`
// directory beside the note. It names the note and every artifact the deletion will
// remove, so that an interrupted deletion can be finished or rolled back. Reading
// never changes the journal; comparing it with the meeting at hand is the deletion's.
// Also here: every name the deletion derives from the note (temporary journal, live
// and staged names of the artifacts, retired marker), so the deletion and the
// recovery reports cannot disagree about where a file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/note/meeting_mutation.hpp"

namespace orvane::note::meeting_delete {

// A journal larger than this is refused before it is parsed.
inline constexpr std::size_t journal_budget = 65536;
inline constexpr std::uint32_t journal_version = 1;

struct Artifact {
  std::string name;
  std::string digest;  // SHA-256 of the content, opaque here

  static const json::Record<Artifact>& json_record();
  bool operator==(const Artifact&) const = default;
};

struct Journal {
  std::uint32_t version = 0;
  std::filesystem::path path;
  bool with_audio = false;
  bool committed = false;
  std::vector<Artifact> artifacts;

  static const json::Record<Journal>& json_record();
  bool operator==(const Journal&) const = default;
};

// The journal's bytes: more than `journal_budget` fails with "deletion journal exceeds
// its bound" before any parsing.
json::Read<Journal> parse_journal(std::string_view bytes);
// One compact JSON object, no trailing newline. A path that is not UTF-8 would come
// back as another path, so it is refused ("path contains invalid UTF-8 characters").
std::expected<std::string, IoError> journal_text(const Journal& journal);

// Where the note's deletion journal lives: the name the meeting mutation lock checks
// (<note's folder>/.pellum-mutations/<key>.delete.json), so a pending deletion closes
// the note to writers.
std::expected<std::filesystem::path, IoError> journal_path(const std::filesystem::path& note);

// Binds the journal through the no-follow file layer, reads at most the bound, checks
// that the path still names the file that was read, and only then parses. Every failure,
// the JSON reader's included (kind InvalidData), comes back as an error.
std::expected<Journal, IoError> read_journal(const std::filesystem::path& journal);

// ---- Names derived from the note -------------------------------------------------

// "<key>.delete.<nonce>.new" beside the journal; `nonce` is 32 lowercase hex digits.
std::filesystem::path temporary_journal_path(const std::filesystem::path& journal, std::string_view nonce);
// "<key>.delete.retired" beside the journal: left by a finished deletion, never removed.
std::filesystem::path retired_marker_path(const std::filesystem::path& journal);
// ".pellum-delete-<key>-<index>.tmp": where artifact `index` waits between its move
// and its removal, in the note's own folder so the move is one rename.
std::string staged_artifact_name(std::string_view key, std::size_t index);
std::filesystem::path staged_artifact_path(const meeting_mutation::MutationLocation& location, std::size_t index);
// The name an artifact has while the meeting exists: the note's folder joined with it.
std::filesystem::path live_artifact_path(const meeting_mutation::MutationLocation& location,
                                         const Artifact& artifact);

// Every path a deletion of `note` (canonical) may cover: the note first, then with
// audio each audio artifact path in its fixed order, whether or not the file exists;
// no path twice (a note that is itself named like its recording is listed once).
std::vector<std::filesystem::path> artifact_candidates(const std::filesystem::path& note, bool with_audio);

// Whether a journal of a deletion of `note` may name `name`: a candidate's last
// component, or one of the note's re-summarize backups (which hold its text and go
// with it, audio or not). A backup is judged by its name, since a journal names it
// also while it waits under its staged name.
bool journaled_name_allowed(const std::filesystem::path& note, bool with_audio, std::string_view name);

// The journal a fresh deletion would start from: version 1, not committed, one artifact
// per candidate named by its last component (invalid UTF-8 shown as U+FFFD), then one
// per re-summarize backup of the note now on disk, newest first; no digests.
Journal expected_journal(const std::filesystem::path& note, bool with_audio);

}  // namespace orvane::note::meeting_delete

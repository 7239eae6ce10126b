// The user's confirmations of who a speaker label is, kept outside the note so they
// outlive re-processing, and how they are laid over a note's speaker map. The store
// that keeps them belongs to the people graph; this is the record and the overlay.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/health_records.hpp"
#include "orvane/speakers/speaker_confirmation_error.hpp"

namespace orvane::speakers::overlays {

struct SpeakerConfirmation {
  std::string meeting_path;
  std::string speaker_label;
  std::string name;
  std::string created_at;
  std::optional<std::string> reversible_to;
  std::optional<std::string> note;
  std::optional<std::string> source_sha256;
  std::string source = "manual";
  note::markdown::AttributionConfidence confidence = note::markdown::AttributionConfidence::High;
  // `speaker_lines_digest` of the label when the confirmation was made; none when the
  // note had no line of it or the store keeps none (made by an older version).
  std::optional<std::string> lines_sha256{};
  // `note_identity_digest` of the note when the confirmation was made; none when it had
  // no date or the store keeps none (made by an older version).
  std::optional<std::string> note_identity{};
  // Set by the store's reader when the note this was made on still stands beside the
  // note being read, under the name it was made on, holding the same lines: the note read
  // is its copy, the name stays with that note, and readers set it aside here and say
  // so. That note's file name.
  std::optional<std::string> held_beside{};
  bool operator==(const SpeakerConfirmation&) const = default;
};

// The SHA-256 (lowercase hex) of the transcript lines of `label` in a note's text, each
// "[<label> <time>] …" line with its newline, in order; none when the note has no such
// line. A confirmation stands on these lines.
std::optional<std::string> speaker_lines_digest(std::string_view note_text, std::string_view label);

// The SHA-256 (lowercase hex) of what makes a note the meeting it is, whatever its file
// is called (`note::markdown::note_identity_facts`); none without a date. A rename, a
// move of the folder, a new title or an edit of its lines keeps it.
std::optional<std::string> note_identity_digest(std::string_view note_text);
// The digest an earlier version kept, of the date, capture time and type alone: two
// notes of one date shared it, so it only confirms a match the content makes.
std::optional<std::string> legacy_note_identity_digest(std::string_view note_text);

// Whether a confirmation made for a note under another name is this note's, moved or
// renamed since: it stands on these bytes (`confirmation_stands`) and was made on this
// note's identity (or its earlier digest), when it kept one. Whether its old name is gone is the caller's test.
bool confirmation_moved_here(const SpeakerConfirmation& confirmation, std::string_view note_text,
                             std::string_view revision);

// Whether a confirmation still names its speaker in these note bytes (`revision` their
// SHA-256 in lowercase hex): made on exactly these bytes, or on another version whose
// lines of the label read the same. An edit anywhere else, or a re-summarization, keeps
// it; an edit of the speaker's own lines sets it aside.
bool confirmation_stands(const SpeakerConfirmation& confirmation, std::string_view note_text, std::string_view revision);

// A note's confirmations against these bytes, in stored order: those that stand
// (`confirmation_stands`), and those set aside because the lines they named changed or
// because they belong to the note beside this one (`held_beside`).
struct SourceConfirmations {
  std::vector<SpeakerConfirmation> kept;
  std::vector<SpeakerConfirmation> set_aside;
};

// The one rule every reader of confirmations follows: `all` (one note's, in stored
// order) sorted by `confirmation_stands` on these bytes of SHA-256 `revision`; one held
// beside is set aside whatever it stands on.
SourceConfirmations sort_on_source(std::vector<SpeakerConfirmation> all, std::string_view note_text,
                                   std::string_view revision);

// What every reader says of a confirmation set aside: which label and name, and why
// (its lines changed, it stood on another version's exact bytes alone, or it is the
// note's beside this one).
std::string set_aside_reason(const SpeakerConfirmation& confirmation);
// The reason, then the `pellum confirm` command that makes it again for `meeting`.
std::string set_aside_notice(const std::filesystem::path& meeting, const SpeakerConfirmation& confirmation);

// Each confirmation, in order, names the first entry of its label (byte for byte) with
// confidence high and source "manual", keeping the entry's place; a label the map lacks
// is appended.
void apply_speaker_confirmations(std::vector<note::markdown::SpeakerAttribution>& speaker_map,
                                 std::span<const SpeakerConfirmation> confirmations);

// The user's speaker confirmations of one note: (store path, note path, note bytes) →
// the confirmations made for it under this path, and those made for it under another
// name (renamed, moved, copied, restored), or why they could not be read. The
// people graph's store reader plugs in here.
using ConfirmationLoader = std::function<std::expected<std::vector<SpeakerConfirmation>, ConfirmationError>(
    const std::filesystem::path& store, const std::filesystem::path& meeting, std::string_view note_bytes)>;

// The store's reader lives above this library: the program registers it as it starts
// (an empty loader removes it). Until then every load through the registry answers
// StoreUnavailable. Safe to call from any thread.
void register_confirmation_loader(ConfirmationLoader load);
// Loads through the registered reader.
std::expected<std::vector<SpeakerConfirmation>, ConfirmationError> registered_confirmations(
    const std::filesystem::path& store, const std::filesystem::path& meeting, std::string_view note_bytes);

// A note's confirmations from the store, sorted by `sort_on_source`.
std::expected<SourceConfirmations, ConfirmationError> confirmations_on_source_at(const std::filesystem::path& store,
                                                                                 const std::filesystem::path& meeting,
                                                                                 std::string_view note_bytes,
                                                                                 const ConfirmationLoader& load);

// Only the confirmations that stand on these note bytes: a name confirmed for lines
// that changed is never laid over this version. A failed load is returned unchanged;
// callers treat it as no confirmations.
std::expected<std::vector<SpeakerConfirmation>, ConfirmationError> load_speaker_confirmations_for_source_at(
    const std::filesystem::path& store, const std::filesystem::path& meeting, std::string_view note_bytes,
    const ConfirmationLoader& load);

}  // namespace orvane::speakers::overlays

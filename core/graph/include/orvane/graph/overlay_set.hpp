// Reading the correction store whole: opened read-only, checked against fixed budgets,
// every speaker row validated, and held in memory as a snapshot grouped by meeting
// with a revision digest that changes whenever any confirmation does. A missing store
// is the empty set; reading never creates anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/graph/overlays.hpp"
#include "orvane/speakers/speaker_confirmation_error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::graph::overlays {

// Sized for one person's library (50,000 notes, four confirmed labels each), with room:
// a store past them fails with its sentence rather than being read in part.
struct MaterializationBudget {
  std::chrono::milliseconds time{5000};
  std::uint64_t store_bytes = std::uint64_t{256} << 20;
  std::uint64_t rows = 262'144;
  std::uint64_t column_bytes = std::uint64_t{128} << 20;
  std::uint64_t value_bytes = 65'536;
};
inline constexpr MaterializationBudget materialization_budget{};
// SQLite calls the deadline check this often inside every statement.
inline constexpr int progress_instructions = 1000;

struct SpeakerConfirmationSet {
  std::string revision;  // 64 lowercase hex digits
  // Keyed by the meeting path the writer recorded; each list in store order.
  std::map<std::string, std::vector<SpeakerConfirmation>, std::less<>> by_meeting;
  // Every confirmation by what the note it was made on held, so a note read under
  // another name (renamed, moved, copied with its folder, restored into another home)
  // finds its own: by that note's identity, and, for one made before an identity was
  // kept, by its label's lines or, without those, the note's bytes.
  struct ContentRef {
    std::string path;  // a key of by_meeting
    std::size_t index = 0;
  };
  std::map<std::string, std::vector<ContentRef>, std::less<>> by_identity;
  std::map<std::string, std::vector<ContentRef>, std::less<>> by_content;
  std::set<std::string, std::less<>> content_labels;
  bool on_bytes_alone = false;

  // The list recorded for the meeting's canonical path, looked up exactly.
  const std::vector<SpeakerConfirmation>& confirmations_for_meeting(const std::filesystem::path& meeting_path) const;
  // A note's confirmations: those recorded for its path, then, for each label it has none
  // for, the newest made under another name on a note that held what this one holds
  // (these bytes, `note_text`, of SHA-256 `revision` when the caller has it, or these
  // lines of the label, and the same identity): a confirmation belongs to the note, so a
  // move, a copy or a restore keeps it. Two more kinds come back for readers to set
  // aside and say: one whose note still stands beside this one under the name it was
  // made on (this is a copy of it; `held_beside`), and, for a label neither gives, one
  // made on this note's identity whose lines changed since, when its old name is gone
  // or was this note's file name (so another note of the same day is never taken for it).
  std::vector<SpeakerConfirmation> confirmations_of_note(const std::filesystem::path& meeting_path,
                                                         std::string_view note_text,
                                                         std::optional<std::string_view> revision = std::nullopt) const;
  // Copies of those, sorted by the one rule on this content (`note_text`, of this
  // SHA-256): the ones that stand on it, and the ones an edit of their lines set aside.
  speakers::overlays::SourceConfirmations confirmations_on_source(const std::filesystem::path& meeting_path,
                                                                  const storage::policy_fs::Sha256& content_digest,
                                                                  std::string_view note_text) const;
};

// No meetings, and the revision of a store without speaker rows.
SpeakerConfirmationSet empty_confirmation_set();

// The whole store before `deadline` (never later than 5 seconds from now).
OverlayResult<SpeakerConfirmationSet> materialize_corrections(const std::filesystem::path& store_path,
                                                             std::chrono::steady_clock::time_point deadline);
// The same within other limits, so a store at the fixed ones can be read on a machine
// too busy to read it in their time.
OverlayResult<SpeakerConfirmationSet> materialize_corrections(const std::filesystem::path& store_path,
                                                             std::chrono::steady_clock::time_point deadline,
                                                             const MaterializationBudget& budget);

// One note's confirmations (`confirmations_of_note` on these bytes), within 5 seconds;
// callers lay them over the meeting's speaker map with apply_speaker_confirmations.
OverlayResult<std::vector<SpeakerConfirmation>> load_speaker_confirmations_for_meeting_at(
    const std::filesystem::path& store_path, const std::filesystem::path& meeting_path, std::string_view note_bytes);

// The reader handed to the layers below the store (speakers, agents), which cannot
// include it: the same load, its failure passed on as its sentence.
std::expected<std::vector<SpeakerConfirmation>, speakers::overlays::ConfirmationError> stored_confirmations(
    const std::filesystem::path& store_path, const std::filesystem::path& meeting_path, std::string_view note_bytes);

}  // namespace orvane::graph::overlays

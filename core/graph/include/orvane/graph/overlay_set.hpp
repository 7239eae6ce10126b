// Reading the correction store whole: opened read-only, checked against fixed budgets,
// every speaker row validated, and held in memory as a snapshot grouped by meeting
// with a revision digest that changes whenever any confirmation does. A missing store
// is the empty set; reading never creates anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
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

  // The list recorded for the meeting's canonical path, looked up exactly: a meeting
  // moved since finds none.
  const std::vector<SpeakerConfirmation>& confirmations_for_meeting(const std::filesystem::path& meeting_path) const;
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

// One meeting's confirmations, within 5 seconds; callers lay them over the meeting's
// speaker map with apply_speaker_confirmations.
OverlayResult<std::vector<SpeakerConfirmation>> load_speaker_confirmations_for_meeting_at(
    const std::filesystem::path& store_path, const std::filesystem::path& meeting_path);

// The reader handed to the layers below the store (speakers, agents), which cannot
// include it: the same load, its failure passed on as its sentence.
std::expected<std::vector<SpeakerConfirmation>, speakers::overlays::ConfirmationError> stored_confirmations(
    const std::filesystem::path& store_path, const std::filesystem::path& meeting_path);

}  // namespace orvane::graph::overlays

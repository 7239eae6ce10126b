// The process-wide slot a dictation's field re-read leaves its dictionary suggestion
// in: a generation counter that each new dictation or re-read raises (so a re-read
// still sleeping for an older dictation stores nothing) and the one pending candidate
// the settings page takes out.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "orvane/dictation/cursor_shaping.hpp"

namespace orvane::desktop_dictation::text_insertion {

using dictation::dictation_experience::CorrectionCandidate;

class CorrectionSlot {
 public:
  // Raises the generation, drops the pending candidate and answers the new generation.
  std::uint64_t begin_generation();
  bool generation_is_current(std::uint64_t generation) const;
  // Kept only while `generation` is still the current one; a stale re-read's is dropped.
  bool store(std::uint64_t generation, CorrectionCandidate candidate);
  // The pending candidate, taken out: a second take answers none.
  std::optional<CorrectionCandidate> take();

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::optional<CorrectionCandidate> pending_;
};

// The one slot of the process.
CorrectionSlot& correction_slot();

// The process slot's operations under their names.
std::uint64_t begin_correction_generation();
bool correction_generation_is_current(std::uint64_t generation);
bool store_correction_candidate(std::uint64_t generation, CorrectionCandidate candidate);
std::optional<CorrectionCandidate> take_correction_candidate();

}  // namespace orvane::desktop_dictation::text_insertion

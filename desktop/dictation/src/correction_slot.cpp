// The correction candidate slot.
#include "orvane/desktop_dictation/correction_slot.hpp"

#include <utility>

namespace orvane::desktop_dictation::text_insertion {

std::uint64_t CorrectionSlot::begin_generation() {
  const std::lock_guard lock(mutex_);
  pending_.reset();
  return ++generation_;
}

bool CorrectionSlot::generation_is_current(std::uint64_t generation) const {
  const std::lock_guard lock(mutex_);
  return generation_ == generation;
}

bool CorrectionSlot::store(std::uint64_t generation, CorrectionCandidate candidate) {
  const std::lock_guard lock(mutex_);
  if (generation_ != generation) return false;
  pending_ = std::move(candidate);
  return true;
}

std::optional<CorrectionCandidate> CorrectionSlot::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(pending_, std::nullopt);
}

CorrectionSlot& correction_slot() {
  static CorrectionSlot slot;
  return slot;
}

std::uint64_t begin_correction_generation() { return correction_slot().begin_generation(); }
bool correction_generation_is_current(std::uint64_t generation) {
  return correction_slot().generation_is_current(generation);
}
bool store_correction_candidate(std::uint64_t generation, CorrectionCandidate candidate) {
  return correction_slot().store(generation, std::move(candidate));
}
std::optional<CorrectionCandidate> take_correction_candidate() { return correction_slot().take(); }

}  // namespace orvane::desktop_dictation::text_insertion

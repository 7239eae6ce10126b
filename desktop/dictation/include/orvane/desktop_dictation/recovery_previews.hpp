// The re-transcriptions of saved dictation audio that wait for the user to accept
// them: at most four, each for at most 600 seconds of the monotonic clock, under
// identifiers "recovery-preview-{n}" from one counter of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "orvane/desktop_dictation/history_error.hpp"
#include "orvane/dictation/memory.hpp"

namespace orvane::desktop_dictation::commands {

using PreviewClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds recovery_preview_lifetime{600};
inline constexpr std::size_t recovery_preview_limit = 4;
inline constexpr std::string_view recovery_preview_expired = "This preview expired. Retranscribe the saved audio again.";

// The record a preview was made from and the re-transcribed one.
struct RecoveryPreview {
  dictation::dictation_memory::DictationMemoryRecord made_from;
  dictation::dictation_memory::DictationMemoryRecord candidate;
};

class RecoveryPreviewCache {
 public:
  // Drops the expired entries and, with four left, the oldest; answers the new id.
  std::string store(RecoveryPreview preview, PreviewClock::time_point now = PreviewClock::now());
  // A copy of the pair, which stays stored; the expired text for an unknown or
  // expired id.
  std::expected<RecoveryPreview, HistoryError> read(std::string_view id, PreviewClock::time_point now = PreviewClock::now());
  void discard(std::string_view id);

 private:
  struct Entry {
    PreviewClock::time_point created;
    std::uint64_t sequence = 0;  // orders two made at the same instant
    RecoveryPreview preview;
  };
  void drop_expired(PreviewClock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t counter_ = 0;
};

// The one cache of the process.
RecoveryPreviewCache& recovery_previews();

}  // namespace orvane::desktop_dictation::commands

// The recovery preview cache.
#include "orvane/desktop_dictation/recovery_previews.hpp"

#include <algorithm>
#include <fmt/format.h>

#include <utility>

namespace orvane::desktop_dictation::commands {

void RecoveryPreviewCache::drop_expired(PreviewClock::time_point now) {
  std::erase_if(entries_, [now](const auto& entry) { return now - entry.second.created >= recovery_preview_lifetime; });
}

std::string RecoveryPreviewCache::store(RecoveryPreview preview, PreviewClock::time_point now) {
  const std::lock_guard lock(mutex_);
  drop_expired(now);
  if (entries_.size() >= recovery_preview_limit) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return std::pair(a.second.created, a.second.sequence) < std::pair(b.second.created, b.second.sequence);
    });
    entries_.erase(oldest);
  }
  const std::uint64_t sequence = counter_++;
  std::string id = fmt::format("recovery-preview-{}", sequence);
  entries_.emplace(id, Entry{now, sequence, std::move(preview)});
  return id;
}

std::expected<RecoveryPreview, HistoryError> RecoveryPreviewCache::read(std::string_view id,
                                                                       PreviewClock::time_point now) {
  const std::lock_guard lock(mutex_);
  drop_expired(now);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return std::unexpected(HistoryError::Message{std::string(recovery_preview_expired)});
  return found->second.preview;
}

void RecoveryPreviewCache::discard(std::string_view id) {
  const std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(id); found != entries_.end()) entries_.erase(found);
}

RecoveryPreviewCache& recovery_previews() {
  static RecoveryPreviewCache cache;
  return cache;
}

}  // namespace orvane::desktop_dictation::commands

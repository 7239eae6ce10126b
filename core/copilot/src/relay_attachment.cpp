// The live sidecar's bounded queue of partials towards the capture relay.
#include "orvane/copilot/relay_attachment.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace orvane::copilot {

struct RelayAttachment::Queue {
  std::mutex mutex;
  std::deque<LivePartial> items;
  std::size_t capacity = 1;
};

RelayAttachment::RelayAttachment(std::uint64_t session, std::size_t capacity, std::string label)
    : session_(session), label_(std::move(label)), queue_(std::make_shared<Queue>()) {
  queue_->capacity = std::max<std::size_t>(capacity, 1);
}

std::size_t RelayAttachment::capacity() const { return queue_->capacity; }

bool RelayAttachment::try_publish(LivePartial partial) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->items.size() >= queue_->capacity) return false;
  queue_->items.push_back(std::move(partial));
  return true;
}

std::optional<LivePartial> RelayAttachment::try_recv() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->items.empty()) return std::nullopt;
  auto item = std::move(queue_->items.front());
  queue_->items.pop_front();
  return item;
}

}  // namespace orvane::copilot

// The live sidecar's bounded queue of partials towards the capture relay.
#include "orvane/copilot/relay_attachment.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>

namespace orvane::copilot {

struct RelayAttachment::Queue {
  Queue() : ready(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Queue() {
    if (ready >= 0) ::close(ready);
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  std::mutex mutex;
  std::deque<RelayPartial> items;
  std::size_t capacity = 1;
  const int ready;
};

RelayAttachment::RelayAttachment(std::uint64_t session, std::size_t capacity, std::string label)
    : session_(session), label_(std::move(label)), queue_(std::make_shared<Queue>()) {
  queue_->capacity = std::max<std::size_t>(capacity, 1);
}

std::size_t RelayAttachment::capacity() const { return queue_->capacity; }

bool RelayAttachment::try_publish(RelayPartial partial) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->items.size() >= queue_->capacity) return false;
  queue_->items.push_back(std::move(partial));
  if (queue_->ready >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(queue_->ready, &one, sizeof one);  // only a wake-up: a full counter is still readable
  }
  return true;
}

std::optional<RelayPartial> RelayAttachment::try_recv() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->items.empty()) return std::nullopt;
  auto item = std::move(queue_->items.front());
  queue_->items.pop_front();
  return item;
}

int RelayAttachment::ready_fd() const { return queue_->ready; }

void RelayAttachment::clear_ready() {
  if (queue_->ready < 0) return;
  std::uint64_t count = 0;
  (void)!::read(queue_->ready, &count, sizeof count);
}

}  // namespace orvane::copilot

#include "orvane/live_transcriber/relay_bridge.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <variant>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

namespace orvane::live_transcriber {

namespace partials = live::live_partials;

namespace {

// The channel never wakes a reader, so the bridge looks again this often when it is
// empty: far below what a person notices of a draft, and nothing for the processor.
constexpr auto idle_poll = std::chrono::milliseconds(10);

}  // namespace

struct RelayBridge::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::atomic<std::uint64_t> forwarded{0};
  std::atomic<std::uint64_t> dropped{0};
};

copilot::RelayPartial relay_partial(const partials::LivePartial& partial) {
  return {.source = partial.source,
          .text = partial.text,
          .session_epoch = partial.session_epoch,
          .utterance_seq = partial.utterance_sequence,
          .revision = partial.revision,
          .offset_ms = partial.offset_ms};
}

namespace {

void forward(RelayBridge::State& state, partials::LivePartialSubscriber& subscriber,
             copilot::RelayAttachment& attachment) {
  for (;;) {
    {
      std::unique_lock lock(state.mutex);
      if (state.stopping) return;
    }
    auto event = subscriber.try_recv();
    if (auto* partial = std::get_if<partials::LivePartial>(&event)) {
      if (attachment.try_publish(relay_partial(*partial))) state.forwarded.fetch_add(1, std::memory_order_relaxed);
      else state.dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // The attachment's record has no way to say an utterance closed; the relay learns
    // it from the final line instead, so a close is passed over here.
    if (std::holds_alternative<partials::Superseded>(event)) continue;
    std::unique_lock lock(state.mutex);
    state.wake.wait_for(lock, idle_poll, [&] { return state.stopping; });
  }
}

}  // namespace

std::expected<std::unique_ptr<RelayBridge>, IoError> RelayBridge::start(partials::LivePartialSubscriber subscriber,
                                                                        copilot::RelayAttachment attachment) {
  std::unique_ptr<RelayBridge> bridge(new RelayBridge());
  bridge->state_ = std::make_shared<State>();
  try {
    bridge->thread_ = std::thread([state = bridge->state_, subscriber = std::move(subscriber),
                                   attachment = std::move(attachment)]() mutable {
      ::pthread_setname_np(::pthread_self(), "relay-bridge");
      try {
        forward(*state, subscriber, attachment);
      } catch (const std::exception& e) {
        spdlog::warn("live partials bridge stopped: {}", e.what());
      } catch (...) {
        spdlog::warn("live partials bridge stopped: unknown error");
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(IoError::from_error_code(e.code()));
  }
  return bridge;
}

RelayBridge::~RelayBridge() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

RelayBridge::Counts RelayBridge::counts() const {
  return {state_->forwarded.load(std::memory_order_relaxed), state_->dropped.load(std::memory_order_relaxed)};
}

}  // namespace orvane::live_transcriber

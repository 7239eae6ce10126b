#include "orvane/live/partials.hpp"

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace orvane::live::live_partials {

namespace {

std::uint64_t saturating_next(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

struct IdentitySnapshot {
  std::uint64_t utterance_sequence = 0;
  std::uint64_t revision = 0;
  std::uint64_t through_utterance_sequence = 0;
  std::uint64_t last_revision = 0;
  SupersedeReason reason = SupersedeReason::discarded;

  bool is_open() const { return revision != 0 && utterance_sequence > through_utterance_sequence; }
};

}  // namespace

// Single-producer, single-consumer ring. The indices count up forever; a slot belongs to
// the producer until the tail's release store hands it over, and back to the producer
// once the head's release store says the consumer has moved the partial out.
class PartialRing {
 public:
  explicit PartialRing(std::size_t capacity) : slots_(capacity) {}

  bool try_push(LivePartial&& partial) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == slots_.size()) return false;
    slots_[tail % slots_.size()] = std::move(partial);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  std::optional<LivePartial> try_pop() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<LivePartial> out(std::move(slots_[head % slots_.size()]));
    head_.store(head + 1, std::memory_order_release);
    return out;
  }

 private:
  std::vector<LivePartial> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

// A sequence lock whose fields are atomics themselves, so a reader overlapping the
// writer reads stale or mixed values (and retries) but never races.
class IdentityBlock {
 public:
  void write(const IdentitySnapshot& s) {
    version_.fetch_add(1, std::memory_order_seq_cst);
    utterance_sequence_.store(s.utterance_sequence, std::memory_order_release);
    revision_.store(s.revision, std::memory_order_release);
    through_utterance_sequence_.store(s.through_utterance_sequence, std::memory_order_release);
    last_revision_.store(s.last_revision, std::memory_order_release);
    reason_.store(s.reason, std::memory_order_release);
    version_.fetch_add(1, std::memory_order_seq_cst);
  }

  // The field loads are acquires: one that sees a store of a write in progress also sees
  // that write's first increment, so the second version load cannot match the first.
  IdentitySnapshot read() const {
    for (unsigned spins = 0;; ++spins) {
      const std::uint64_t before = version_.load(std::memory_order_acquire);
      if ((before & 1) == 0) {
        IdentitySnapshot s;
        s.utterance_sequence = utterance_sequence_.load(std::memory_order_acquire);
        s.revision = revision_.load(std::memory_order_acquire);
        s.through_utterance_sequence = through_utterance_sequence_.load(std::memory_order_acquire);
        s.last_revision = last_revision_.load(std::memory_order_acquire);
        s.reason = reason_.load(std::memory_order_acquire);
        if (version_.load(std::memory_order_acquire) == before) return s;
      }
      // A writer preempted inside its two increments must get the processor back.
      if (spins % 64 == 63)
        std::this_thread::yield();
      else
        cpu_relax();
    }
  }

 private:
  std::atomic<std::uint64_t> version_{0};
  std::atomic<std::uint64_t> utterance_sequence_{0};
  std::atomic<std::uint64_t> revision_{0};
  std::atomic<std::uint64_t> through_utterance_sequence_{0};
  std::atomic<std::uint64_t> last_revision_{0};
  std::atomic<SupersedeReason> reason_{SupersedeReason::discarded};
};

struct SharedState {
  SharedState(std::uint64_t epoch, std::size_t capacity) : session_epoch(epoch), queue(capacity) {}

  const std::uint64_t session_epoch;
  PartialRing queue;
  IdentityBlock identity;
};

std::string_view reason_name(SupersedeReason reason) {
  switch (reason) {
    case SupersedeReason::finalized: return "finalized";
    case SupersedeReason::finalizing: return "finalizing";
    case SupersedeReason::discarded: return "discarded";
  }
  return "discarded";
}

std::pair<LivePartialPublisher, LivePartialSubscriber> channel(std::uint64_t session_epoch,
                                                               std::size_t capacity,
                                                               std::string source) {
  auto state = std::make_shared<SharedState>(session_epoch, capacity == 0 ? 1 : capacity);
  return {LivePartialPublisher(state, std::move(source)), LivePartialSubscriber(state)};
}

LivePartialPublisher::LivePartialPublisher(std::shared_ptr<SharedState> state, std::string source)
    : state_(std::move(state)), source_(std::move(source)) {}
LivePartialPublisher::LivePartialPublisher(LivePartialPublisher&&) noexcept = default;
LivePartialPublisher& LivePartialPublisher::operator=(LivePartialPublisher&&) noexcept = default;
LivePartialPublisher::~LivePartialPublisher() = default;

bool LivePartialPublisher::try_publish_for_snapshot(std::string text, std::uint64_t offset_ms,
                                                    Instant snapshot_at) {
  const Instant started_at = utterance_start_.value_or(std::chrono::steady_clock::now());
  revision_ = saturating_next(revision_);
  state_->identity.write({utterance_sequence_, revision_, through_utterance_sequence_,
                          last_revision_, reason_});
  LivePartial partial{
      .source = source_,
      .text = std::move(text),
      .speaker = std::nullopt,
      .started_at = started_at,
      .snapshot_at = snapshot_at,
      .published_at = std::chrono::steady_clock::now(),
      .session_epoch = state_->session_epoch,
      .utterance_sequence = utterance_sequence_,
      .revision = revision_,
      .offset_ms = offset_ms,
      .is_final = false,
  };
  // When full, the identity has already moved past everything queued, so the consumer
  // drops those as stale and takes the next publish.
  return !state_->queue.try_push(std::move(partial));
}

void LivePartialPublisher::mark_speech_started(Instant at) {
  if (!utterance_start_) utterance_start_ = at;
}

void LivePartialPublisher::supersede_current(SupersedeReason reason) {
  if (!utterance_start_ && revision_ == 0) return;
  through_utterance_sequence_ = utterance_sequence_;
  last_revision_ = revision_;
  reason_ = reason;
  // The block keeps the closed utterance's own sequence and revision until the next
  // publish; with the sequence now closed, nothing reads as open.
  IdentitySnapshot s{utterance_sequence_, revision_, through_utterance_sequence_, last_revision_,
                     reason_};
  state_->identity.write(s);
  utterance_sequence_ = saturating_next(utterance_sequence_);
  revision_ = 0;
  utterance_start_.reset();
}

LivePartialSubscriber::LivePartialSubscriber(std::shared_ptr<SharedState> state)
    : state_(std::move(state)) {}
LivePartialSubscriber::LivePartialSubscriber(LivePartialSubscriber&&) noexcept = default;
LivePartialSubscriber& LivePartialSubscriber::operator=(LivePartialSubscriber&&) noexcept = default;
LivePartialSubscriber::~LivePartialSubscriber() = default;

LivePartialEvent LivePartialSubscriber::try_recv() {
  const IdentitySnapshot now = state_->identity.read();
  if (now.through_utterance_sequence > reported_through_) {
    reported_through_ = now.through_utterance_sequence;
    return Superseded{state_->session_epoch, now.through_utterance_sequence, now.last_revision,
                      now.reason};
  }
  while (auto partial = state_->queue.try_pop()) {
    const IdentitySnapshot s = state_->identity.read();
    if (partial->session_epoch == state_->session_epoch && s.is_open() &&
        partial->utterance_sequence == s.utterance_sequence && partial->revision == s.revision)
      return std::move(*partial);
  }
  return Empty{};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> LivePartialSubscriber::latest_identity()
    const {
  const IdentitySnapshot s = state_->identity.read();
  if (!s.is_open()) return std::nullopt;
  return std::pair{s.utterance_sequence, s.revision};
}

bool LivePartialSubscriber::is_identity_current(std::uint64_t session_epoch,
                                                std::uint64_t utterance_sequence,
                                                std::uint64_t revision) const {
  if (session_epoch != state_->session_epoch) return false;
  const IdentitySnapshot s = state_->identity.read();
  return s.is_open() && utterance_sequence == s.utterance_sequence && revision == s.revision;
}

}  // namespace orvane::live::live_partials

// The still-changing text of the utterance being spoken, carried from the thread that
// decodes it to the thread that relays it, with neither side ever waiting. One producer,
// one consumer; only the newest revision of the newest open utterance counts, and the
// consumer hears once, as the latest one, when utterances close.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvane::live::live_partials {

using Instant = std::chrono::steady_clock::time_point;

enum class SupersedeReason : std::uint8_t { finalized, finalizing, discarded };

// The word the capture relay shows: "finalized", "finalizing" or "discarded".
std::string_view reason_name(SupersedeReason reason);

struct PartialIdentity {
  std::uint64_t session_epoch = 0;
  std::uint64_t utterance_sequence = 0;
  std::uint64_t revision = 0;
  bool operator==(const PartialIdentity&) const = default;
};

struct LivePartial {
  std::string source;
  std::string text;
  std::optional<std::string> speaker;  // never set on a partial
  Instant started_at;
  Instant snapshot_at;
  Instant published_at;
  std::uint64_t session_epoch = 0;
  std::uint64_t utterance_sequence = 0;
  std::uint64_t revision = 0;  // 1 for an utterance's first partial
  std::uint64_t offset_ms = 0;
  bool is_final = false;  // never set on a partial

  PartialIdentity identity() const { return {session_epoch, utterance_sequence, revision}; }
};

struct Superseded {
  std::uint64_t session_epoch = 0;
  std::uint64_t through_utterance_sequence = 0;
  std::uint64_t last_revision = 0;
  SupersedeReason reason = SupersedeReason::discarded;
  bool operator==(const Superseded&) const = default;
};

struct Empty {
  bool operator==(const Empty&) const = default;
};

using LivePartialEvent = std::variant<Empty, LivePartial, Superseded>;

struct SharedState;
class LivePartialSubscriber;

// Owned by the producing thread. A moved-from publisher may only be destroyed or assigned.
class LivePartialPublisher {
 public:
  LivePartialPublisher(LivePartialPublisher&&) noexcept;
  LivePartialPublisher& operator=(LivePartialPublisher&&) noexcept;
  ~LivePartialPublisher();

  // Publishes the next revision of the open utterance, opening it if need be. Returns
  // true when the queue was full and the partial was dropped; never blocks.
  bool try_publish_for_snapshot(std::string text, std::uint64_t offset_ms, Instant snapshot_at);

  // Sets the utterance's start unless one is already set.
  void mark_speech_started(Instant at);

  // Closes the open utterance, if any, and moves on to the next one.
  void supersede_current(SupersedeReason reason);

  // The utterance the next partial belongs to; a draft cut now carries it, so a result
  // that comes back after the utterance closed can be told apart.
  std::uint64_t utterance_sequence() const { return utterance_sequence_; }

 private:
  friend std::pair<LivePartialPublisher, LivePartialSubscriber> channel(std::uint64_t, std::size_t,
                                                                        std::string);
  LivePartialPublisher(std::shared_ptr<SharedState> state, std::string source);

  std::shared_ptr<SharedState> state_;
  std::string source_;
  std::optional<Instant> utterance_start_;
  std::uint64_t utterance_sequence_ = 1;
  std::uint64_t revision_ = 0;
  // The identity block as last written; only this thread writes it.
  std::uint64_t through_utterance_sequence_ = 0;
  std::uint64_t last_revision_ = 0;
  SupersedeReason reason_ = SupersedeReason::discarded;
};

// Owned by the consuming thread. A moved-from subscriber may only be destroyed or assigned.
class LivePartialSubscriber {
 public:
  LivePartialSubscriber(LivePartialSubscriber&&) noexcept;
  LivePartialSubscriber& operator=(LivePartialSubscriber&&) noexcept;
  ~LivePartialSubscriber();

  // A close not yet reported, else the first queued partial that is still the newest of
  // the open utterance (older ones are dropped), else Empty. Never blocks.
  LivePartialEvent try_recv();

  // (utterance_sequence, revision) of the open utterance's newest partial, or nothing
  // when its newest sequence is closed or nothing has been published for it.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> latest_identity() const;

  bool is_identity_current(std::uint64_t session_epoch, std::uint64_t utterance_sequence,
                           std::uint64_t revision) const;

 private:
  friend std::pair<LivePartialPublisher, LivePartialSubscriber> channel(std::uint64_t, std::size_t,
                                                                        std::string);
  explicit LivePartialSubscriber(std::shared_ptr<SharedState> state);

  std::shared_ptr<SharedState> state_;
  std::uint64_t reported_through_ = 0;
};

// A new channel; a capacity of 0 is raised to 1. The system's creators use capacity 8
// and the session's start in Unix milliseconds as the epoch.
std::pair<LivePartialPublisher, LivePartialSubscriber> channel(std::uint64_t session_epoch,
                                                               std::size_t capacity,
                                                               std::string source);

}  // namespace orvane::live::live_partials

// The attachment between a capture's live sidecar and its capture relay: a small
// bounded queue of live partials that the sidecar publishes and the relay reads, with
// the capture's session number and a label. Copies share the one queue. The sidecar
// never waits on it: a full queue refuses the newest partial.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::copilot {

// What the relay carries of a live partial, the live transcriber's word on the sentence
// still being spoken: the fields its frames send, copied from live's own record.
struct RelayPartial {
  std::string source;
  std::string text;
  std::uint64_t session_epoch = 0;
  std::uint64_t utterance_seq = 0;
  std::uint64_t revision = 0;
  std::uint64_t offset_ms = 0;
  bool operator==(const RelayPartial&) const = default;
};

class RelayAttachment {
 public:
  // `capacity` 0 is taken as 1.
  RelayAttachment(std::uint64_t session, std::size_t capacity, std::string label);

  std::uint64_t session() const { return session_; }
  const std::string& label() const { return label_; }
  std::size_t capacity() const;

  // False when the queue is full; the partial is dropped.
  bool try_publish(RelayPartial partial);
  // The oldest queued partial, never waiting.
  std::optional<RelayPartial> try_recv();

  // Readable once a partial was published since the last `clear_ready`; -1 when the
  // system gave no descriptor (the reader then looks on a short turn). A reader clears
  // it before draining, so a partial published meanwhile leaves it readable.
  int ready_fd() const;
  void clear_ready();

 private:
  struct Queue;
  std::uint64_t session_;
  std::string label_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace orvane::copilot

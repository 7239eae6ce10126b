// The transcript context handed to the coach's engine with every request: at most 24
// utterances and 6000 bytes of text, the oldest leaving first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "orvane/copilot/records.hpp"

namespace orvane::copilot_coach {

class EvidenceWindow {
 public:
  static constexpr std::size_t max_entries = 24;
  static constexpr std::size_t max_bytes = 6000;

  void push(copilot::CopilotUtterance utterance);
  void trim();
  // The largest sequence among the partials, or `floor` when that is larger or there are none.
  std::uint64_t highest_partial_sequence(std::uint64_t floor) const;
  bool has_partials() const;
  // Drops the partials through `sequence`, or the earlier revisions of one partial.
  void remove_partials_through(std::uint64_t sequence);
  void remove_partial(std::uint64_t sequence);
  const std::deque<copilot::CopilotUtterance>& entries() const { return entries_; }

 private:
  std::deque<copilot::CopilotUtterance> entries_;
  std::size_t bytes_ = 0;
};

}  // namespace orvane::copilot_coach

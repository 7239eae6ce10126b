#include "orvane/copilot_coach/evidence_window.hpp"

#include <algorithm>

namespace orvane::copilot_coach {

void EvidenceWindow::push(copilot::CopilotUtterance utterance) {
  bytes_ += utterance.text.size();
  entries_.push_back(std::move(utterance));
  trim();
}

void EvidenceWindow::trim() {
  while (!entries_.empty() && (entries_.size() > max_entries || bytes_ > max_bytes)) {
    bytes_ -= entries_.front().text.size();
    entries_.pop_front();
  }
}

std::uint64_t EvidenceWindow::highest_partial_sequence(std::uint64_t floor) const {
  std::uint64_t highest = floor;
  for (const copilot::CopilotUtterance& u : entries_)
    if (u.update_kind == copilot::UpdateKind::Partial) highest = std::max(highest, u.utterance_sequence);
  return highest;
}

bool EvidenceWindow::has_partials() const {
  return std::ranges::any_of(entries_, [](const auto& u) { return u.update_kind == copilot::UpdateKind::Partial; });
}

void EvidenceWindow::remove_partials_through(std::uint64_t sequence) {
  std::erase_if(entries_, [&](const copilot::CopilotUtterance& u) {
    const bool gone = u.update_kind == copilot::UpdateKind::Partial && u.utterance_sequence <= sequence;
    if (gone) bytes_ -= u.text.size();
    return gone;
  });
}

void EvidenceWindow::remove_partial(std::uint64_t sequence) {
  std::erase_if(entries_, [&](const copilot::CopilotUtterance& u) {
    const bool gone = u.update_kind == copilot::UpdateKind::Partial && u.utterance_sequence == sequence;
    if (gone) bytes_ -= u.text.size();
    return gone;
  });
}

}  // namespace orvane::copilot_coach

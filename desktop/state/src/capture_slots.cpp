// The status line and latest-output slots of the application state, and the discard of
// a capture.
#include "orvane/desktop_state/capture_slots.hpp"

#include "orvane/desktop_state/app_state.hpp"
#include "orvane/note/meeting_mutation.hpp"

namespace orvane::desktop_state {

void CaptureDiscard::end(std::uint64_t capture) {
  withdraw(capture);
  std::uint64_t running = capture;
  running_.compare_exchange_strong(running, 0);
}

void CaptureDiscard::withdraw(std::uint64_t capture) {
  std::uint64_t asked = capture;
  if (capture != 0) asked_.compare_exchange_strong(asked, 0);
}

bool CaptureDiscard::take(std::uint64_t capture) {
  std::uint64_t asked = capture;
  return capture != 0 && asked_.compare_exchange_strong(asked, 0);
}

}  // namespace orvane::desktop_state

namespace orvane::desktop_state::commands {

bool names_a_note(std::string_view path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = name.substr(dot + 1);
  return extension.size() == 2 && (extension[0] | 0x20) == 'm' && (extension[1] | 0x20) == 'd';
}

bool names_saved_note(const LatestOutput& output) {
  for (const OutputKind& kind : output_kinds)
    if (kind.kind == output.kind) return kind.saves_note && names_a_note(output.path);
  return false;
}

// A `Guarded` lock cannot be poisoned: a holder that throws releases it and the slot
// keeps its previous value, so a status read never meets an unusable slot.
void set_status_text(Guarded<std::optional<std::string>>& slot, std::optional<std::string> text) {
  slot.set(std::move(text));
}

bool remember_last_capture(Guarded<std::optional<LatestOutput>>& slot, std::optional<LatestOutput> output) {
  if (!output || !names_a_note(output->path)) {
    slot.set(std::move(output));
    return true;
  }
  const auto held = note::MeetingMutation::lock(output->path, false);
  if (!held) return false;
  slot.set(std::move(output));
  return true;
}

}  // namespace orvane::desktop_state::commands

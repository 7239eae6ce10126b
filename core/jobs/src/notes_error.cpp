#include "orvane/jobs/notes_error.hpp"

#include <fmt/format.h>

namespace orvane::jobs {

std::string NotesError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NoRecording>) return "No active recording is available for a note.";
        else if constexpr (std::is_same_v<E, SensitiveMarkersOnly>)
          return "Sensitive sessions accept user-authored markers only.";
        else if constexpr (std::is_same_v<E, NothingInProgress>)
          return "No recording or sensitive meeting in progress. Start one with: pellum record or pellum sensitive start";
        else if constexpr (std::is_same_v<E, MeetingNotFound>) return fmt::format("meeting file not found: {}", e.path.string());
        else return e.message;
      },
      value);
}

}  // namespace orvane::jobs

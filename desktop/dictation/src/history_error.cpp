// The texts of the dictation history's errors.
#include "orvane/desktop_dictation/history_error.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace orvane::desktop_dictation::commands {

namespace {

std::string_view step_text(HistoryError::Step step) {
  switch (step) {
    case HistoryError::Step::Load: return "Could not load dictation history";
    case HistoryError::Step::Delete: return "Could not delete this dictation";
    case HistoryError::Step::Update: return "Could not update dictation history";
    case HistoryError::Step::SaveRecovered: return "Could not save recovered text";
    case HistoryError::Step::LoadForAudio: return "Could not load history";
    case HistoryError::Step::PlayAudio: break;
  }
  return "Could not play saved audio";
}

}  // namespace

std::string HistoryError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Message>) return v.sentence;
        else if constexpr (std::is_same_v<T, Io>) return fmt::format("{}: {}", step_text(v.step), v.error.text());
        else if constexpr (std::is_same_v<T, NotReprocessed>)
          return fmt::format("Could not reprocess saved dictation audio: {}", v.error.text());
        else return v.error.text();
      },
      value);
}

}  // namespace orvane::desktop_dictation::commands

// The texts of the speaker commands' errors.
#include "orvane/desktop_library/speaker_error.hpp"

#include <fmt/format.h>

#include "orvane/desktop_state/library_paths.hpp"

namespace orvane::desktop_library::commands {

std::string SpeakerError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, MeetingNotFound>) return fmt::format("Meeting not found: {}", v.path);
        else if constexpr (std::is_same_v<T, NoteNotResolved>) return v.message;
        else if constexpr (std::is_same_v<T, Io> || std::is_same_v<T, Frontmatter> || std::is_same_v<T, Vocabulary>)
          return v.error.text();
        else if constexpr (std::is_same_v<T, NotUtf8>)
          return fmt::format("{} is not valid UTF-8", desktop_state::commands::path_text(v.note));
        else if constexpr (std::is_same_v<T, NoFrontmatter>) return "Meeting has no frontmatter";
        else if constexpr (std::is_same_v<T, SpeakerNotFound>)
          return fmt::format("Speaker '{}' not found in speaker_map", v.label);
        else if constexpr (std::is_same_v<T, OverlayNotWritten>)
          return fmt::format("Could not write speaker overlay: {}", v.error.text());
        else if constexpr (std::is_same_v<T, PlaceholderName>)
          return "Choose a specific person name before saving vocabulary.";
        else if constexpr (std::is_same_v<T, SettingsUnreadable>) return "Could not read speaker settings.";
        else if constexpr (std::is_same_v<T, Models>) return v.error.text();
        else return v.sentence;
      },
      value);
}

}  // namespace orvane::desktop_library::commands

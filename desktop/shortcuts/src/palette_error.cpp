// The texts of the palette's errors.
#include "orvane/desktop_shortcuts/palette_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvane::desktop_shortcuts::palette_dispatch {

std::string PaletteError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NoService>) return fmt::format("{} has no service in this program.", v.action);
        else if constexpr (std::is_same_v<T, Refused>) return v.message;
        else if constexpr (std::is_same_v<T, Search> || std::is_same_v<T, NoteNotAdded> ||
                           std::is_same_v<T, MeetingPath> || std::is_same_v<T, Artifact>)
          return v.error.text();
        else if constexpr (std::is_same_v<T, StepFailed>) return fmt::format("{}: {}", v.step, v.reason);
        else if constexpr (std::is_same_v<T, RecordingBlocked>) return fmt::format("recording blocked: {}", v.message);
        else if constexpr (std::is_same_v<T, EmptyNote>) return "note text is empty";
        else if constexpr (std::is_same_v<T, LiveTranscriptNotRead>)
          return fmt::format("failed to read live transcript: {}", v.error.text());
        else if constexpr (std::is_same_v<T, NoMeetings>) return v.today ? "no meetings yet today" : "no meetings yet";
        else if constexpr (std::is_same_v<T, AmbiguousMidnight>) return "ambiguous local time at midnight";
        else if constexpr (std::is_same_v<T, NoQuery>) return "research topic requires a query";
        else if constexpr (std::is_same_v<T, EmptyQuery>) return "research topic query is empty";
        else if constexpr (std::is_same_v<T, NoCurrentMeeting>) return "no current meeting in palette context";
        else if constexpr (std::is_same_v<T, MeetingNotRead>)
          return fmt::format("read meeting {}: {}", v.meeting.string(), v.reason);
        else if constexpr (std::is_same_v<T, SpeakerFormat>) return "Use SPEAKER_0 = Rina";
        else if constexpr (std::is_same_v<T, NoFrontmatter>) return "meeting has no frontmatter";
        else if constexpr (std::is_same_v<T, BadFrontmatter>) return fmt::format("bad frontmatter: {}", v.error.text());
        else if constexpr (std::is_same_v<T, SpeakerNotInMap>)
          return v.available.empty() ? fmt::format("{} is not in this meeting's speaker map", v.label)
                                     : fmt::format("{} is not in this meeting's speaker map. Available: {}", v.label,
                                                   fmt::join(v.available, ", "));
        else if constexpr (std::is_same_v<T, NoTitle>) return "new title is required";
        else return "unknown palette action";
      },
      value);
}

}  // namespace orvane::desktop_shortcuts::palette_dispatch

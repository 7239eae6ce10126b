// The texts of the artifacts' and text files' errors.
#include "orvane/desktop_library/artifact_error.hpp"

#include <fmt/format.h>

#include "orvane/desktop_state/library_paths.hpp"

namespace orvane::desktop_library::commands {

std::string ArtifactError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TextFile> || std::is_same_v<T, Workspace>) return v.message;
        else if constexpr (std::is_same_v<T, FolderNotMade>)
          return fmt::format("Failed to create artifact directory {}: {}", desktop_state::commands::path_text(v.folder),
                             v.error.text());
        else if constexpr (std::is_same_v<T, TooLarge>) return "Refusing to save a text file larger than 1 MB.";
        else if constexpr (std::is_same_v<T, Locked> || std::is_same_v<T, MeetingPath>) return v.error.text();
        else if constexpr (std::is_same_v<T, NotWritten>)
          return fmt::format("Failed to write {}: {}", desktop_state::commands::path_text(v.path), v.reason);
        else if constexpr (std::is_same_v<T, NotRead>)
          return fmt::format("Cannot read {}: {}", desktop_state::commands::path_text(v.path), v.reason);
        else if constexpr (std::is_same_v<T, SnapshotNotRead>)
          return fmt::format("Cannot read snapshot {}: {}", desktop_state::commands::path_text(v.snapshot), v.reason);
        else if constexpr (std::is_same_v<T, MeetingNotRead>) return fmt::format("Cannot read meeting: {}", v.reason);
        else if constexpr (std::is_same_v<T, BadFrontmatter>) return fmt::format("Bad frontmatter: {}", v.error.text());
        else if constexpr (std::is_same_v<T, UnknownTemplate>)
          return fmt::format(
              "Unknown artifact template '{}'. Use follow-up-email, meeting-brief, debrief-memo, or decision-memo.", v.kind);
        else if constexpr (std::is_same_v<T, ViewOnly>)
          return fmt::format("{} is view-only in Pellum. Make an editable copy first.",
                             desktop_state::commands::path_text(v.path));
        else if constexpr (std::is_same_v<T, NoSnapshot>)
          return fmt::format("No snapshot available yet for {}", desktop_state::commands::path_text(v.path));
        else
          return fmt::format("Failed to restore {} from snapshot {}: {}", desktop_state::commands::path_text(v.path),
                             desktop_state::commands::path_text(v.snapshot), v.reason);
      },
      value);
}

}  // namespace orvane::desktop_library::commands

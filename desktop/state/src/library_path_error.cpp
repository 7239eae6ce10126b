// The texts of the library's path refusals.
#include "orvane/desktop_state/library_path_error.hpp"

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop_state::commands {

namespace {

std::string shown(const std::filesystem::path& path) { return base::text::to_valid_utf8(path.native()); }

}  // namespace

std::string LibraryPathError::text() const {
  if (const auto* e = std::get_if<Unresolved>(&value))
    return fmt::format("Cannot resolve {}: {}", base::text::to_valid_utf8(e->path), e->reason.message());
  if (std::holds_alternative<NoHome>(value)) return "Cannot determine home directory";
  if (const auto* e = std::get_if<OutsideHome>(&value))
    return fmt::format("Access denied: {} is outside home directory", shown(e->path));
  if (const auto* e = std::get_if<Unreadable>(&value))
    return fmt::format("Cannot stat {}: {}", shown(e->path), e->reason.message());
  if (const auto* e = std::get_if<NotAFile>(&value)) return fmt::format("Not a file: {}", shown(e->path));
  if (const auto* e = std::get_if<NotMarkdown>(&value))
    return fmt::format("Unsupported artifact: {} (expected a .md file)", shown(e->path));
  if (const auto* e = std::get_if<MeetingsUnresolved>(&value))
    return fmt::format("could not resolve meetings directory {}: {}", shown(e->output_dir), e->reason.message());
  if (const auto* e = std::get_if<OutsideMeetings>(&value))
    return fmt::format("{} is outside the meetings directory {}", shown(e->path), shown(e->meetings));
  return fmt::format("A resummarize is already in progress for {}. Please wait for it to finish.",
                     shown(std::get<ChangeRunning>(value).path));
}

}  // namespace orvane::desktop_state::commands

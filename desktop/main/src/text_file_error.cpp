// The texts of the document pane's file failures.
#include "orvane/desktop_main/text_file_error.hpp"

#include <fmt/format.h>

#include "orvane/desktop_state/library_paths.hpp"

namespace orvane::desktop_main::commands {

namespace {

constexpr std::string_view not_utf8 = "stream did not contain valid UTF-8";

}  // namespace

std::string TextFileError::text() const {
  if (const auto* e = std::get_if<Io>(&value)) return e->error.text();
  if (std::holds_alternative<NotUtf8>(value)) return std::string(not_utf8);
  if (const auto* e = std::get_if<Path>(&value)) return e->error.text();
  if (const auto* e = std::get_if<TooLarge>(&value))
    return fmt::format("File too large: {} ({} bytes, max 1MB)", desktop_state::commands::path_text(e->path), e->size);
  if (const auto* e = std::get_if<NoExtension>(&value))
    return fmt::format("Unsupported text file: {}", desktop_state::commands::path_text(e->path));
  if (const auto* e = std::get_if<UnsupportedKind>(&value))
    return fmt::format("Unsupported text file: {} (expected .md, .markdown, .txt, or .json)",
                       desktop_state::commands::path_text(e->path));
  if (std::holds_alternative<SaveTooLarge>(value)) return "Refusing to save a text file larger than 1 MB.";
  if (const auto* e = std::get_if<SnapshotUnreadable>(&value))
    return fmt::format("Cannot snapshot {}: {}", desktop_state::commands::path_text(e->path),
                       e->error ? e->error->text() : std::string(not_utf8));
  if (const auto* e = std::get_if<SnapshotFolderNotMade>(&value))
    return fmt::format("Failed to create artifact snapshot directory {}: {}",
                       desktop_state::commands::path_text(e->folder), e->error.text());
  if (const auto* e = std::get_if<SnapshotsUnlisted>(&value))
    return fmt::format("Failed to read snapshot directory {}: {}", desktop_state::commands::path_text(e->folder),
                       e->reason.message());
  if (const auto* e = std::get_if<SnapshotFailed>(&value))
    return fmt::format("Failed to write artifact snapshot {}: {}", desktop_state::commands::path_text(e->path),
                       e->reason.message());
  if (const auto* e = std::get_if<SnapshotNotWritten>(&value))
    return fmt::format("Failed to write artifact snapshot {}: {}", desktop_state::commands::path_text(e->path),
                       e->error.text());
  if (const auto* e = std::get_if<SnapshotNotPruned>(&value))
    return fmt::format("Failed to prune old snapshot {}: {}", desktop_state::commands::path_text(e->path),
                       e->reason.message());
  if (const auto* e = std::get_if<NotReplaced>(&value)) return e->error.text();
  if (const auto* e = std::get_if<InvalidJson>(&value)) return fmt::format("Invalid JSON: {}", e->message);
  return fmt::format("Could not format JSON: {}", std::get<JsonNotFormatted>(value).message);
}

}  // namespace orvane::desktop_main::commands

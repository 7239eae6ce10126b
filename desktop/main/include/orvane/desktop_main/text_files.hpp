// The rules under the assistant's document pane: which text files may be opened, what
// kind each is, which may be changed, and the snapshot store that keeps the text every
// save replaces ("artifact-snapshots" in the data directory, the newest 20 of a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_main/text_file_error.hpp"

namespace orvane::desktop_main::commands {

namespace fs = std::filesystem;

using TextResult = std::expected<void, TextFileError>;

inline constexpr std::uint64_t max_text_file_bytes = 1'048'576;
inline constexpr std::size_t snapshots_per_file = 20;
inline constexpr std::size_t preview_lines = 80;
inline constexpr std::size_t preview_chars = 4000;
inline constexpr std::string_view snapshot_folder_name = "artifact-snapshots";

// The text after the last "." of the file name, unless that dot starts the name or the
// text is not UTF-8; none for ".notes" or "notes".
std::optional<std::string> file_extension(const fs::path& path);
// The file name without that extension (the whole name when there is none).
std::optional<std::string> file_stem(const fs::path& path);
// Whether the extension is exactly "md" in any letter case: the files that are notes.
bool is_md_file(const fs::path& path);

// A file's whole text, refused when it is not UTF-8; the failure is the reason alone.
std::expected<std::string, TextFileError> read_utf8_file(const fs::path& path);

// The canonical path of an accepted text file: "File too large: {} ({} bytes, max 1MB)",
// "Unsupported text file: {}", "Unsupported text file: {} (expected .md, .markdown,
// .txt, or .json)", or a message of the home-file check.
std::expected<fs::path, TextFileError> validate_text_file(std::string_view path);
// "markdown", "text", "json", or none.
std::optional<std::string> text_file_kind(const fs::path& path);
// The kind, "text" when it has none.
std::string text_file_kind_or_text(const fs::path& path);
// CLAUDE.md, AGENTS.md, MEMORY.md in any letter case.
bool is_agent_instruction_file(const fs::path& path);
// Inside the meetings folder, the assistant workspace, its artifacts folder or the
// preps folder, and not one of the workspace's instruction files.
bool is_editable_text_file(const fs::path& path, const fs::path& meetings);

struct SnapshotKey {
  std::string key;        // stem "-" eight hex digits of the path's hash
  std::string extension;  // lower-cased, "md" when none
  bool operator==(const SnapshotKey&) const = default;
};
SnapshotKey snapshot_key(const fs::path& canonical);
fs::path snapshot_dir();  // data directory / "artifact-snapshots"

// Oldest first: "Failed to read snapshot directory {}: {}".
std::expected<std::vector<fs::path>, TextFileError> list_snapshots(const fs::path& folder, const SnapshotKey& key);
std::expected<std::optional<fs::path>, TextFileError> latest_snapshot(const fs::path& canonical);

// Keeps the text the save replaces as a new snapshot (never over another one), prunes
// the file's series to 20, then replaces the file through the durable writer. Refuses
// "Refusing to save a text file larger than 1 MB." before anything changes.
TextResult save_text_with_snapshot(const fs::path& canonical, std::string_view text);

// A JSON text re-indented with sorted members, else the text, cut to 80 lines and 4000
// characters; a cut ends in "\n…".
std::string review_preview(std::string_view kind, std::string_view text);
std::string preview_excerpt(std::string_view text);
// Two-space indentation, members sorted by key, no final line feed: "Invalid JSON: {}".
std::expected<std::string, TextFileError> reindent_json(std::string_view text);

}  // namespace orvane::desktop_main::commands

// The document pane's five commands on one text file: what it is, its text, a save, the
// comparison with the text the last save replaced, and putting that text back. Each
// failure is the message the page shows.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_library/artifact_error.hpp"

namespace orvane::desktop_library::commands {

// {path, editable, kind}
struct TextFileAccess {
  std::string path;
  bool editable = false;
  std::string kind;

  static const json::Record<TextFileAccess>& json_record();
  bool operator==(const TextFileAccess&) const = default;
};

// {available, snapshotLabel, beforePreview, currentPreview}; all null but `available`
// while the file has no snapshot.
struct TextFileReview {
  bool available = false;
  std::optional<std::string> snapshot_label;
  std::optional<std::string> before_preview;
  std::optional<std::string> current_preview;

  static const json::Record<TextFileReview>& json_record();
  bool operator==(const TextFileReview&) const = default;
};

template <class T>
using TextAnswer = std::expected<T, ArtifactError>;

// `meetings` is the configured meetings folder, the one editable place the settings name.
TextAnswer<TextFileAccess> get_text_file_access(std::string_view path, const std::filesystem::path& meetings);
TextAnswer<TextFileReview> get_text_file_review(std::string_view path);
TextAnswer<std::string> read_text_file(std::string_view path);
// "Saved {}": a JSON file is saved re-indented, a note under its mutation lock.
TextAnswer<std::string> write_text_file(std::string_view path, std::string_view content,
                                        const std::filesystem::path& meetings);
// "Restored {} from {}": the text being replaced is kept as a snapshot first, so a
// restore can itself be undone.
TextAnswer<std::string> restore_text_file_snapshot(std::string_view path, const std::filesystem::path& meetings);

}  // namespace orvane::desktop_library::commands

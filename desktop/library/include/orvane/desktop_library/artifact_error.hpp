// Why an artifact or a text file of the workspace could not be made, read, saved or
// restored. Each text is the sentence the page shows.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/reader.hpp"
#include "orvane/jobs/new_note.hpp"

namespace orvane::desktop_library::commands {

struct ArtifactError {
  // The text file rules refused the path or the text, or the assistant workspace could
  // not be made; their own sentences.
  struct TextFile { std::string message; };
  struct Workspace { std::string message; };
  struct FolderNotMade { std::filesystem::path folder; IoError error; };
  struct TooLarge {};
  // A note's mutation lock was not had.
  struct Locked { MarkdownError error; };
  // `reason`: the system's, or the reader's.
  struct NotWritten { std::filesystem::path path; std::string reason; };
  struct NotRead { std::filesystem::path path; std::string reason; };
  struct SnapshotNotRead { std::filesystem::path snapshot; std::string reason; };
  struct MeetingNotRead { std::string reason; };
  struct MeetingPath { jobs::new_note::NoteError error; };
  struct BadFrontmatter { json::ReadError error; };
  struct UnknownTemplate { std::string kind; };
  struct ViewOnly { std::filesystem::path path; };
  struct NoSnapshot { std::filesystem::path path; };
  struct NotRestored { std::filesystem::path path; std::filesystem::path snapshot; std::string reason; };
  using Variant = std::variant<TextFile, Workspace, FolderNotMade, TooLarge, Locked, NotWritten, NotRead,
                               SnapshotNotRead, MeetingNotRead, MeetingPath, BadFrontmatter, UnknownTemplate,
                               ViewOnly, NoSnapshot, NotRestored>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ArtifactError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_library::commands

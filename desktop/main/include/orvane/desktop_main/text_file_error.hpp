// Why a text file of the document pane could not be opened, read, formatted or saved
// with its snapshot: each text is the sentence the pane shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/desktop_main/workspace_error.hpp"
#include "orvane/desktop_state/library_path_error.hpp"

namespace orvane::desktop_main::commands {

struct TextFileError {
  // Reading: the reason alone.
  struct Io { IoError error; };
  struct NotUtf8 {};
  // Opening.
  struct Path {
    desktop_state::commands::LibraryPathError error;
  };
  struct TooLarge { std::filesystem::path path; std::uintmax_t size = 0; };
  struct NoExtension { std::filesystem::path path; };
  struct UnsupportedKind { std::filesystem::path path; };
  // Saving and its snapshot; a snapshot's old text that did not read has no I/O error
  // when it was not UTF-8.
  struct SaveTooLarge {};
  struct SnapshotUnreadable { std::filesystem::path path; std::optional<IoError> error; };
  struct SnapshotFolderNotMade { std::filesystem::path folder; IoError error; };
  struct SnapshotsUnlisted { std::filesystem::path folder; std::error_code reason; };
  struct SnapshotFailed { std::filesystem::path path; std::error_code reason; };
  struct SnapshotNotWritten { std::filesystem::path path; IoError error; };
  struct SnapshotNotPruned { std::filesystem::path path; std::error_code reason; };
  struct NotReplaced { assistant::WorkspaceError error; };
  // Formatting JSON: the parser's or the writer's message.
  struct InvalidJson { std::string message; };
  struct JsonNotFormatted { std::string message; };
  using Variant = std::variant<Io, NotUtf8, Path, TooLarge, NoExtension, UnsupportedKind, SaveTooLarge,
                               SnapshotUnreadable, SnapshotFolderNotMade, SnapshotsUnlisted, SnapshotFailed,
                               SnapshotNotWritten, SnapshotNotPruned, NotReplaced, InvalidJson, JsonNotFormatted>;

  template <orvane::detail::AlternativeOf<Variant> A>
  TextFileError(A alt) : value(std::move(alt)) {}
  TextFileError(IoError error) : value(Io{std::move(error)}) {}
  TextFileError(desktop_state::commands::LibraryPathError error) : value(Path{std::move(error)}) {}
  TextFileError(assistant::WorkspaceError error) : value(NotReplaced{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::commands

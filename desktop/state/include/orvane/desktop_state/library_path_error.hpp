// Why a path a page sent for a note change was refused, or why the change could not
// start: each text is the sentence the page shows.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::desktop_state::commands {

struct LibraryPathError {
  struct Unresolved { std::string path; std::error_code reason; };  // as the page spelled it
  struct NoHome {};
  struct OutsideHome { std::filesystem::path path; };
  struct Unreadable { std::filesystem::path path; std::error_code reason; };
  struct NotAFile { std::filesystem::path path; };
  struct NotMarkdown { std::filesystem::path path; };
  struct MeetingsUnresolved { std::filesystem::path output_dir; std::error_code reason; };
  struct OutsideMeetings { std::filesystem::path path; std::filesystem::path meetings; };
  // Another change holds the slot; `path` is its note.
  struct ChangeRunning { std::filesystem::path path; };
  using Variant = std::variant<Unresolved, NoHome, OutsideHome, Unreadable, NotAFile, NotMarkdown,
                               MeetingsUnresolved, OutsideMeetings, ChangeRunning>;

  template <orvane::detail::AlternativeOf<Variant> A>
  LibraryPathError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_state::commands

// Why the assistant's workspace could not be prepared or one of its files written or
// cleared: each text is the sentence the user is shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/reader.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::desktop_main::assistant {

// The context files the workspace clears.
enum class ContextFile : std::uint8_t { Meeting, Artifact, General };

struct WorkspaceError {
  struct NotCreated { IoError error; };
  struct NotADirectory { std::filesystem::path dir; };
  struct StaleLinkKept { std::error_code reason; };
  struct NotALink { std::filesystem::path link; };  // refused and kept
  struct NotLinked { std::error_code reason; };
  struct GitNotRun { storage::bounded_child::ChildError error; };
  struct GitFailed {};
  struct BadFrontmatter { json::ReadError error; };
  struct MeetingUnreadable { IoError error; };
  struct ArtifactUnreadable { std::filesystem::path artifact; IoError error; };
  struct NotCleared { ContextFile file = ContextFile::Meeting; std::error_code reason; };
  struct InvalidName { std::filesystem::path target; };
  struct NotReplaced { std::filesystem::path target; IoError error; };
  using Variant = std::variant<NotCreated, NotADirectory, StaleLinkKept, NotALink, NotLinked, GitNotRun, GitFailed,
                               BadFrontmatter, MeetingUnreadable, ArtifactUnreadable, NotCleared, InvalidName,
                               NotReplaced>;

  template <orvane::detail::AlternativeOf<Variant> A>
  WorkspaceError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::assistant

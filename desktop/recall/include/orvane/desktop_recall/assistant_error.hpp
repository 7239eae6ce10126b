// Why the assistant in the embedded terminal was not started, refocused or told about
// the open artifact: each text is the sentence the page shows.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/jobs/new_note.hpp"

namespace orvane::desktop_recall::commands {

struct AssistantError {
  struct MeetingPathRequired {};
  struct UnknownMode { std::string mode; };
  // The path is not a note of the meetings folder.
  struct MeetingRefused { jobs::new_note::NoteError error; };
  // The assistant program cannot be launched: `broken` are the copies found that are not
  // executable regular files; `config_path` is named when there are none.
  struct AssistantMissing {
    std::string name;
    std::vector<std::filesystem::path> broken;
    std::filesystem::path config_path;
  };
  // The assistant workspace's, the artifact check's or the terminal session's own
  // sentence, passed on.
  struct Workspace { std::string reason; };
  struct ArtifactRefused { std::string reason; };
  struct Session { std::string reason; };
  using Variant =
      std::variant<MeetingPathRequired, UnknownMode, MeetingRefused, AssistantMissing, Workspace, ArtifactRefused, Session>;

  template <orvane::detail::AlternativeOf<Variant> A>
  AssistantError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_recall::commands

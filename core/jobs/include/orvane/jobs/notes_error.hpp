// What adding the user's words to a note can fail with: a line for the running
// recording (refused, nothing running, the notes file) or a post-meeting line for a
// finished meeting. The texts are the sentences the user sees.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::jobs {

struct NotesError {
  struct NoRecording {};
  struct SensitiveMarkersOnly {};
  struct NothingInProgress {};  // neither a recording nor a sensitive meeting
  struct MeetingNotFound { std::filesystem::path path; };
  struct Failed { std::string message; };
  using Variant = std::variant<NoRecording, SensitiveMarkersOnly, NothingInProgress, MeetingNotFound, Failed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  NotesError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::jobs

// Why a palette action failed. Each text is the sentence the palette shows; a service's
// refusal is the service's own sentence, and the steps the palette composes say which
// step failed.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/reader.hpp"
#include "orvane/desktop_library/artifact_error.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/jobs/notes_error.hpp"

namespace orvane::desktop_shortcuts::palette_dispatch {

struct PaletteError {
  // "{action} has no service in this program."
  struct NoService { std::string action; };
  // A service of the program refused; its own sentence.
  struct Refused { std::string message; };
  // The core search's failure, as it says it.
  struct Search { SearchError error; };
  // "{step}: {reason}": a step of an action over a service (the preflight, a listing, a
  // report, the workspace, the rename, the speaker overlay).
  struct StepFailed { std::string step; std::string reason; };
  struct RecordingBlocked { std::string message; };
  struct EmptyNote {};
  struct NoteNotAdded { jobs::NotesError error; };
  struct LiveTranscriptNotRead { OrvaneError error; };
  struct NoMeetings { bool today = false; };
  struct AmbiguousMidnight {};
  struct NoQuery {};
  struct EmptyQuery {};
  struct NoCurrentMeeting {};
  struct MeetingPath { jobs::new_note::NoteError error; };
  struct MeetingNotRead { std::filesystem::path meeting; std::string reason; };
  struct SpeakerFormat {};
  struct NoFrontmatter {};
  struct BadFrontmatter { json::ReadError error; };
  // The label is not in the speaker map; `available` lists the map's labels.
  struct SpeakerNotInMap { std::string label; std::vector<std::string> available; };
  struct NoTitle {};
  struct Artifact {
    desktop_library::commands::ArtifactError error;
  };
  struct UnknownAction {};
  using Variant = std::variant<NoService, Refused, Search, StepFailed, RecordingBlocked, EmptyNote, NoteNotAdded,
                               LiveTranscriptNotRead, NoMeetings, AmbiguousMidnight, NoQuery, EmptyQuery,
                               NoCurrentMeeting, MeetingPath, MeetingNotRead, SpeakerFormat, NoFrontmatter,
                               BadFrontmatter, SpeakerNotInMap, NoTitle, Artifact, UnknownAction>;

  template <orvane::detail::AlternativeOf<Variant> A>
  PaletteError(A alt) : value(std::move(alt)) {}
  PaletteError(SearchError error) : value(Search{std::move(error)}) {}
  PaletteError(desktop_library::commands::ArtifactError error) : value(Artifact{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_shortcuts::palette_dispatch

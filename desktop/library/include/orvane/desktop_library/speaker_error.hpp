// Why a speaker command failed: a speaker's confirmation in a meeting, a person saved to
// the vocabulary, or the speaker models' download. Each text is the sentence the page
// shows.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/reader.hpp"
#include "orvane/config/config.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/speakers/speaker_model_error.hpp"
#include "orvane/transcribe/vocabulary_error.hpp"

namespace orvane::desktop_library::commands {

struct SpeakerError {
  // The path as the page sent it.
  struct MeetingNotFound { std::string path; };
  // The library's note resolution refused the path; its sentence.
  struct NoteNotResolved { std::string message; };
  struct Io { IoError error; };
  struct NotUtf8 { std::filesystem::path note; };
  struct NoFrontmatter {};
  struct Frontmatter { json::ReadError error; };
  struct SpeakerNotFound { std::string label; };
  struct OverlayNotWritten { graph::overlays::OverlayError error; };
  struct PlaceholderName {};
  struct Vocabulary { transcribe::vocabulary::VocabularyError error; };
  // The settings could not be read for a download ("Could not read speaker settings.").
  struct SettingsUnreadable { config::ConfigLoadError error; };
  // The speaker model files' installation, shared with `pellum setup --diarization`.
  struct Models {
    speakers::speaker_setup::SpeakerModelError error;
  };
  // One of the model setup's other finished sentences.
  struct Message { std::string sentence; };
  using Variant =
      std::variant<MeetingNotFound, NoteNotResolved, Io, NotUtf8, NoFrontmatter, Frontmatter, SpeakerNotFound,
                   OverlayNotWritten, PlaceholderName, Vocabulary, SettingsUnreadable, Models, Message>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SpeakerError(A alt) : value(std::move(alt)) {}
  SpeakerError(IoError error) : value(Io{std::move(error)}) {}
  SpeakerError(speakers::speaker_setup::SpeakerModelError error) : value(Models{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_library::commands

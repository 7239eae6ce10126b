// Why a recording command refused or failed: a gate's refusal, the recording worker or
// the live transcript session not started, a file not moved into its folder, a sentinel
// or a setting not written. Each text is the sentence the user or the log is shown.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"

namespace orvane::desktop_recording::commands {

struct RecordingError {
  // A gate's, a blocker's or the microphone check's refusal: a finished sentence.
  struct Refused { std::string sentence; };
  struct NoSessionService {};  // the program handed in no recording session
  struct WorkerNotStarted {};  // no thread for the recording worker
  struct KeyLetGo {};          // the quick-thought key was let go before its hold's start
  struct LiveNotStarted {};    // no thread for the live transcript session
  struct NoLiveSession {};
  struct StopSentinel { IoError error; };  // the live transcript's stop request not written
  struct MissingFilename { std::filesystem::path path; };
  // A rename into a folder failed (a name taken there is refused); errno's text.
  struct NotMoved { std::filesystem::path from; std::filesystem::path to; int error = 0; };
  struct SettingsUnreadable { config::ConfigLoadError error; };  // a strict load refused
  struct SettingsNotSaved { IoError error; };
  // The desktop's opener did not open a link; its own sentence.
  struct LinkNotOpened { std::string reason; };
  struct Io { IoError error; };
  using Variant = std::variant<Refused, NoSessionService, WorkerNotStarted, KeyLetGo, LiveNotStarted, NoLiveSession,
                               StopSentinel, MissingFilename, NotMoved, SettingsUnreadable, SettingsNotSaved,
                               LinkNotOpened, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  RecordingError(A alt) : value(std::move(alt)) {}
  RecordingError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_recording::commands

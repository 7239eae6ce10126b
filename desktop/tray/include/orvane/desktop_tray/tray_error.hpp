// Why a tray action or a recording pill button did nothing: each text is the sentence
// the notification or the log line shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_command_error.hpp"
#include "orvane/desktop_dictation/history_error.hpp"
#include "orvane/desktop_dictation/insertion_error.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/platform/errors.hpp"

namespace orvane::desktop_tray::main {

struct TrayError {
  // The program left the service unset: "The tray's {service} is not set."
  struct ServiceUnset { std::string service; };
  struct NoMeetingLink {};
  struct UnknownPillAction { std::string action; };
  // The settings file does not load strictly, so it is not written over.
  struct SettingsUnreadable { config::ConfigLoadError error; };
  // A file the action writes (the settings, the Coach's stop request).
  struct Io { IoError error; };
  // The desktop's opener refused the folder.
  struct NotOpened { platform::PlatformError error; };
  struct Sensitive { note::sensitive::SensitiveError error; };
  // The latest meeting's section did not reach the window in front.
  struct SectionPaste {
    desktop_dictation::text_insertion::InsertionError error;
  };
  // The running dictation could not be stopped.
  struct DictationStop {
    desktop_dictation::commands::DictationCommandError error;
  };
  // The last dictation could not be copied, pasted or recovered.
  struct LastDictation {
    desktop_dictation::commands::HistoryError error;
  };
  // Another area's operation refused; its own sentence, passed on.
  struct Refused { std::string reason; };
  using Variant = std::variant<ServiceUnset, NoMeetingLink, UnknownPillAction, SettingsUnreadable, Io, NotOpened,
                               Sensitive, SectionPaste, DictationStop, LastDictation, Refused>;

  template <orvane::detail::AlternativeOf<Variant> A>
  TrayError(A alt) : value(std::move(alt)) {}
  TrayError(IoError error) : value(Io{std::move(error)}) {}
  TrayError(note::sensitive::SensitiveError error) : value(Sensitive{std::move(error)}) {}
  TrayError(desktop_dictation::text_insertion::InsertionError error) : value(SectionPaste{std::move(error)}) {}
  TrayError(desktop_dictation::commands::DictationCommandError error) : value(DictationStop{std::move(error)}) {}
  TrayError(desktop_dictation::commands::HistoryError error) : value(LastDictation{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_tray::main

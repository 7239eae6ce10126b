// Why a detected call or a meeting reminder did not do what was asked: automatic
// recording refused, the prompt or the reminder no longer current, a link not opened, a
// recording not started, the reminder window not closed. Each text is the sentence the
// page, the notification or the log is shown.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/error.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/recording_error.hpp"
#include "orvane/desktop_state/desktop_error.hpp"

namespace orvane::desktop_call_prompts::call_prompt {

struct CallPromptError {
  struct Settings { config::ConfigLoadError error; };  // a strict load refused
  struct AutomaticOff {};
  struct ConsentFirst {};
  struct NoNativeCapture {};
  struct CaptureUnavailable { std::string reason; };  // the live capture plan's sentence
  // A gate's refusal (a shortcut is being chosen, ...): a finished sentence.
  struct Refused { std::string sentence; };
  struct NoCallStart {};  // the program handed in no recording start
  struct Recording {
    desktop_recording::commands::RecordingError error;
  };
  struct PromptGone {};
  // The recording start refused: its detail, or its catalogue message without one.
  struct NotStarted { UserError error; };
  struct UnknownAction {};
  struct ReminderGone {};
  struct NoLink {};
  struct NoLinkOpener {};
  struct LinkNotOpened { std::string reason; };  // the desktop's opener's sentence
  struct NoReminderStart {};
  struct WindowNotClosed {
    desktop_state::DesktopError error;
  };
  using Variant = std::variant<Settings, AutomaticOff, ConsentFirst, NoNativeCapture, CaptureUnavailable, Refused,
                               NoCallStart, Recording, PromptGone, NotStarted, UnknownAction, ReminderGone, NoLink,
                               NoLinkOpener, LinkNotOpened, NoReminderStart, WindowNotClosed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  CallPromptError(A alt) : value(std::move(alt)) {}
  CallPromptError(desktop_recording::commands::RecordingError error) : value(Recording{std::move(error)}) {}
  CallPromptError(desktop_state::DesktopError error) : value(WindowNotClosed{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_call_prompts::call_prompt

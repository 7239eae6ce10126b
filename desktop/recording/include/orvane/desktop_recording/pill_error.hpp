// Why a command of the recording pill failed: the window is not open, the shell refused
// to read or move it, its corner was not saved, or the live feed it shows was not read.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_state/desktop_error.hpp"

namespace orvane::desktop_recording::commands {

struct PillError {
  struct NotOpen {};
  struct Window {
    desktop_state::DesktopError error;
  };                                                             // the shell's own text
  struct SettingsUnreadable { config::ConfigLoadError error; };  // a strict load refused
  struct SettingsNotSaved { IoError error; };
  struct LiveFeed { OrvaneError error; };
  using Variant = std::variant<NotOpen, Window, SettingsUnreadable, SettingsNotSaved, LiveFeed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  PillError(A alt) : value(std::move(alt)) {}
  PillError(desktop_state::DesktopError error) : value(Window{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_recording::commands

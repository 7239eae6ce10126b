// Why a step of the application's set-up failed. The error of a step that ends start-up
// is what the program prints before it exits; the others become warnings in the log.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::desktop_main::setup {

struct SetupError {
  // A thread the set-up starts could not be created (`thread`: its name, empty for
  // most); `reason` is the system's.
  struct ThreadNotStarted { std::string thread; std::string reason; };
  // The tray could not be built; its own sentence.
  struct TrayNotBuilt { std::string reason; };
  // A shortcut restored at start was refused or is taken; the refusal's own sentence.
  struct ShortcutRefused { std::string shortcut; std::string reason; };
  // The login item could not be enabled.
  struct LoginItemNotEnabled { IoError error; };
  // The debug update scenario could not apply its state; the updater's sentence.
  struct UpdateStateRefused { std::string state; std::string reason; };
  using Variant =
      std::variant<ThreadNotStarted, TrayNotBuilt, ShortcutRefused, LoginItemNotEnabled, UpdateStateRefused>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SetupError(A alt) : value(std::move(alt)) {}
  // "failed to spawn thread" for a thread; otherwise the failing part's own text.
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::setup

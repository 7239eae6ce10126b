// Why a value a settings page sent was refused or could not be stored: each text is the
// sentence the page shows.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"

namespace orvane::desktop_main::commands {

struct SettingValueError {
  struct UnsupportedShortcut { std::string value; std::array<std::string, 3> labels; };  // the choices offered
  struct ConsentBasis { MarkdownError error; };  // the basis reader's refusal
  // The Coach settings.
  struct GoalTooLong {};
  struct UnknownArming {};
  struct UnknownModel {};
  struct CloudNotConfigured {};
  // The meeting reminder.
  struct UnsupportedMinutes {};
  struct Unloadable { config::ConfigLoadError error; };  // the file is left as it is
  struct NotSaved { IoError error; };
  // An accelerator's token the key reader could not read.
  struct EmptyKeyName {};
  struct SecondKey { std::string piece; };
  struct UnknownKey { std::string piece; };
  struct NoKey {};
  using Variant = std::variant<UnsupportedShortcut, ConsentBasis, GoalTooLong, UnknownArming, UnknownModel,
                               CloudNotConfigured, UnsupportedMinutes, Unloadable, NotSaved, EmptyKeyName, SecondKey,
                               UnknownKey, NoKey>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SettingValueError(A alt) : value(std::move(alt)) {}
  SettingValueError(config::ConfigLoadError error) : value(Unloadable{std::move(error)}) {}
  SettingValueError(IoError error) : value(NotSaved{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::commands

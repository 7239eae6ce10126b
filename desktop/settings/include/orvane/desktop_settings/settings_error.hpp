// Why a change from the settings page, or one of its shell commands, was refused. Each
// text is the sentence the page shows.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/languages.hpp"
#include "orvane/config/config.hpp"
#include "orvane/platform/errors.hpp"

namespace orvane::desktop_settings::commands {

struct SettingsError {
  // A key outside the settings page's table.
  struct UnknownSetting { std::string section; std::string key; };
  // A value outside a key's list: "unknown {what} '{value}'. Valid: {valid}".
  struct UnknownValue { std::string what; std::string value; std::string valid; };
  // A key's rule refused the text in a sentence of its own (or the engine rules').
  struct Refused { std::string sentence; };
  // The consent basis does not read; the basis reader's own words.
  struct ConsentBasis { std::string reason; };
  struct Language { base::languages::LanguageError error; };
  // The settings file does not load strictly: it is left as it is.
  struct Load { config::ConfigLoadError error; };
  // "Failed to save config: {}".
  struct Save { IoError error; };
  // The file system's words alone.
  struct Io { IoError error; };
  // The login item.
  struct NoLoginItem {};
  // A file the opener may not see (`why`: the link rule's words), no opener, or its
  // failure.
  struct NotOpenable { std::filesystem::path path; std::string why; };
  struct NoOpener {};
  struct Open { platform::PlatformError error; };
  // The restart after a permission grant.
  struct RestartBlocked { std::vector<std::string> blockers; };
  struct RestartNeedsConfirmation {};
  struct NoRestartService {};
  using Variant = std::variant<UnknownSetting, UnknownValue, Refused, ConsentBasis, Language, Load, Save, Io,
                               NoLoginItem, NotOpenable, NoOpener, Open, RestartBlocked, RestartNeedsConfirmation,
                               NoRestartService>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SettingsError(A alt) : value(std::move(alt)) {}
  SettingsError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_settings::commands

// Why a change the set-up pages make to the settings (about you, the interface
// language, the vault) was refused or not saved: each text is the sentence the page
// shows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"

namespace orvane::desktop_setup {

struct SettingsChangeError {
  struct TooLong { std::string label; std::size_t limit = 0; };  // a profile field, in characters
  struct UnsupportedLanguage { std::string language; };
  struct FolderMissing { std::filesystem::path folder; };
  // The strict load refused the file, which is left as it is.
  struct Unloadable { config::ConfigLoadError error; };
  struct ProfileNotSaved { IoError error; };  // "Couldn’t save this: …"
  struct NotSaved { IoError error; };         // "Failed to save config: …"
  struct NotSetAside {};                      // the reset of an invalid file
  using Variant =
      std::variant<TooLong, UnsupportedLanguage, FolderMissing, Unloadable, ProfileNotSaved, NotSaved, NotSetAside>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SettingsChangeError(A alt) : value(std::move(alt)) {}
  SettingsChangeError(config::ConfigLoadError error) : value(Unloadable{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_setup

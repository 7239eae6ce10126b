// The About-you profile and the custom vocabulary as the settings pages change them.
// Their four writers share one process-wide settings lock, so two saves from the pages
// never interleave; the readers do not wait for it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_setup/settings_change_error.hpp"
#include "orvane/desktop_main/settings_inputs.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::transcribe::vocabulary {
struct VocabularyError;
}

namespace orvane::desktop_setup::commands {

// The one mutex of the About-you and vocabulary writers. A holder that leaves by an
// exception releases it and leaves nothing half done (each save is one rename), so it
// is never kept from the next writer.
class SettingsLock {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

 private:
  std::mutex mutex_;
};

// The one lock of the running program.
SettingsLock& settings_lock();

// White space runs made one space, ends trimmed; more than `limit` characters is
// "{label} can have up to {limit} characters.". Empty means no value.
std::expected<std::optional<std::string>, SettingsChangeError> normalize_profile_field(std::string_view text,
                                                                                       std::string_view label,
                                                                                       std::size_t limit);

// Normalizes the four fields in order (the first refusal ends it, nothing written),
// saves them and answers what was saved; the strict load's problem or "Couldn’t save
// this: {}" otherwise.
std::expected<desktop_main::commands::AboutYou, SettingsChangeError> save_about_you(
    SettingsLock& lock, const desktop_state::Settings& settings, const desktop_main::commands::AboutYou& about);

// One line for the settings page.
std::string vocabulary_error_message(const transcribe::vocabulary::VocabularyError& error);

struct AboutYouServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<std::filesystem::path()> vocabulary_path;  // vocabulary.toml in the per-user home
  SettingsLock* lock = &settings_lock();
};

// cmd_save_about_you, cmd_vocabulary_list, cmd_vocabulary_add, cmd_vocabulary_remove,
// cmd_vocabulary_set_variants.
void bind_about_you_rows(desktop_dispatch::Rows& rows, AboutYouServices services);

}  // namespace orvane::desktop_setup::commands

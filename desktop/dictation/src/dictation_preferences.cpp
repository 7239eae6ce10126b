// The dictation settings page's commands.
#include "orvane/desktop_dictation/dictation_preferences.hpp"

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation/experience.hpp"
#include "orvane/dictation_session/startup.hpp"

namespace orvane::desktop_dictation::dictation_experience {
namespace {

using commands::DictationCommandError;

constexpr std::size_t most_snippets = 128;
constexpr std::size_t longest_snippet_name = 80;
constexpr std::size_t longest_snippet_text = 8'192;

bool name_valid(std::string_view name) {
  if (name.empty() || name.size() > longest_snippet_name) return false;
  if (name.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return false;
  // Both ends checked apart: a name that is white space alone fails either way.
  return base::text::trim_start_white_space(name).size() == name.size() &&
         base::text::trim_end_white_space(name).size() == name.size();
}

bool text_valid(std::string_view text) {
  return !text.empty() && text.size() <= longest_snippet_text && text.find('\0') == std::string_view::npos;
}

// Two enabled entries with one hotkey but for different actions, one in each experience.
bool hotkey_moved(const std::vector<ParsedExtraShortcut>& old_entries,
                  const std::vector<ParsedExtraShortcut>& new_entries) {
  for (const auto& now : new_entries)
    for (const auto& before : old_entries)
      if (now.hotkey == before.hotkey && now.tag != before.tag) return true;
  return false;
}

}  // namespace

std::mutex& dictation_settings_lock() {
  static std::mutex lock;
  return lock;
}

bool snippets_valid(const std::map<std::string, std::string>& snippets) {
  if (snippets.size() > most_snippets) return false;
  for (const auto& [name, text] : snippets)
    if (!name_valid(name) || !text_valid(text)) return false;
  return true;
}

DictationPreferencesReply dictation_preferences(const PreferencesServices& services) {
  const config::Config config = services.settings->load();
  const bool ready = services.model_ready ? services.model_ready(config)
                                          : dictation_session::preflight_model(config).has_value();
  return preferences_reply(config, ready);
}

std::expected<void, DictationCommandError> save_preferences(const PreferencesServices& services,
                                                     const Preferences& preferences) {
  if (auto valid = preferences.experience.validate(); !valid)
    return std::unexpected(DictationCommandError::PreferencesInvalid{valid.error()});
  if (!snippets_valid(preferences.snippets)) return std::unexpected(DictationCommandError::Message{std::string(snippets_refusal)});

  config::Config config = services.settings->load();
  const config::DictationExperience old_experience = config.dictation.experience;
  const ExtraShortcutServices& shortcuts = services.shortcuts;
  if (shortcuts.parse_enabled) {
    // An invalid shortcut already stored blocks the save too: the user fixes it first.
    auto old_entries = shortcuts.parse_enabled(old_experience);
    if (!old_entries) return std::unexpected(std::move(old_entries.error()));
    auto new_entries = shortcuts.parse_enabled(preferences.experience);
    if (!new_entries) return std::unexpected(std::move(new_entries.error()));
    if (hotkey_moved(*old_entries, *new_entries))
      return std::unexpected(DictationCommandError::Message{std::string(shortcut_moved_refusal)});
  }
  if (shortcuts.reconcile) {
    if (auto changed = shortcuts.reconcile(old_experience, preferences.experience); !changed)
      return std::unexpected(std::move(changed.error()));
  }
  if (shortcuts.clear_error) shortcuts.clear_error();

  config.dictation.cleanup_engine = preferences.experience.writing_style == "literal" ? "none" : "rules";
  config.dictation.experience = preferences.experience;
  config.dictation.voice_snippets = preferences.snippets;
  if (auto saved = config.save_to(services.settings->path()); !saved) {
    std::string rollback = "restored";
    if (shortcuts.reconcile) {
      if (auto back = shortcuts.reconcile(preferences.experience, old_experience); !back)
        rollback = back.error().text();
    }
    return std::unexpected(DictationCommandError::PreferencesNotSaved{saved.error(), std::move(rollback)});
  }
  if (services.emit_to_all) services.emit_to_all("dictation:preferences-changed", "null");
  return {};
}

std::expected<void, DictationCommandError> save_dictation_preferences(const PreferencesServices& services,
                                                               const Preferences& preferences) {
  // A holder that throws releases the lock, so it never stays unusable; a lock held
  // elsewhere is waited for, as every change of these settings takes its turn.
  const std::lock_guard lock(dictation_settings_lock());
  return save_preferences(services, preferences);
}

const json::Record<DeviceEntry>& DeviceEntry::json_record() {
  static const json::Record<DeviceEntry> r{
      "DeviceEntry", {json::required("name", &DeviceEntry::name), json::required("label", &DeviceEntry::label)}};
  return r;
}

const json::Record<DictationDevices>& DictationDevices::json_record() {
  using D = DictationDevices;
  static const json::Record<D> r{"DictationDevices",
                                 {json::required("entries", &D::entries), json::required("lidClosed", &D::lid_closed),
                                  json::required("candidates", &D::candidates)}};
  return r;
}

DictationDevices dictation_devices(const desktop_state::Settings& settings, const DeviceProbes& probes) {
  namespace experience = dictation::dictation_experience;
  DictationDevices reply;
  for (auto& device : probes.devices ? probes.devices() : capture::list_input_devices_detailed())
    reply.entries.push_back({std::move(device.name), std::move(device.label)});
  const config::Config config = settings.load();
  reply.lid_closed = probes.lid_closed ? probes.lid_closed() : experience::laptop_lid_closed();
  // The sources dictation itself chooses from: their descriptions tell a laptop's own
  // microphone, which a closed lid rules out.
  std::vector<experience::InputMicrophone> sources;
  for (auto& source : probes.sources ? probes.sources() : capture::list_microphone_sources())
    sources.push_back({std::move(source.name), std::move(source.description)});
  std::optional<std::string_view> recording_device;
  if (config.recording.device) recording_device = *config.recording.device;
  reply.candidates =
      experience::microphone_candidates(config.dictation.experience, sources, recording_device, reply.lid_closed);
  return reply;
}

}  // namespace orvane::desktop_dictation::dictation_experience

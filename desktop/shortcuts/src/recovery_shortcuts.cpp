// The paste-last and recent-dictations shortcuts: their grabs moved between the saved
// settings and the new ones, their status for the settings page, and their presses.
#include "orvane/desktop_shortcuts/recovery_shortcuts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_dictation/dictation_target.hpp"
#include "orvane/desktop_dictation/text_delivery.hpp"
#include "orvane/desktop_shortcuts/paste_last_key.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"

namespace orvane::desktop_shortcuts::dictation_experience {
namespace {

namespace dd = desktop_dispatch;
using desktop_main::shortcut_manager::Hotkey;
using desktop_state::shortcut_manager::ShortcutStatus;
using shortcut_manager::ShortcutError;

constexpr std::string_view paste_last_slot = "dictation_paste_last";
constexpr std::string_view history_slot = "dictation_history";

struct StoredError {
  std::mutex mutex;
  std::optional<std::string> text;
};

StoredError& stored_error() {
  static StoredError stored;
  return stored;
}

void store_error(std::optional<std::string> text) {
  auto& stored = stored_error();
  const std::lock_guard lock(stored.mutex);
  stored.text = std::move(text);
}

config::DictationExperience load_experience(const RecoveryShortcutServices& services) {
  return services.settings->load().dictation.experience;
}

bool grabbed(const RecoveryShortcutServices& services, std::uint32_t id) {
  return services.registered->with([&](const std::set<std::uint32_t>& ids) { return ids.contains(id); });
}

bool held_by_program(const RecoveryShortcutServices& services, std::uint32_t id) {
  return grabbed(services, id) || (services.held_by_program && services.held_by_program(id));
}

std::expected<void, ShortcutError> grab(const RecoveryShortcutServices& services, const Hotkey& hotkey) {
  if (auto done = services.register_hotkey(hotkey); !done) return done;
  services.registered->with([&](std::set<std::uint32_t>& ids) { ids.insert(hotkey.id); });
  return {};
}

std::expected<void, ShortcutError> release(const RecoveryShortcutServices& services, std::uint32_t id) {
  if (auto done = services.unregister_hotkey(id); !done) return done;
  services.registered->with([&](std::set<std::uint32_t>& ids) { ids.erase(id); });
  return {};
}

void release_all(const RecoveryShortcutServices& services,
                 const std::vector<desktop_main::shortcut_manager::Hotkey>& hotkeys) {
  for (const auto& hotkey : hotkeys) (void)release(services, hotkey.id);
}

bool contains_id(const std::vector<RecoveryHotkey>& entries, std::uint32_t id) {
  return std::ranges::any_of(entries, [id](const RecoveryHotkey& e) { return e.hotkey.id == id; });
}

struct SlotSettings {
  bool enabled = false;
  std::string shortcut;
};

std::expected<SlotSettings, ShortcutError> slot_settings(const config::DictationExperience& e, std::string_view slot) {
  if (slot == paste_last_slot) return SlotSettings{e.paste_last_enabled, e.paste_last_shortcut};
  if (slot == history_slot) return SlotSettings{e.history_shortcut_enabled, e.history_shortcut};
  return std::unexpected(ShortcutError::UnknownRecoverySlot{});
}

}  // namespace

std::expected<std::vector<RecoveryHotkey>, ShortcutError> parse_recovery_shortcuts(
    const config::DictationExperience& experience) {
  std::vector<RecoveryHotkey> out;
  const auto add = [&](bool enabled, const std::string& text, std::uint8_t tag) -> std::expected<void, ShortcutError> {
    if (!enabled) return {};
    auto hotkey = desktop_main::shortcut_manager::parse_hotkey(text);
    if (!hotkey) return std::unexpected(ShortcutError::KeysRefused{hotkey.error().text()});
    out.push_back({*hotkey, tag});
    return {};
  };
  if (auto done = add(experience.paste_last_enabled, experience.paste_last_shortcut, paste_last_tag); !done)
    return std::unexpected(done.error());
  if (auto done = add(experience.history_shortcut_enabled, experience.history_shortcut, history_tag); !done)
    return std::unexpected(done.error());
  return out;
}

std::expected<void, ShortcutError> reconcile_recovery_shortcuts(const RecoveryShortcutServices& services,
                                                                const config::DictationExperience& from,
                                                                const config::DictationExperience& to) {
  const auto active = parse_recovery_shortcuts(from);
  if (!active) return std::unexpected(active.error());
  const auto desired = parse_recovery_shortcuts(to);
  if (!desired) return std::unexpected(desired.error());
  if (desired->size() == 2 && (*desired)[0].hotkey.id == (*desired)[1].hotkey.id)
    return std::unexpected(ShortcutError::SameKeys{});

  std::vector<desktop_main::shortcut_manager::Hotkey> added;
  for (const auto& entry : *desired) {
    // An entry kept from before stays grabbed; a suspended one is grabbed again.
    if (contains_id(*active, entry.hotkey.id) && grabbed(services, entry.hotkey.id)) continue;
    if (held_by_program(services, entry.hotkey.id)) {
      release_all(services, added);
      return std::unexpected(ShortcutError::UsedByPellum{});
    }
    if (auto done = grab(services, entry.hotkey); !done) {
      release_all(services, added);
      return std::unexpected(ShortcutError::RecoveryNotRegistered{done.error().text()});
    }
    added.push_back(entry.hotkey);
  }

  std::vector<Hotkey> released;
  for (const auto& entry : *active) {
    if (contains_id(*desired, entry.hotkey.id) || !grabbed(services, entry.hotkey.id)) continue;
    if (auto done = release(services, entry.hotkey.id); !done) {
      release_all(services, added);
      for (const auto& hotkey : released) (void)grab(services, hotkey);
      return std::unexpected(ShortcutError::RecoveryNotReleased{done.error().text()});
    }
    released.push_back(entry.hotkey);
  }
  return {};
}

void register_recovery_shortcuts_at_startup(const RecoveryShortcutServices& services) {
  // Nothing can be grabbed; each status says why.
  if (services.session_problem && services.session_problem()) return;
  const auto configured = load_experience(services);
  auto done = reconcile_recovery_shortcuts(services, config::DictationExperience{}, configured);
  if (done) {
    clear_recovery_shortcut_error();
    return;
  }
  const auto text = fmt::format("Paste Last and Recent Dictations shortcuts are off: {}", done.error().text());
  if (services.notify) services.notify("Dictation shortcut", text);
  store_error(text);
  if (services.emit_to_all) services.emit_to_all("dictation:warning", json::dump(json::Json(text)));
}

std::optional<std::string> recovery_shortcut_error() {
  auto& stored = stored_error();
  const std::lock_guard lock(stored.mutex);
  return stored.text;
}

void clear_recovery_shortcut_error() { store_error(std::nullopt); }

std::expected<desktop_state::shortcut_manager::ShortcutStatus, ShortcutError> recovery_shortcut_status(
    const RecoveryShortcutServices& services, std::string_view slot) {
  const auto settings = slot_settings(load_experience(services), slot);
  if (!settings) return std::unexpected(settings.error());
  const auto hotkey = desktop_main::shortcut_manager::parse_hotkey(settings->shortcut);
  if (!hotkey) return std::unexpected(ShortcutError::KeysRefused{hotkey.error().text()});
  const bool registered = settings->enabled && grabbed(services, hotkey->id);
  const bool permission = services.paste_access && services.paste_access();
  std::string message;
  if (registered && permission) {
    message = "On. Works in any app.";
  } else if (registered) {
    message = slot == paste_last_slot
                  ? "On, but Pellum can\u2019t paste yet: it copies your last dictation instead. Allow Accessibility "
                    "to paste it for you."
                  : "On, but Pellum can\u2019t paste yet: choosing a dictation copies it instead. Allow "
                    "Accessibility to paste it for you.";
  } else if (const auto problem = services.session_problem ? services.session_problem() : std::nullopt;
             settings->enabled && problem) {
    message = *problem;
  } else if (settings->enabled) {
    const auto stored = recovery_shortcut_error();
    message = stored ? fmt::format("Off: {} Turn it on to try again.", *stored)
                     : "Off: your system did not accept this shortcut. Turn it on to try again.";
  } else {
    message = "Off.";
  }
  desktop_state::shortcut_manager::ShortcutStatus out;
  out.slot = std::string(slot);
  out.enabled = registered;
  out.shortcut = settings->shortcut;
  out.needs_permission = registered && !permission;
  out.message = std::move(message);
  return out;
}

std::expected<void, ShortcutError> suspend_recovery_shortcut(const RecoveryShortcutServices& services,
                                                             std::string_view slot) {
  // Not between a save's check of the grabs and its change of them.
  const std::lock_guard lock(desktop_dictation::dictation_experience::dictation_settings_lock());
  const auto status = recovery_shortcut_status(services, slot);
  if (!status) return std::unexpected(status.error());
  if (!status->enabled) return {};
  const auto hotkey = desktop_main::shortcut_manager::parse_hotkey(status->shortcut);
  if (!hotkey) return std::unexpected(ShortcutError::KeysRefused{hotkey.error().text()});
  return release(services, hotkey->id);
}

std::expected<desktop_state::shortcut_manager::ShortcutStatus, ShortcutError> set_recovery_shortcut(
    const RecoveryShortcutServices& services,
    const desktop_dictation::dictation_experience::PreferencesServices& preferences, std::string_view slot,
    bool enabled, std::string_view shortcut, std::int64_t keycode) {
  if (keycode == 57 || keycode == 63) return std::unexpected(ShortcutError::NativeKey{});
  if (shortcut.size() > 50) return std::unexpected(ShortcutError::CombinationTooLong{});
  const auto parsed = desktop_main::shortcut_manager::parse_accelerator(shortcut);
  if (!parsed || !desktop_main::shortcut_manager::parse_hotkey(shortcut))
    return std::unexpected(ShortcutError::InvalidCombination{});
  if (!parsed->control && !parsed->alt && !parsed->command)
    return std::unexpected(ShortcutError::NoRecoveryModifier{});
  if (enabled && services.session_problem) {
    if (auto problem = services.session_problem()) return std::unexpected(ShortcutError::SessionProblem{*problem});
  }
  if (enabled) {
    auto entries = shortcut_manager::experience_shortcut_entries(services.settings->load());
    if (services.program_conflicts) std::ranges::move(services.program_conflicts(), std::back_inserter(entries));
    if (auto conflict = desktop_main::shortcut_manager::check_conflicts(slot, shortcut, keycode, entries, false))
      return std::unexpected(ShortcutError::KeysRefused{*conflict});
  }

  const std::lock_guard lock(desktop_dictation::dictation_experience::dictation_settings_lock());
  const auto config = preferences.settings->load();
  desktop_dictation::dictation_experience::Preferences wanted{config.dictation.experience,
                                                              config.dictation.voice_snippets};
  auto& e = wanted.experience;
  if (slot == paste_last_slot) {
    e.paste_last_enabled = enabled;
    e.paste_last_shortcut = std::string(shortcut);
  } else if (slot == history_slot) {
    e.history_shortcut_enabled = enabled;
    e.history_shortcut = std::string(shortcut);
  } else {
    return std::unexpected(ShortcutError::UnknownRecoverySlot{});
  }
  auto saved = desktop_dictation::dictation_experience::save_preferences(preferences, wanted);
  if (saved) return recovery_shortcut_status(services, slot);

  constexpr std::string_view refused = "Could not register shortcut: ";
  if (!enabled || !saved.error().text().starts_with(refused))
    return std::unexpected(ShortcutError::Refused{saved.error().text()});
  // The keys are kept, switched off, so the page shows what the user chose.
  (slot == paste_last_slot ? e.paste_last_enabled : e.history_shortcut_enabled) = false;
  if (auto off = save_preferences(preferences, wanted); !off)
    return std::unexpected(ShortcutError::Refused{off.error().text()});
  auto status = recovery_shortcut_status(services, slot);
  if (!status) return status;
  status->message = desktop_dictation::commands::shortcut_off_message(saved.error().text());
  return status;
}

commands::PasteLastKeyServices paste_last_key_services(const RecoveryShortcutServices& services, std::uint32_t id) {
  commands::PasteLastKeyServices key;
  key.paste_last_dictation = [services, id] {
    // The window in front is taken before anything of this program moves.
    if (services.capture_pending_target) services.capture_pending_target();
    run_recovery_shortcut_action(services, id);
  };
  key.hotkeys_suppressed = services.hotkeys_suppressed;
  key.spawn = services.spawn;
  return key;
}

bool on_recovery_hotkey(const RecoveryShortcutServices& services, std::uint32_t id, bool pressed) {
  if (!grabbed(services, id)) return false;
  (void)commands::on_paste_last_dictation_key(
      pressed ? desktop_recording::commands::KeyEvent::Pressed : desktop_recording::commands::KeyEvent::Released,
      paste_last_key_services(services, id));
  return true;
}

void run_recovery_shortcut_action(const RecoveryShortcutServices& services, std::uint32_t id) {
  const auto entries = parse_recovery_shortcuts(load_experience(services));
  if (!entries) return;
  const auto entry = std::ranges::find_if(*entries, [id](const RecoveryHotkey& e) { return e.hotkey.id == id; });
  if (entry == entries->end()) return;
  if (entry->tag == history_tag) {
    if (services.show_history) services.show_history();
    return;
  }
  if (services.dictation_running && services.dictation_running()) {
    if (services.notify) services.notify("Last dictation", "Finish the current dictation first.");
    return;
  }
  if (!services.paste_last) return;
  const auto result = services.paste_last();
  // The access check reads the refusal as the insertion's own sentence.
  std::expected<desktop_state::text_insertion::InsertionOutcome, std::string> pasted;
  if (result) pasted = *result;
  else pasted = std::unexpected(result.error().text());
  const bool access = services.paste_access && services.paste_access();
  using Checked =
      std::expected<desktop_state::text_insertion::InsertionOutcome, desktop_dictation::commands::HistoryError>;
  const Checked checked =
      pasted ? Checked(*pasted) : std::unexpected(desktop_dictation::commands::HistoryError::Message{pasted.error()});
  if (auto notice = desktop_dictation::commands::paste_access_check(checked, access); notice && services.notify)
    services.notify("Last dictation", *notice);
  if (pasted && services.emit_to_all)
    services.emit_to_all("dictation:insertion",
                         json::dump(desktop_dictation::text_insertion::insertion_payload(*pasted)));
}

std::expected<desktop_state::text_insertion::InsertionOutcome, ShortcutError> paste_last_into_pressed_window(
    const desktop_dictation::commands::HistoryServices& history,
    desktop_state::Guarded<std::optional<desktop_state::PendingDictationTarget>>& pending,
    std::chrono::steady_clock::time_point now) {
  const auto taken =
      pending.with([](std::optional<desktop_state::PendingDictationTarget>& slot) { return std::exchange(slot, {}); });
  auto latest = desktop_dictation::commands::latest_dictation();
  if (!latest) return std::unexpected(ShortcutError::Refused{latest.error().text()});
  std::optional<desktop_state::text_insertion::TargetContext> target;
  if (taken && now - taken->captured_at <= desktop_dictation::commands::pending_target_max_age) target = taken->target;
  const auto config = history.settings->load();
  return history.insert_text({.text = std::move(latest->cleaned_text),
                              .captured_target = std::move(target),
                              .native_allowed = true,
                              .restore_clipboard = !config.dictation.keep_text_on_clipboard});
}

desktop_dictation::dictation_experience::ExtraShortcutServices extra_shortcut_services(
    const RecoveryShortcutServices& services) {
  desktop_dictation::dictation_experience::ExtraShortcutServices out;
  out.parse_enabled = [](const config::DictationExperience& experience)
      -> std::expected<std::vector<desktop_dictation::dictation_experience::ParsedExtraShortcut>,
                       desktop_dictation::commands::DictationCommandError> {
    auto entries = parse_recovery_shortcuts(experience);
    if (!entries)
      return std::unexpected(
          desktop_dictation::commands::DictationCommandError::ShortcutsRefused{entries.error().text()});
    std::vector<desktop_dictation::dictation_experience::ParsedExtraShortcut> parsed;
    for (const auto& e : *entries) parsed.push_back({e.hotkey.id, e.tag});
    return parsed;
  };
  out.reconcile = [services](const config::DictationExperience& from, const config::DictationExperience& to)
      -> std::expected<void, desktop_dictation::commands::DictationCommandError> {
    if (auto done = reconcile_recovery_shortcuts(services, from, to); !done)
      return std::unexpected(desktop_dictation::commands::DictationCommandError::ShortcutsRefused{done.error().text()});
    return {};
  };
  out.clear_error = clear_recovery_shortcut_error;
  return out;
}

void bind_recovery_shortcut_rows(dd::Rows& rows) {
  rows.bind("cmd_dictation_shortcut_error", dd::command([] {
              const auto text = recovery_shortcut_error();
              return text ? json::Json(*text) : json::Json(nullptr);
            }));
}

}  // namespace orvane::desktop_shortcuts::dictation_experience

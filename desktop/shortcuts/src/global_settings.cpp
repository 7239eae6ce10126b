// The four fixed-choice shortcuts of the settings page and the shortcut manager's change
// command. A change moves the key grab first, then the cells, then the file; whatever
// fails later undoes what came before, so the running shortcut and the file agree.
#include "orvane/desktop_shortcuts/global_shortcut_settings.hpp"

#include <cstdio>
#include <cwctype>
#include <locale>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/setting_values.hpp"
#include "orvane/desktop_main/shortcut_accelerators.hpp"

namespace orvane::desktop_shortcuts::commands {
namespace {

namespace dd = desktop_dispatch;
namespace sm = shortcut_manager;
using desktop_state::shortcut_manager::ShortcutSlot;
using sm::ShortcutError;

struct SlotRow {
  desktop_state::Flag desktop_state::AppState::*enabled;
  desktop_state::Shared<std::string> desktop_state::AppState::*shortcut;
  const desktop_main::commands::ChoiceTable* choices;
  std::string_view name;  // as a clash names it
};

const SlotRow& row(GlobalSlot slot) {
  static const SlotRow rows[] = {
      {&desktop_state::AppState::global_hotkey_enabled, &desktop_state::AppState::global_hotkey_shortcut,
       &desktop_main::commands::recording_hotkey_choices, "quick thought hotkey"},
      {&desktop_state::AppState::live_shortcut_enabled, &desktop_state::AppState::live_shortcut,
       &desktop_main::commands::live_shortcut_choices, "live transcript"},
      {&desktop_state::AppState::dictation_shortcut_enabled, &desktop_state::AppState::dictation_shortcut,
       &desktop_main::commands::dictation_shortcut_choices, "dictation"},
      {&desktop_state::AppState::palette_shortcut_enabled, &desktop_state::AppState::palette_shortcut,
       &desktop_main::commands::palette_shortcut_choices, "palette"},
  };
  return rows[static_cast<std::size_t>(slot)];
}

void store_section(config::Config& config, GlobalSlot slot, bool enabled, const std::string& shortcut) {
  auto put = [&](auto& section) {
    section.shortcut_enabled = enabled;
    section.shortcut = shortcut;
  };
  switch (slot) {
    case GlobalSlot::QuickThought: put(config.global_hotkey); break;
    case GlobalSlot::LiveTranscript: put(config.live_transcript); break;
    case GlobalSlot::Dictation: put(config.dictation); break;
    case GlobalSlot::Palette: put(config.palette); break;
  }
}

std::shared_ptr<const desktop_state::Settings> settings_of(const GlobalShortcutServices& s) {
  return s.settings ? s.settings : desktop_state::Settings::program();
}

// Strict: a file that does not load is refused, never saved back as the defaults.
std::expected<config::Config, ShortcutError> save_slot(const GlobalShortcutServices& s, GlobalSlot slot,
                                                       bool enabled, const std::string& shortcut) {
  const auto settings = settings_of(s);
  auto config = settings->load_strict();
  if (!config) return std::unexpected(ShortcutError::ConfigNotRead{std::move(config.error())});
  store_section(*config, slot, enabled, shortcut);
  if (auto saved = config->save_to(settings->path()); !saved)
    return std::unexpected(ShortcutError::ConfigNotSaved{std::move(saved.error())});
  return std::move(*config);
}

std::optional<std::string> clash(const desktop_state::AppState& state, GlobalSlot slot, bool enabled,
                                 const std::string& requested) {
  if (slot == GlobalSlot::Palette && enabled) {
    for (const GlobalSlot other : {GlobalSlot::Dictation, GlobalSlot::LiveTranscript, GlobalSlot::QuickThought}) {
      const SlotRow& r = row(other);
      if ((state.*r.enabled)->load() && (state.*r.shortcut)->get() == requested)
        return fmt::format("{} is already used by the {} shortcut", requested, r.name);
    }
  }
  // Whether or not the quick-thought key is on: switching it on later must not clash.
  if (slot == GlobalSlot::Dictation && state.global_hotkey_shortcut->get() == requested)
    return fmt::format("{} is already used by the quick-thought shortcut. Choose a different dictation shortcut.",
                       requested);
  return std::nullopt;
}

// The old grab could not come back: the palette is off, in the file too, rather than
// shown on while nothing listens.
ShortcutError force_palette_off(const GlobalShortcutServices& s, const std::string& old_shortcut,
                                const ShortcutError& restore_error, const std::string& requested) {
  std::fputs(
      fmt::format("[palette-shortcut] rollback re-register of {} failed: {}\n", old_shortcut, restore_error.text())
          .c_str(),
      stderr);
  s.state->palette_shortcut_enabled->store(false);
  if (auto saved = save_slot(s, GlobalSlot::Palette, false, old_shortcut); !saved)
    std::fputs(
        fmt::format("[palette-shortcut] failed to persist force-disabled state: {}\n", saved.error().text()).c_str(),
        stderr);
  return ShortcutError::PaletteForcedOff{requested};
}

bool unicode_alnum(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  static const std::locale* utf8 = [] () -> const std::locale* {
    try {
      return new std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
      return nullptr;
    }
  }();
  if (utf8 == nullptr || cp > WCHAR_MAX) return false;
  return std::use_facet<std::ctype<wchar_t>>(*utf8).is(std::ctype_base::alnum, static_cast<wchar_t>(cp));
}

std::optional<ShortcutError> check_request(const std::string& shortcut, std::int64_t keycode) {
  if (shortcut.size() > 50) return ShortcutError::TooLong{};
  for (std::size_t at = 0; at < shortcut.size();) {
    const auto scalar = base::text::decode(shortcut, at);
    const char32_t cp = scalar.value;
    if (!scalar.valid || !(cp == '+' || cp == '_' || cp == ' ' || unicode_alnum(cp)))
      return ShortcutError::InvalidCharacters{shortcut};
    at += scalar.size;
  }
  if (keycode < -1 || keycode > 255) return ShortcutError::InvalidKeycode{keycode};
  return std::nullopt;
}

}  // namespace

desktop_main::commands::ShortcutSettings global_shortcut_settings(const desktop_state::AppState& state,
                                                                  GlobalSlot slot) {
  const SlotRow& r = row(slot);
  return {(state.*r.enabled)->load(), (state.*r.shortcut)->get(), shortcut_choices(*r.choices)};
}

std::expected<desktop_main::commands::ShortcutSettings, ShortcutError> set_global_shortcut(
    const GlobalShortcutServices& s, GlobalSlot slot, bool enabled, const std::string& shortcut) {
  const SlotRow& r = row(slot);
  desktop_state::AppState& state = *s.state;
  if (auto valid = desktop_main::commands::validate_choice(shortcut, *r.choices); !valid)
    return std::unexpected(ShortcutError::KeysRefused{valid.error().text()});
  if (auto clashing = clash(state, slot, enabled, shortcut))
    return std::unexpected(ShortcutError::KeysRefused{*clashing});
  // The quick-thought key is a slot of the shortcut manager: checked as the manager
  // checks its slots, whichever page sets it.
  if (enabled && slot == GlobalSlot::QuickThought && s.held_keys) {
    if (auto taken = desktop_main::shortcut_manager::check_conflicts("quick_thought", shortcut, -1, s.held_keys(), true))
      return std::unexpected(ShortcutError::KeysRefused{*taken});
  }
  if (enabled && s.session_problem) {
    if (auto problem = s.session_problem()) return std::unexpected(ShortcutError::SessionProblem{*problem});
  }
  const std::string old_shortcut = (state.*r.shortcut)->get();
  const bool old_enabled = (state.*r.enabled)->load();
  const bool managed = slot == GlobalSlot::QuickThought && s.hold_quick_thought && s.release_quick_thought;
  const auto grab = [&](const std::string& text) {
    return managed ? s.hold_quick_thought(text) : s.register_accelerator(text);
  };
  const auto release = [&](const std::string& text) {
    return managed ? s.release_quick_thought() : s.unregister_accelerator(text);
  };

  if (old_enabled) {
    if (auto released = release(old_shortcut); !released)
      return std::unexpected(
          ShortcutError::PreviousNotUnregistered{old_shortcut, released.error().text(), slot == GlobalSlot::Palette});
  }
  if (enabled) {
    if (auto grabbed = grab(shortcut); !grabbed) {
      const ShortcutError refused = ShortcutError::GrabRefused{shortcut, grabbed.error().text()};
      if (!old_enabled) return std::unexpected(refused);
      auto restored = grab(old_shortcut);
      if (!restored && slot == GlobalSlot::Palette)
        return std::unexpected(force_palette_off(s, old_shortcut, restored.error(), shortcut));
      return std::unexpected(refused);
    }
  }
  (state.*r.enabled)->store(enabled);
  (state.*r.shortcut)->set(shortcut);

  auto saved = save_slot(s, slot, enabled, shortcut);
  if (!saved) {
    // The file keeps the old shortcut: so does the running program.
    if (enabled) (void)release(shortcut);
    bool restored = true;
    if (old_enabled) {
      if (auto again = grab(old_shortcut); !again) {
        if (slot == GlobalSlot::Palette)
          return std::unexpected(force_palette_off(s, old_shortcut, again.error(), shortcut));
        std::fputs(
            fmt::format("[shortcut] rollback re-register of {} failed: {}\n", old_shortcut, again.error().text())
                .c_str(),
            stderr);
        restored = false;
      }
    }
    (state.*r.enabled)->store(old_enabled && restored);
    (state.*r.shortcut)->set(old_shortcut);
    return std::unexpected(std::move(saved.error()));
  }
  if (slot == GlobalSlot::Dictation && enabled && s.preload_dictation) {
    try {
      std::thread([preload = s.preload_dictation, config = std::move(*saved)] { preload(config); }).detach();
    } catch (const std::system_error&) {
      // Only a warm-up: the first dictation loads the model itself.
    }
  }
  return global_shortcut_settings(state, slot);
}

std::expected<std::vector<TaggedHotkey>, ShortcutError> parse_enabled_shortcuts(
    const std::vector<OptionalShortcut>& entries) {
  std::vector<TaggedHotkey> parsed;
  for (const OptionalShortcut& entry : entries) {
    if (!entry.enabled) continue;
    auto hotkey = desktop_main::shortcut_manager::parse_hotkey(entry.shortcut);
    if (!hotkey) return std::unexpected(ShortcutError::InvalidShortcut{});
    if ((hotkey->modifiers &
         (desktop_main::shortcut_manager::hotkey_alt | desktop_main::shortcut_manager::hotkey_control |
          desktop_main::shortcut_manager::hotkey_super)) == 0)
      return std::unexpected(ShortcutError::NoModifier{});
    parsed.push_back({std::move(*hotkey), entry.tag});
  }
  return parsed;
}

std::expected<json::Json, ShortcutError> set_shortcut_command(const SetShortcutServices& s, std::string_view slot_text,
                                                              bool enabled, const std::string& shortcut,
                                                              std::int64_t keycode, bool allow_system) {
  if (slot_text == "dictation_history" || slot_text == "dictation_paste_last") {
    if (!s.recovery_slot) return std::unexpected(ShortcutError::NotAvailableYet{std::string(slot_text)});
    return s.recovery_slot(slot_text, enabled, shortcut, keycode);
  }
  desktop_state::shortcut_manager::ShortcutSlot slot;
  if (slot_text == "dictation") {
    slot = desktop_state::shortcut_manager::ShortcutSlot::Dictation;
  } else if (slot_text == "quick_thought") {
    slot = desktop_state::shortcut_manager::ShortcutSlot::QuickThought;
  } else {
    return std::unexpected(ShortcutError::UnknownSlot{std::string(slot_text)});
  }
  if (auto refused = check_request(shortcut, keycode)) return std::unexpected(*refused);

  const auto& app = s.app;
  const auto settings = app->settings ? app->settings : desktop_state::Settings::program();
  std::optional<std::string> note;
  if (enabled && slot == desktop_state::shortcut_manager::ShortcutSlot::Dictation) {
    // Read leniently: only the destination is asked; the manager's save reads strictly.
    const auto config = settings->load();
    if (s.permission_refusal)
      note = s.permission_refusal(config, desktop_state::shortcut_manager::is_native_keycode(keycode));
    if (!note && s.microphone_refusal) note = s.microphone_refusal();
  }
  const bool effective = enabled && !note;
  auto status = app->manager->with([&](desktop_state::shortcut_manager::ShortcutManager& manager) {
    return sm::set_shortcut(manager, slot, effective, {shortcut, keycode}, allow_system, app);
  });
  if (!status) return std::unexpected(std::move(status.error()));
  if (note) status->message = *note;
  // The note lives only in this answer and its event; the manager's own status has none.
  if (note) {
    if (desktop_state::Shell* running = app->shell ? app->shell() : nullptr; running != nullptr)
      (void)running->emit("shortcut:status", sm::status_json(*status).dump());
  } else {
    sm::emit_shortcut_status(app, slot);
  }
  if (slot == desktop_state::shortcut_manager::ShortcutSlot::Dictation && effective && s.preload_dictation) {
    try {
      std::thread([preload = s.preload_dictation, config = settings->load()] { preload(config); })
          .detach();
    } catch (const std::system_error&) {
      // Only a warm-up: the first dictation loads the model itself.
    }
  }
  return sm::status_json(*status);
}

void bind_global_shortcut_rows(dd::Rows& rows, const GlobalShortcutServices& global, const SetShortcutServices& set) {
  auto read = [global](GlobalSlot slot) {
    return dd::command([global, slot] { return global_shortcut_settings(*global.state, slot); });
  };
  auto change = [global](GlobalSlot slot) {
    return dd::command(dd::key<bool>("enabled"), dd::key<std::string>("shortcut"),
                       [global, slot](bool enabled, const std::string& shortcut) {
                         return set_global_shortcut(global, slot, enabled, shortcut);
                       });
  };
  rows.bind("cmd_live_shortcut_settings", read(GlobalSlot::LiveTranscript));
  rows.bind("cmd_palette_settings", read(GlobalSlot::Palette));
  rows.bind("cmd_set_dictation_shortcut", change(GlobalSlot::Dictation));
  rows.bind("cmd_set_global_hotkey", change(GlobalSlot::QuickThought));
  rows.bind("cmd_set_live_shortcut", change(GlobalSlot::LiveTranscript));
  rows.bind("cmd_set_palette_shortcut", change(GlobalSlot::Palette));
  rows.bind("cmd_set_shortcut",
            dd::command(dd::key<std::string>("slot"), dd::key<bool>("enabled"), dd::key<std::string>("shortcut"),
                        dd::key<std::int64_t>("keycode"), dd::optional_key<bool>("allowSystem"),
                        [set](const std::string& slot, bool enabled, const std::string& shortcut,
                              std::int64_t keycode,
                              std::optional<bool> allow_system) -> std::expected<dd::Answer, ShortcutError> {
                          // Only "Use anyway" sends it: any other set keeps the desktop's own keys refused.
                          auto answered = set_shortcut_command(set, slot, enabled, shortcut, keycode,
                                                               allow_system.value_or(false));
                          if (!answered) return std::unexpected(answered.error());
                          return dd::answer_record(*answered);
                        }));
}

}  // namespace orvane::desktop_shortcuts::commands

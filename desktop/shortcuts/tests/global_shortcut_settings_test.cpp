// The settings page's shortcuts: the four fixed-choice shortcut_slot_cases with their key grabs, cells
// and saved settings kept in step through clashes, refused grabs and failed saves; the
// shortcut manager's change command with its request checks and permission note; and
// the optional shortcuts' reader. Over a fake window shell.
#include "orvane/desktop_shortcuts/global_shortcut_settings.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_main/setting_values.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_shortcuts::commands {

using desktop_main::commands::ShortcutSettings;

namespace {

namespace fs = std::filesystem;
namespace dd = desktop_dispatch;
namespace sm = shortcut_manager;
using sm::ShortcutError;
using test_support::read_text;
using test_support::write_text;

std::uint32_t grab_id_of(const std::string& accelerator) {
  return desktop_main::shortcut_manager::parse_hotkey(accelerator)->id;
}

struct GlobalShortcuts : test_support::DataDirTest {
  fs::path config = tmp_ / "config.toml";
  desktop_test_support::FakeShell shell;
  std::shared_ptr<desktop_state::AppState> state = std::make_shared<desktop_state::AppState>(
      desktop_state::make_app_state(config::Config{}, config::Config{}, desktop_state::ActivationState{}));
  std::optional<std::string> problem;
  int preloads = 0;
  GlobalShortcutServices services;

  GlobalShortcuts() {
    write_text(config, "[general]\n");
    services.state = state;
    services.settings = std::make_shared<const desktop_state::Settings>(std::function<fs::path()>([this] { return config; }));
    services.register_accelerator = [this](const std::string& text) -> std::expected<void, ShortcutError> {
      const auto hotkey = desktop_main::shortcut_manager::parse_hotkey(text);
      if (auto r = shell.register_hotkey(hotkey->id, hotkey->modifiers, hotkey->keysym); !r)
        return std::unexpected(ShortcutError::Refused{r.error().text()});
      return {};
    };
    services.unregister_accelerator = [this](const std::string& text) -> std::expected<void, ShortcutError> {
      if (auto r = shell.unregister_hotkey(grab_id_of(text)); !r)
        return std::unexpected(ShortcutError::Refused{r.error().text()});
      return {};
    };
    services.session_problem = [this] { return problem; };
  }

  std::expected<ShortcutSettings, ShortcutError> set(GlobalSlot slot, bool enabled,
                                                                             const std::string& text) {
    return set_global_shortcut(services, slot, enabled, text);
  }
  std::vector<std::uint32_t> grabbed() const {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, grab] : shell.grabs()) ids.push_back(id);
    return ids;
  }
  config::Config saved() const { return config::Config::load_from(config); }
};

struct ShortcutSlotCase {
  GlobalSlot slot;
  const desktop_main::commands::ChoiceTable* table;
  bool (*saved_on)(const config::Config&);
  std::string (*saved_text)(const config::Config&);
};
const std::vector<ShortcutSlotCase> shortcut_slot_cases = {
    {GlobalSlot::QuickThought, &desktop_main::commands::recording_hotkey_choices,
     [](const config::Config& c) { return c.global_hotkey.shortcut_enabled; },
     [](const config::Config& c) { return c.global_hotkey.shortcut; }},
    {GlobalSlot::LiveTranscript, &desktop_main::commands::live_shortcut_choices,
     [](const config::Config& c) { return c.live_transcript.shortcut_enabled; },
     [](const config::Config& c) { return c.live_transcript.shortcut; }},
    {GlobalSlot::Dictation, &desktop_main::commands::dictation_shortcut_choices,
     [](const config::Config& c) { return c.dictation.shortcut_enabled; },
     [](const config::Config& c) { return c.dictation.shortcut; }},
    {GlobalSlot::Palette, &desktop_main::commands::palette_shortcut_choices,
     [](const config::Config& c) { return c.palette.shortcut_enabled; },
     [](const config::Config& c) { return c.palette.shortcut; }},
};

TEST_F(GlobalShortcuts, EverySlotTakesEachOfItsChoicesAndMovesItsGrab) {
  for (const auto& c : shortcut_slot_cases) {
    std::string previous;
    for (const desktop_main::commands::ChoiceRow& choice : *c.table) {
      const std::string value(choice.value);
      const auto changed = set(c.slot, true, value);
      ASSERT_TRUE(changed) << value << ": " << changed.error().text();
      EXPECT_EQ(*changed, (ShortcutSettings{true, value, shortcut_choices(*c.table)}));
      EXPECT_EQ(global_shortcut_settings(*state, c.slot), *changed);
      EXPECT_EQ(grabbed(), std::vector<std::uint32_t>{grab_id_of(value)}) << value;
      EXPECT_TRUE(c.saved_on(saved()));
      EXPECT_EQ(c.saved_text(saved()), value);
      previous = value;
    }
    // Off keeps the chosen text, saves the switch and releases the grab.
    const std::string first(c.table->front().value);
    const auto off = set(c.slot, false, first);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->enabled);
    EXPECT_EQ(off->shortcut, first);
    EXPECT_TRUE(grabbed().empty());
    EXPECT_FALSE(c.saved_on(saved()));
    EXPECT_EQ(c.saved_text(saved()), first);
  }
  // The rest of the file survives every change.
  EXPECT_NE(read_text(config).find("[general]"), std::string::npos);
}

TEST_F(GlobalShortcuts, OnlyTheTablesTextsExactly) {
  const std::string before = read_text(config);
  EXPECT_EQ(set(GlobalSlot::QuickThought, true, "CmdOrCtrl+Shift+X").error().text(),
            "Unsupported shortcut: CmdOrCtrl+Shift+X. Choose one of: Ctrl + Shift + M, Ctrl + Shift + J, "
            "Ctrl + Shift + T");
  EXPECT_TRUE(set(GlobalSlot::Palette, true, "cmdorctrl+shift+k").error().text().starts_with("Unsupported shortcut: "));
  EXPECT_TRUE(set(GlobalSlot::Dictation, false, "").error().text().starts_with("Unsupported shortcut: "));
  EXPECT_EQ(read_text(config), before);
  EXPECT_TRUE(grabbed().empty());
}

TEST_F(GlobalShortcuts, ClashesAcrossSlots) {
  struct Case {
    const char* what;
    desktop_state::Flag desktop_state::AppState::*other_on;
    desktop_state::Shared<std::string> desktop_state::AppState::*other_text;
    std::string other_shortcut;
    bool other_enabled;
    GlobalSlot slot;
    bool enabled;
    std::string requested;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"palette after an on dictation", &desktop_state::AppState::dictation_shortcut_enabled,
       &desktop_state::AppState::dictation_shortcut, "CmdOrCtrl+Shift+K", true, GlobalSlot::Palette, true,
       "CmdOrCtrl+Shift+K", "CmdOrCtrl+Shift+K is already used by the dictation shortcut"},
      {"palette after an off dictation", &desktop_state::AppState::dictation_shortcut_enabled,
       &desktop_state::AppState::dictation_shortcut, "CmdOrCtrl+Shift+K", false, GlobalSlot::Palette, true,
       "CmdOrCtrl+Shift+K", std::nullopt},
      {"palette after the live transcript", &desktop_state::AppState::live_shortcut_enabled,
       &desktop_state::AppState::live_shortcut, "CmdOrCtrl+Shift+O", true, GlobalSlot::Palette, true,
       "CmdOrCtrl+Shift+O", "CmdOrCtrl+Shift+O is already used by the live transcript shortcut"},
      {"palette after the quick thought", &desktop_state::AppState::global_hotkey_enabled,
       &desktop_state::AppState::global_hotkey_shortcut, "CmdOrCtrl+Shift+U", true, GlobalSlot::Palette, true,
       "CmdOrCtrl+Shift+U", "CmdOrCtrl+Shift+U is already used by the quick thought hotkey shortcut"},
      {"palette switched off", &desktop_state::AppState::dictation_shortcut_enabled,
       &desktop_state::AppState::dictation_shortcut, "CmdOrCtrl+Shift+K", true, GlobalSlot::Palette, false,
       "CmdOrCtrl+Shift+K", std::nullopt},
      {"dictation after an off quick thought", &desktop_state::AppState::global_hotkey_enabled,
       &desktop_state::AppState::global_hotkey_shortcut, "CmdOrCtrl+Shift+D", false, GlobalSlot::Dictation, false,
       "CmdOrCtrl+Shift+D",
       "CmdOrCtrl+Shift+D is already used by the quick-thought shortcut. Choose a different dictation shortcut."},
      {"live transcript beside the quick thought", &desktop_state::AppState::global_hotkey_enabled,
       &desktop_state::AppState::global_hotkey_shortcut, "CmdOrCtrl+Shift+T", true, GlobalSlot::LiveTranscript, true,
       "CmdOrCtrl+Shift+T", std::nullopt},
  };
  for (const auto& c : cases) {
    state = std::make_shared<desktop_state::AppState>(
        desktop_state::make_app_state(config::Config{}, config::Config{}, desktop_state::ActivationState{}));
    services.state = state;
    state->palette_shortcut_enabled->store(false);
    (state.get()->*c.other_on)->store(c.other_enabled);
    (state.get()->*c.other_text)->set(c.other_shortcut);
    const auto changed = set(c.slot, c.enabled, c.requested);
    if (c.refusal) {
      EXPECT_EQ(changed.error().text(), *c.refusal) << c.what;
    } else {
      EXPECT_TRUE(changed) << c.what << ": " << changed.error().text();
    }
  }
}

// Settings' quick-thought key is the shortcut manager's slot, as the console's is: the
// change moves that one registration, never a grab of its own beside it, and a key
// another of the program's shortcuts holds is refused.
TEST_F(GlobalShortcuts, TheQuickThoughtKeyIsTheShortcutManagersSlot) {
  std::vector<std::string> held;
  int released = 0;
  services.hold_quick_thought = [&](const std::string& text) -> std::expected<void, ShortcutError> {
    held.push_back(text);
    return {};
  };
  services.release_quick_thought = [&]() -> std::expected<void, ShortcutError> {
    ++released;
    return {};
  };
  services.held_keys = [] {
    return std::vector<desktop_main::shortcut_manager::ConflictEntry>{
        {"CmdOrCtrl+Shift+T", "dictation", "Dictation", -1}, {"CmdOrCtrl+Shift+J", "quick_thought", "Quick Thought", -1}};
  };
  ASSERT_TRUE(set(GlobalSlot::QuickThought, true, "CmdOrCtrl+Shift+M"));
  ASSERT_TRUE(set(GlobalSlot::QuickThought, true, "CmdOrCtrl+Shift+J")) << "its own slot's key is no clash";
  EXPECT_EQ(held, (std::vector<std::string>{"CmdOrCtrl+Shift+M", "CmdOrCtrl+Shift+J"}));
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(grabbed().empty()) << "a grab beside the manager's";
  EXPECT_EQ(set(GlobalSlot::QuickThought, true, "CmdOrCtrl+Shift+T").error().text(),
            "Ctrl+Shift+T is already used by Dictation. Choose a different shortcut.");
  ASSERT_TRUE(set(GlobalSlot::QuickThought, false, "CmdOrCtrl+Shift+J"));
  EXPECT_EQ(released, 2);
  EXPECT_FALSE(state->global_hotkey_enabled->load());
  EXPECT_FALSE(saved().global_hotkey.shortcut_enabled);
}

TEST_F(GlobalShortcuts, AKeyHeldElsewhereKeepsTheOldShortcut) {
  ASSERT_TRUE(set(GlobalSlot::QuickThought, true, "CmdOrCtrl+Shift+M"));
  const std::string before = read_text(config);
  shell.hold_elsewhere("j");
  EXPECT_EQ(set(GlobalSlot::QuickThought, true, "CmdOrCtrl+Shift+J").error().text(),
            "Could not register CmdOrCtrl+Shift+J. Another app may already be using it. (another program holds j)");
  EXPECT_EQ(global_shortcut_settings(*state, GlobalSlot::QuickThought).shortcut, "CmdOrCtrl+Shift+M");
  EXPECT_TRUE(state->global_hotkey_enabled->load());
  EXPECT_EQ(grabbed(), std::vector<std::uint32_t>{grab_id_of("CmdOrCtrl+Shift+M")});
  EXPECT_EQ(read_text(config), before);

  // A grab that cannot be released changes nothing either.
  shell.fail_ungrab(true);
  EXPECT_EQ(set(GlobalSlot::QuickThought, true, "CmdOrCtrl+Shift+T").error().text(),
            "Could not unregister CmdOrCtrl+Shift+M: the grab cannot be released");
  EXPECT_EQ(global_shortcut_settings(*state, GlobalSlot::QuickThought).shortcut, "CmdOrCtrl+Shift+M");
}

TEST_F(GlobalShortcuts, APaletteWhoseOldKeyCannotComeBackIsSwitchedOff) {
  ASSERT_TRUE(set(GlobalSlot::Palette, true, "CmdOrCtrl+Shift+K"));
  shell.hold_elsewhere("o");
  shell.hold_elsewhere("k");
  EXPECT_EQ(set(GlobalSlot::Palette, true, "CmdOrCtrl+Shift+O").error().text(),
            "Could not register CmdOrCtrl+Shift+O and could not restore the previous shortcut. Palette shortcut is "
            "now disabled \u2014 set a different binding from Settings to re-enable.");
  EXPECT_FALSE(state->palette_shortcut_enabled->load());
  EXPECT_FALSE(saved().palette.shortcut_enabled);
  EXPECT_EQ(saved().palette.shortcut, "CmdOrCtrl+Shift+K");
  EXPECT_TRUE(grabbed().empty());
}

TEST_F(GlobalShortcuts, AFailedSaveUndoesTheGrabAndTheCells) {
  for (const auto& c : shortcut_slot_cases) {
    config = tmp_ / "config.toml";
    const std::string first(c.table->at(0).value), second(c.table->at(1).value);
    ASSERT_TRUE(set(c.slot, true, first));
    // The settings writer refuses a link.
    const fs::path link = tmp_ / "linked.toml";
    fs::remove(link);
    fs::create_symlink(config, link);
    config = link;
    const std::string before = read_text(config);
    const auto unsaved = set(c.slot, true, second);
    ASSERT_FALSE(unsaved) << second;
    EXPECT_TRUE(unsaved.error().text().starts_with("Failed to save config: ")) << unsaved.error().text();
    EXPECT_EQ(global_shortcut_settings(*state, c.slot),
              (ShortcutSettings{true, first, shortcut_choices(*c.table)}));
    EXPECT_EQ(grabbed(), std::vector<std::uint32_t>{grab_id_of(first)}) << first;
    EXPECT_EQ(read_text(config), before);
    // And a switch-off that cannot be saved leaves the key working.
    ASSERT_FALSE(set(c.slot, false, first));
    EXPECT_TRUE(global_shortcut_settings(*state, c.slot).enabled);
    EXPECT_EQ(grabbed(), std::vector<std::uint32_t>{grab_id_of(first)});
    config = tmp_ / "config.toml";
    ASSERT_TRUE(set(c.slot, false, first));
  }
}

TEST_F(GlobalShortcuts, SettingsThatDoNotLoadAreNotRewritten) {
  write_text(config, "[palette\nshortcut = 1\n");
  const auto refused = set(GlobalSlot::LiveTranscript, true, "CmdOrCtrl+Alt+L");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Failed to save config: ")) << refused.error().text();
  EXPECT_EQ(read_text(config), "[palette\nshortcut = 1\n");
  EXPECT_FALSE(state->live_shortcut_enabled->load());
  EXPECT_TRUE(grabbed().empty());
}

TEST_F(GlobalShortcuts, WithoutGlobalKeysNothingIsTouched) {
  problem = "Global shortcuts are not available under Wayland.";
  const std::string before = read_text(config);
  EXPECT_EQ(set(GlobalSlot::Palette, true, "CmdOrCtrl+Shift+O").error().text(), *problem);
  EXPECT_EQ(read_text(config), before);
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(GlobalShortcuts, TheDictationModelWarmsOnlyWhenItsShortcutGoesOn) {
  services.preload_dictation = [this](const config::Config&) { ++preloads; };
  ASSERT_TRUE(set(GlobalSlot::Dictation, false, "CmdOrCtrl+Shift+D"));
  ASSERT_TRUE(set(GlobalSlot::LiveTranscript, true, "CmdOrCtrl+Shift+L"));
  EXPECT_EQ(preloads, 0);
}

TEST_F(GlobalShortcuts, Rows) {
  dd::Rows rows;
  bind_global_shortcut_rows(rows, services, {});
  const auto grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_live_shortcut_settings","cmd_palette_settings",)"
      R"("cmd_set_palette_shortcut","cmd_set_live_shortcut"]}})");
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};
  const auto changed =
      invoke.answer("cmd_set_palette_shortcut", nlohmann::json{{"enabled", true}, {"shortcut", "CmdOrCtrl+Shift+U"}});
  ASSERT_TRUE(changed.ok) << changed.json;
  const auto read = nlohmann::json::parse(invoke.answer("cmd_palette_settings", nlohmann::json::object()).json);
  EXPECT_EQ(read["shortcut"], "CmdOrCtrl+Shift+U");
  EXPECT_EQ(read["enabled"], true);
  EXPECT_EQ(read["choices"][2]["label"], "Ctrl + Shift + U");
  EXPECT_FALSE(
      invoke.answer("cmd_set_live_shortcut", nlohmann::json{{"enabled", "yes"}, {"shortcut", "CmdOrCtrl+Shift+L"}}).ok);
}

// ---- The shortcut manager's change command ----

struct SetShortcut : GlobalShortcuts {
  std::vector<std::pair<std::string, bool>> permission_asks;
  std::optional<std::string> permission;
  std::optional<std::string> microphone;
  std::vector<std::string> recovery_calls;
  SetShortcutServices set_services;

  SetShortcut() {
    sm::ShortcutServices s;
    s.shell = [this]() -> desktop_state::Shell* { return &shell; };
    s.state = state;
    s.settings = std::make_shared<const desktop_state::Settings>(std::function<fs::path()>([this] { return config; }));
    s.register_hotkey =
        [this](const desktop_main::shortcut_manager::Hotkey& h) -> std::expected<std::uint32_t, ShortcutError> {
      if (auto r = shell.register_hotkey(h.id, h.modifiers, h.keysym); !r)
        return std::unexpected(ShortcutError::Refused{r.error().text()});
      return h.id;
    };
    s.unregister_hotkey = [this](std::uint32_t id) -> std::expected<void, ShortcutError> {
      if (auto r = shell.unregister_hotkey(id); !r)
        return std::unexpected(ShortcutError::Refused{r.error().text()});
      return {};
    };
    set_services.app = std::make_shared<const sm::ShortcutServices>(std::move(s));
    set_services.permission_refusal = [this](const config::Config&, bool input_monitoring) {
      permission_asks.emplace_back("dictation", input_monitoring);
      return permission;
    };
    set_services.microphone_refusal = [this] { return microphone; };
    set_services.preload_dictation = [this](const config::Config&) { ++preloads; };
    set_services.recovery_slot = [this](std::string_view slot, bool enabled, const std::string& text,
                                        std::int64_t keycode) -> std::expected<json::Json, ShortcutError> {
      recovery_calls.push_back(fmt::format("{} {} {} {}", slot, enabled, text, keycode));
      return json::Json("handled");
    };
  }
  std::expected<json::Json, ShortcutError> run(std::string slot, bool enabled, std::string text,
                                             std::int64_t keycode = -1, bool allow_system = false) {
    return set_shortcut_command(set_services, slot, enabled, text, keycode, allow_system);
  }
};

TEST_F(SetShortcut, RequestChecksComeBeforeAnyChange) {
  const std::string two_byte_26 = [] {
    std::string s;
    for (int i = 0; i < 26; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string slot, text;
    std::int64_t keycode;
    std::optional<std::string> refusal;  // none: passes the checks
  };
  const std::vector<Case> cases = {
      {"Dictation", "CmdOrCtrl+Shift+Space", -1, "Unknown shortcut slot: Dictation"},
      {"quick_thought", std::string(50, 'a'), -1, std::nullopt},
      {"quick_thought", std::string(51, 'a'), -1, "Shortcut string too long (max 50 characters)"},
      {"quick_thought", two_byte_26, -1, "Shortcut string too long (max 50 characters)"},
      {"quick_thought", "Cmd-Shift-K", -1, "Invalid characters in shortcut: Cmd-Shift-K"},
      {"quick_thought", "CmdOrCtrl+Shift+Space", 255, std::nullopt},
      {"quick_thought", "CmdOrCtrl+Shift+Space", 256, "Invalid keycode: 256"},
      {"quick_thought", "CmdOrCtrl+Shift+Space", -2, "Invalid keycode: -2"},
  };
  const std::string before = read_text(config);
  for (const auto& c : cases) {
    // Switched off, so what passes only saves the text.
    const auto answered = run(c.slot, false, c.text, c.keycode);
    if (c.refusal) {
      EXPECT_EQ(answered.error().text(), *c.refusal) << c.text;
    } else {
      EXPECT_TRUE(answered) << c.text << ": " << answered.error().text();
    }
  }
  write_text(config, before);
  EXPECT_EQ(run("dictation", true, "Ctrl+Shift+Space\u00e9!").error().text(),
            "Invalid characters in shortcut: Ctrl+Shift+Space\u00e9!");
  EXPECT_TRUE(grabbed().empty());
  EXPECT_EQ(read_text(config), before);
  EXPECT_TRUE(permission_asks.empty());  // disabling never asks
}

TEST_F(SetShortcut, TheHistorySlotsGoToTheirOwnSetter) {
  EXPECT_EQ(run("dictation_paste_last", true, "CmdOrCtrl+Alt+V", 12, true)->dump(), R"("handled")");
  EXPECT_EQ(recovery_calls, std::vector<std::string>{"dictation_paste_last true CmdOrCtrl+Alt+V 12"});
  EXPECT_TRUE(shell.calls().empty());
}

// Through the row's own reader, with the arguments the set-up step, the dictation
// settings and the shortcut recorder send: only "Use anyway" adds allowSystem, so a set
// without it reads as one that keeps the desktop's own keys refused.
TEST_F(SetShortcut, TheRowTakesThePagesArgumentsWithOrWithoutAllowSystem) {
  dd::Rows rows;
  bind_global_shortcut_rows(rows, services, set_services);
  const auto grants = *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":["cmd_set_shortcut"]}})");
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};
  struct Case {
    nlohmann::json args;
    std::optional<std::string> refusal;  // none: switched on
  };
  const std::string desktop_key =
      "Ctrl+Alt+T is used by your desktop for opening a terminal, so it may not reach Pellum. Choose another, or use "
      "it anyway.";
  const std::vector<Case> cases = {
      {{{"slot", "dictation"}, {"enabled", true}, {"shortcut", "CmdOrCtrl+Alt+Space"}, {"keycode", -1}}, std::nullopt},
      {{{"slot", "quick_thought"}, {"enabled", true}, {"shortcut", "CmdOrCtrl+Shift+J"}, {"keycode", -1}}, std::nullopt},
      {{{"slot", "dictation"}, {"enabled", true}, {"shortcut", "Ctrl+Alt+T"}, {"keycode", -1}}, desktop_key},
      {{{"slot", "dictation"}, {"enabled", true}, {"shortcut", "Ctrl+Alt+T"}, {"keycode", -1}, {"allowSystem", true}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = invoke.answer("cmd_set_shortcut", c.args);
    if (c.refusal) {
      EXPECT_FALSE(answer.ok) << c.args.dump();
      EXPECT_NE(answer.json.find(*c.refusal), std::string::npos) << answer.json;
      continue;
    }
    ASSERT_TRUE(answer.ok) << c.args.dump() << ": " << answer.json;
    const auto status = nlohmann::json::parse(answer.json);
    EXPECT_EQ(status["enabled"], true) << answer.json;
    EXPECT_EQ(status["shortcut"], c.args["shortcut"]) << answer.json;
  }
  EXPECT_FALSE(invoke
                   .answer("cmd_set_shortcut", nlohmann::json{{"slot", "dictation"},
                                                             {"enabled", true},
                                                             {"shortcut", "CmdOrCtrl+Alt+Space"},
                                                             {"keycode", -1},
                                                             {"allowSystem", "yes"}})
                   .ok);
}

TEST_F(SetShortcut, AMissingPermissionSavesTheShortcutOff) {
  permission = "Enable the key monitor before enabling this dictation shortcut.";
  const auto answered = run("dictation", true, "fn", 63);
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ((*answered)["enabled"], false);
  EXPECT_EQ((*answered)["message"], *permission);
  EXPECT_EQ(permission_asks, (std::vector<std::pair<std::string, bool>>{{"dictation", true}}));
  EXPECT_FALSE(saved().dictation.hotkey_enabled);
  EXPECT_TRUE(grabbed().empty());
  EXPECT_EQ(preloads, 0);
  // The event carries the note too.
  ASSERT_FALSE(shell.emitted().empty());
  EXPECT_NE(shell.emitted().back().payload.find(*permission), std::string::npos);

  permission.reset();
  microphone = "No microphone is connected.";
  EXPECT_EQ((*run("dictation", true, "CmdOrCtrl+Alt+Space"))["message"], *microphone);
  EXPECT_EQ(permission_asks.back(), (std::pair<std::string, bool>{"dictation", false}));

  microphone.reset();
  const auto on = run("dictation", true, "CmdOrCtrl+Alt+Space");
  ASSERT_TRUE(on) << on.error().text();
  EXPECT_EQ((*on)["enabled"], true);
  EXPECT_EQ(grabbed(), std::vector<std::uint32_t>{grab_id_of("CmdOrCtrl+Alt+Space")});
}

TEST(OptionalShortcuts, EnabledEntriesNeedAModifierBesideShift) {
  struct Case {
    std::vector<OptionalShortcut> entries;
    std::expected<std::vector<std::uint8_t>, std::string> tags;
  };
  const std::vector<Case> cases = {
      {{{true, "Shift+F5", 1}},
       std::unexpected(std::string("Include a modifier such as Super, Control, or Alt in a global shortcut."))},
      {{{true, "Alt+F5", 1}, {false, "not a key", 2}, {true, "CmdOrCtrl+Alt+V", 3}},
       std::vector<std::uint8_t>{1, 3}},
      {{{true, "Ctrl+Hyper", 1}, {true, "Shift+F5", 2}},
       std::unexpected(std::string("Choose a valid shortcut, such as CmdOrCtrl+Alt+V."))},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_enabled_shortcuts(c.entries);
    if (!c.tags) {
      EXPECT_EQ(parsed.error().text(), c.tags.error());
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().text();
    std::vector<std::uint8_t> tags;
    for (const auto& entry : *parsed) tags.push_back(entry.tag);
    EXPECT_EQ(tags, *c.tags);
  }
  EXPECT_EQ(parse_enabled_shortcuts({{true, "Alt+F5", 0}})->front().hotkey,
            *desktop_main::shortcut_manager::parse_hotkey("Alt+F5"));
}

}  // namespace
}  // namespace orvane::desktop_shortcuts::commands

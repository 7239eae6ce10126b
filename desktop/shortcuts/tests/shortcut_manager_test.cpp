// The shortcut manager: accelerator texts, the hold-or-tap transitions on a fake clock,
// registration with its rollback and the settings it saves, the status a page reads,
// key events of both backends turned into actions, and the Escape key grabbed only for
// a dictation, over a fake window shell and a fake key monitor.
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_shortcuts::shortcut_manager {

using desktop_main::shortcut_manager::ParsedAccelerator;
using desktop_state::shortcut_manager::ActivationMode;
using desktop_state::shortcut_manager::ShortcutManager;
using desktop_state::shortcut_manager::ShortcutSlot;
using desktop_state::shortcut_manager::ShortcutStatus;

namespace {

namespace fs = std::filesystem;
namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::write_text;
using K = ShortcutAction::Kind;

// ---- Accelerator texts ----

TEST(Accelerators, ParseDisplayAndCanonicalForm) {
  struct Case {
    std::string text;
    std::optional<ParsedAccelerator> parsed;
    std::string display;
    std::optional<std::string> canonical;
  };
  const std::vector<Case> cases = {
      {"CmdOrCtrl+Shift+Space", ParsedAccelerator{"Space", true, false, true, false},
       "Ctrl+Shift+Space", "Control+Shift+Space"},
      {"cmdorctrl+shift+space", ParsedAccelerator{"Space", true, false, true, false},
       "Ctrl+Shift+Space", "Control+Shift+Space"},
      {"ctrl + alt + del", ParsedAccelerator{"Delete", true, true, false, false},
       "Ctrl+Alt+Delete", "Control+Alt+Delete"},
      {"Alt+Control+K", ParsedAccelerator{"K", true, true, false, false}, "Ctrl+Alt+K",
       "Control+Alt+K"},
      {"Shift+Shift+f5", ParsedAccelerator{"F5", false, false, true, false}, "Shift+F5",
       "Shift+F5"},
      {"Super+Escape", ParsedAccelerator{"Escape", false, false, false, true},
       "Super+Esc", "Super+Escape"},
      {"Cmd+pagedown", ParsedAccelerator{"Pagedown", false, false, false, true},
       "Super+Pagedown", "Super+Pagedown"},
      {"IntlBackslash", ParsedAccelerator{"IntlBackslash", false, false, false, false},
       "the < > key", "IntlBackslash"},
      {"Cmd++", std::nullopt, "Cmd++", std::nullopt},
      {"+M", std::nullopt, "+M", std::nullopt},
      {"Shift+", std::nullopt, "Shift+", std::nullopt},
      {"Cmd+A+B", std::nullopt, "Cmd+A+B", std::nullopt},
      {"Ctrl+Shift", std::nullopt, "Ctrl+Shift", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_main::shortcut_manager::parse_accelerator(c.text), c.parsed) << c.text;
    EXPECT_EQ(desktop_main::shortcut_manager::shortcut_display_text(c.text), c.display) << c.text;
    EXPECT_EQ(desktop_main::shortcut_manager::canonical_accelerator(c.text), c.canonical) << c.text;
  }
}

TEST(Accelerators, TheFacilityReadsKeysAndGivesOneIdPerAccelerator) {
  const auto a = desktop_main::shortcut_manager::parse_hotkey("CmdOrCtrl+Shift+Space");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->keysym, "space");
  EXPECT_EQ(a->modifiers,
            desktop_main::shortcut_manager::hotkey_control | desktop_main::shortcut_manager::hotkey_shift);
  EXPECT_EQ(desktop_main::shortcut_manager::parse_hotkey("shift+ctrl+SPACE")->id, a->id);
  EXPECT_NE(desktop_main::shortcut_manager::parse_hotkey("Ctrl+Space")->id, a->id);
  EXPECT_EQ(desktop_main::shortcut_manager::parse_hotkey("Super+KeyA")->keysym, "a");
  EXPECT_EQ(desktop_main::shortcut_manager::parse_hotkey("Alt+F13")->keysym, "F13");
  EXPECT_EQ(desktop_main::shortcut_manager::parse_hotkey("Ctrl+Hyper").error().text(), "unknown key \"Hyper\"");
  EXPECT_EQ(desktop_main::shortcut_manager::parse_hotkey("Super").error().text(), "no key");
}

TEST(Accelerators, StandardKeyRules) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Shift+F21", "Pellum takes function keys up to F20. Choose another key."},
      {"F13", std::nullopt},
      {"CapsLock", std::nullopt},
      {"Shift+A",
       "Shift+A on its own would stop working everywhere you type or move around. Add Ctrl, Alt or Super, or use a "
       "function key (F1\u2013F20) or the < > key."},
      {"Ctrl+Hyper", "Invalid shortcut format: Ctrl+Hyper. (unknown key \"Hyper\")"},
      {"Ctrl+Shift+Space", std::nullopt},
  };
  for (const auto& [text, refusal] : cases)
    EXPECT_EQ(desktop_main::shortcut_manager::check_standard_keys(text), refusal) << text;
}

TEST(Accelerators, ConflictsWithOtherSlotsAndTheDesktop) {
  const std::vector<desktop_main::shortcut_manager::ConflictEntry> entries = {
      {"CmdOrCtrl+Shift+Space", "dictation", "Dictation", -1},
      {"CapsLock", "quick_thought", "Quick Thought", 57},
      {"Ctrl+Alt+V", "dictation_paste_last", "Paste last dictation", -1}};
  struct Case {
    std::string slot, text;
    std::int64_t keycode;
    bool allow_system;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"dictation", "Control+Shift+Space", -1, false, std::nullopt},  // its own shortcut
      {"quick_thought", "shift+ctrl+space", -1, false,
       "Ctrl+Shift+Space is already used by Dictation. Choose a different shortcut."},
      {"dictation", "CmdOrCtrl+Alt+V", -1, false,
       "Ctrl+Alt+V is already used by Paste last dictation. Choose a different shortcut."},
      {"dictation", "Caps", 57, false, "Caps is already used by Quick Thought. Choose a different shortcut."},
      {"dictation", "Alt+Tab", -1, false,
       "Alt+Tab is used by your desktop for switching windows, so it may not reach Pellum. Choose another, or use it "
       "anyway."},
      {"dictation", "Super+L", -1, false,
       "Super+L is used by your desktop for locking the screen, so it may not reach Pellum. Choose another, or use "
       "it anyway."},
      {"dictation", "Alt+Tab", -1, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_main::shortcut_manager::check_conflicts(c.slot, c.text, c.keycode, entries, c.allow_system),
              c.refusal)
        << c.text;
}

// ---- Hold or tap ----

struct Edge {
  bool press;
  std::chrono::milliseconds at;
  bool active;
  ShortcutAction action;
};

TEST(HoldOrTap, KeySequencesOnAFakeClock) {
  struct Case {
    std::string name;
    ActivationMode mode;
    std::vector<Edge> edges;
  };
  const std::vector<Case> cases = {
      {"a tap locks, the next press stops and its release is ignored",
       ActivationMode::HoldOrTap,
       {{true, 0ms, false, {K::StartHold}},
        {false, 150ms, true, {K::Lock}},
        {true, 2000ms, true, {K::Stop}},
        {false, 2100ms, false, {}}}},
      {"a 2 s hold stops",
       ActivationMode::HoldOrTap,
       {{true, 0ms, false, {K::StartHold}}, {false, 2000ms, true, {K::Stop}}}},
      {"a hold of 350 ms is still a quick hold that locks",
       ActivationMode::HoldOrTap,
       {{true, 0ms, false, {K::StartHold}}, {false, 350ms, true, {K::Lock}}}},
      {"a hold of 400 ms stops",
       ActivationMode::HoldOrTap,
       {{true, 0ms, false, {K::StartHold}}, {false, 400ms, true, {K::Stop}}}},
      {"hold mode: a short hold is discarded",
       ActivationMode::Hold,
       {{true, 0ms, false, {K::StartHold}}, {false, 250ms, true, {K::Stop, true}}}},
      {"toggle: press, release, press, release",
       ActivationMode::Toggle,
       {{true, 0ms, false, {K::StartHold}},
        {false, 1000ms, true, {K::Lock}},
        {true, 3000ms, true, {K::Stop}},
        {false, 3100ms, false, {}}}},
      {"key repeat",
       ActivationMode::HoldOrTap,
       {{true, 0ms, false, {K::StartHold}}, {true, 30ms, false, {}}}},
      {"a press 2 s after a start that never came does nothing; 4 s after, it starts again",
       ActivationMode::HoldOrTap,
       {{true, 0ms, false, {K::StartHold}},
        {false, 100ms, false, {K::Lock}},
        {true, 2000ms, false, {}},
        {false, 2600ms, false, {}},
        {true, 4000ms, false, {K::StartHold}}}},
      {"a second press while the dictation is processing does nothing",
       ActivationMode::HoldOrTap,
       {{true, 0ms, false, {K::StartHold}},
        {false, 2000ms, true, {K::Stop}},
        {true, 2500ms, true, {}},
        {false, 2600ms, true, {K::Stop}}}},
  };
  const desktop_recording::shortcut_manager::SteadyTime t0{};
  for (const auto& c : cases) {
    ShortcutManager manager;
    manager.registrations[ShortcutSlot::Dictation] =
        desktop_state::shortcut_manager::ShortcutRegistration{.mode = c.mode};
    for (std::size_t i = 0; i < c.edges.size(); ++i) {
      const auto& e = c.edges[i];
      const auto got =
          e.press ? desktop_shortcuts::shortcut_manager::on_press(
                        manager, ShortcutSlot::Dictation, e.active, t0 + e.at, false)
                  : desktop_shortcuts::shortcut_manager::on_release(
                        manager, ShortcutSlot::Dictation, e.active, t0 + e.at, false);
      EXPECT_EQ(got, e.action) << c.name << ", edge " << i;
    }
  }
}

TEST(HoldOrTap, WhileAShortcutIsChosenOnlyStopsGetThrough) {
  ShortcutManager manager;
  manager.registrations[ShortcutSlot::Dictation] =
      desktop_state::shortcut_manager::ShortcutRegistration{};
  const desktop_recording::shortcut_manager::SteadyTime t0{};
  EXPECT_EQ(on_press(manager, ShortcutSlot::Dictation, false, t0, true),
            ShortcutAction{});
  manager.registrations[ShortcutSlot::Dictation].hold_state =
      desktop_state::shortcut_manager::HoldState::Locked;
  manager.registrations[ShortcutSlot::Dictation].pressed = false;
  EXPECT_EQ(on_press(manager, ShortcutSlot::Dictation, true, t0 + 1s, true),
            ShortcutAction{K::Stop});
  EXPECT_EQ(on_press(manager, ShortcutSlot::QuickThought, false, t0, false),
            ShortcutAction{});  // no registration
}

// ---- The manager over a fake shell and a fake key monitor ----

// A native key monitor the test drives: its reports and key events go through the
// callbacks the manager handed it.
struct FakeMonitors {
  std::mutex mutex;
  std::vector<std::pair<desktop_shortcuts::shortcut_manager::NativeEventCallback,
                        desktop_shortcuts::shortcut_manager::NativeStatusCallback>>
      started;
  std::vector<std::shared_ptr<std::atomic<bool>>> stops;
  std::vector<std::thread> reporters;
  // What a new monitor reports at once; none: nothing until the test says.
  std::optional<desktop_shortcuts::shortcut_manager::HotkeyMonitorReport> first =
      HotkeyMonitorReport{HotkeyMonitorReport::Kind::Active, ""};
};

struct Shortcuts : test_support::DataDirTest {
  fs::path config = tmp_ / "config.toml";
  desktop_test_support::FakeShell shell;
  std::shared_ptr<desktop_state::AppState> state = std::make_shared<desktop_state::AppState>(
      desktop_state::make_app_state(config::Config{}, config::Config{}, desktop_state::ActivationState{}));
  std::shared_ptr<FakeMonitors> monitors = std::make_shared<FakeMonitors>();
  std::vector<std::optional<desktop_dictation::commands::DictationCaptureStyle>> starts;
  std::vector<std::pair<std::string, std::string>> notices;
  std::optional<std::string> problem;
  std::expected<std::string, ShortcutError> start_answer = std::string("Dictation started");
  ShortcutApp app;

  Shortcuts() {
    fs::create_directories(data_);
    write_text(config, "");
    desktop_shortcuts::shortcut_manager::ShortcutServices s;
    s.shell = [this]() -> desktop_state::Shell* { return &shell; };
    s.state = state;
    s.settings = std::make_shared<const desktop_state::Settings>(std::function<fs::path()>([this] { return config; }));
    s.session_problem = [this] { return problem; };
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
    s.start_monitor = [m = monitors](std::int64_t, NativeEventCallback on_event, NativeStatusCallback on_status)
        -> std::expected<desktop_state::shortcut_manager::HotkeyMonitor, ShortcutError> {
      auto stop = std::make_shared<std::atomic<bool>>(false);
      std::optional<HotkeyMonitorReport> first;
      {
        const std::lock_guard lock(m->mutex);
        m->started.emplace_back(on_event, on_status);
        m->stops.push_back(stop);
        first = m->first;
      }
      // From a thread of its own, as a monitor reports: the manager is locked meanwhile.
      const std::lock_guard lock(m->mutex);
      m->reporters.emplace_back([on_status, first] {
        on_status({HotkeyMonitorReport::Kind::Starting, ""});
        if (first) on_status(*first);
      });
      return desktop_state::shortcut_manager::HotkeyMonitor(stop);
    };
    s.start_dictation = [this](std::optional<desktop_dictation::commands::DictationCaptureStyle> style) {
      starts.push_back(style);
      if (start_answer) state->dictation_active->store(true);
      return start_answer;
    };
    s.notify = [this](std::string_view title, std::string_view body) { notices.emplace_back(title, body); };
    // Actions run at once on the event's thread, so a test reads their effect next.
    s.spawn = [](std::string_view, std::function<void()> work) {
      work();
      return true;
    };
    s.native_ready_wait = 200ms;
    s.escape_ready_wait = 200ms;
    app = std::make_shared<const ShortcutServices>(std::move(s));
    shell.set_hotkey_handler([this](std::uint32_t id, bool pressed) {
      desktop_shortcuts::shortcut_manager::on_standard_shortcut(app, id, pressed);
    });
  }
  ~Shortcuts() override {
    for (auto& reporter : monitors->reporters) reporter.join();
    release_dictation_escape(app);
    desktop_recording::shortcut_manager::clear_hotkey_suppression();
  }

  template <class F>
  auto with(F f) {
    return app->manager->with(f);
  }
  std::expected<ShortcutStatus, ShortcutError> set(
      ShortcutSlot slot, bool enabled,
      desktop_state::shortcut_manager::ShortcutSpec spec, bool allow_system = false) {
    return with([&](ShortcutManager& m) {
      return set_shortcut(m, slot, enabled, spec, allow_system, app);
    });
  }
  ShortcutStatus status_of(ShortcutSlot slot) {
    return with([&](ShortcutManager& m) { return slot_status(m, slot, *app); });
  }
  std::uint32_t id_of(std::string_view accelerator) {
    return desktop_main::shortcut_manager::parse_hotkey(accelerator)->id;
  }
};

TEST_F(Shortcuts, StatusFromTheSettingsWithoutARegistration) {
  const auto quick = status_of(ShortcutSlot::QuickThought);
  EXPECT_EQ(quick, (ShortcutStatus{"quick_thought", false, false, "CmdOrCtrl+Shift+M",
                                                                    -1, "standard", false, "Off."}));
  write_text(config, "[dictation]\nhotkey_enabled = true\nhotkey_keycode = 10\n");
  EXPECT_EQ(status_of(ShortcutSlot::Dictation),
            (ShortcutStatus{"dictation", false, false, "IntlBackslash", 10, "native",
                                                             false, "Off."}));
  EXPECT_EQ(desktop_shortcuts::shortcut_manager::status_json(quick).dump(),
            R"({"slot":"quick_thought","enabled":false,"pending":false,"shortcut":"CmdOrCtrl+Shift+M","keycode":-1,)"
            R"("backend":"standard","needsPermission":false,"message":"Off."})");
}

TEST_F(Shortcuts, ASetShortcutIsGrabbedSavedAndShownActive) {
  const auto done = set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1});
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(done->enabled);
  EXPECT_EQ(done->message, "Active. Hold Ctrl+Alt+Space to dictate, or tap to lock and tap again to stop.");
  EXPECT_EQ(shell.grabs().size(), 1u);
  const auto saved = config::Config::load_from(config);
  EXPECT_TRUE(saved.dictation.shortcut_enabled);
  EXPECT_EQ(saved.dictation.shortcut, "CmdOrCtrl+Alt+Space");
  // The same shortcut again grabs nothing new.
  const auto calls = shell.calls().size();
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}));
  EXPECT_EQ(shell.calls().size(), calls);
}

TEST_F(Shortcuts, AKeyAnotherProgramHoldsRollsBackToTheOldShortcut) {
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}));
  shell.hold_elsewhere("d");
  const auto refused = set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Shift+D", -1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Could not register Ctrl+Shift+D. Another app may already be using it; your desktop does not say which "
            "one. (another program holds d) Previous shortcut restored.");
  const auto now = status_of(ShortcutSlot::Dictation);
  EXPECT_TRUE(now.enabled);
  EXPECT_EQ(now.shortcut, "CmdOrCtrl+Alt+Space");
  EXPECT_EQ(now.message, refused.error().text());
  EXPECT_EQ(config::Config::load_from(config).dictation.shortcut, "CmdOrCtrl+Alt+Space");
  // The old shortcut still works.
  EXPECT_TRUE(shell.press_hotkey(id_of("CmdOrCtrl+Alt+Space"), true));
  EXPECT_EQ(starts.size(), 1u);
}

// Every way back from a failed change reads as one sentence after the failure's own.
TEST(ShortcutChange, WhatBecameOfThePreviousShortcutIsSaid) {
  using Change = ShortcutError::ChangeFailed;
  const std::string failure = "Could not register Ctrl+Alt+D.";
  struct Case {
    Change change;
    std::string text;
  };
  const Case cases[] = {
      {{failure}, failure + " Previous shortcut restored."},
      {{failure, std::nullopt, true}, failure + " Shortcut remains off."},
      {{failure, std::nullopt, false, "disk full"},
       failure + " Previous shortcut restored, but its saved settings could not be confirmed: disk full"},
      {{failure, "taken", false, std::nullopt, true},
       failure + " Could not restore the previous shortcut: taken. Shortcut is off."},
      {{failure, "taken", false, std::nullopt, false, "disk full"},
       failure + " Could not restore the previous shortcut: taken. Could not disable the remaining shortcut; check its "
                 "current status. Disabled settings could not be saved: disk full"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortcutError(c.change).text(), c.text);
}

TEST_F(Shortcuts, AtStartATakenKeyLeavesTheShortcutOff) {
  shell.hold_elsewhere("space");
  const auto refused = with([&](ShortcutManager& m) {
    return desktop_shortcuts::shortcut_manager::register_startup_shortcuts(
        m, ShortcutSlot::Dictation, {"CmdOrCtrl+Shift+Space", -1}, app);
  });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Could not register "));
  EXPECT_TRUE(refused.error().text().ends_with("Shortcut remains off.")) << refused.error().text();
  // A desktop binding is refused at start even when the user once accepted it.
  const auto reserved = with([&](ShortcutManager& m) {
    return desktop_shortcuts::shortcut_manager::register_startup_shortcuts(
        m, ShortcutSlot::Dictation, {"Alt+Tab", -1}, app);
  });
  EXPECT_EQ(reserved.error().text(),
            "Alt+Tab is used by your desktop for switching windows, so it may not reach Pellum. Choose another, or use "
            "it anyway.");
}

TEST_F(Shortcuts, SettingsThatDoNotLoadOrSaveChangeNothing) {
  // A malformed file is refused before anything is grabbed, and kept as it is.
  write_text(config, "[dictation\nshortcut = 1\n");
  const auto malformed =
      set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1});
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().text().starts_with("Failed to save shortcut settings: ")) << malformed.error().text();
  EXPECT_TRUE(shell.grabs().empty());
  EXPECT_EQ(read_text(config), "[dictation\nshortcut = 1\n");

  // A file the settings writer refuses (a link): the new grab is released and the old
  // one restored.
  write_text(config, "[general]\n");
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}));
  const fs::path link = tmp_ / "linked.toml";
  fs::create_symlink(config, link);
  config = link;
  const auto unsaved = set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Shift+D", -1});
  ASSERT_FALSE(unsaved);
  EXPECT_TRUE(unsaved.error().text().starts_with("Failed to save shortcut settings: ")) << unsaved.error().text();
  EXPECT_EQ(status_of(ShortcutSlot::Dictation).shortcut, "CmdOrCtrl+Alt+Space");
  ASSERT_EQ(shell.grabs().size(), 1u);
  EXPECT_EQ(shell.grabs().begin()->first, id_of("CmdOrCtrl+Alt+Space"));
}

// The selected-text command's key is watched whatever else holds it: a slot of the manager
// on the same keys would act beside it on one press, so each slot, and the start's
// restore, refuses it.
TEST_F(Shortcuts, AKeyTheSelectedTextCommandWatchesIsRefusedToEverySlot) {
  write_text(config, "[voice_live]\ncommand_rewrite_shortcut = \"CmdOrCtrl+Alt+R\"\n");
  const std::string refusal = "Ctrl+Alt+R is already used by the selected-text command. Choose a different shortcut.";
  for (const ShortcutSlot slot : {ShortcutSlot::Dictation, ShortcutSlot::QuickThought}) {
    SCOPED_TRACE(std::string(desktop_state::shortcut_manager::slot_key(slot)));
    const auto refused = set(slot, true, {"CmdOrCtrl+Alt+R", -1});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), refusal);
    const auto at_start = with([&](ShortcutManager& m) {
      return register_startup_shortcuts(m, slot, {"CmdOrCtrl+Alt+R", -1}, app);
    });
    ASSERT_FALSE(at_start);
    EXPECT_EQ(at_start.error().text(), refusal);
  }
  EXPECT_TRUE(shell.grabs().empty());
}

TEST_F(Shortcuts, RefusalsBeforeAnyChange) {
  state->dictation_active->store(true);
  EXPECT_EQ(
      set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}).error().text(),
      "Stop the active capture before changing a shortcut.");
  state->dictation_active->store(false);
  problem = "Global shortcuts are not available under Wayland.";
  EXPECT_EQ(
      set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}).error().text(),
      *problem);
  EXPECT_EQ(status_of(ShortcutSlot::QuickThought).message, *problem);
  EXPECT_EQ(read_text(config), "");
  EXPECT_TRUE(shell.grabs().empty());
}

TEST_F(Shortcuts, SwitchingOffKeepsOrSavesTheText) {
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}));
  const auto off = set(ShortcutSlot::Dictation, false, {"", -1});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->message, "Off.");
  EXPECT_TRUE(shell.grabs().empty());
  EXPECT_EQ(config::Config::load_from(config).dictation.shortcut, "CmdOrCtrl+Alt+Space");
  const auto named = set(ShortcutSlot::Dictation, false, {"CmdOrCtrl+Shift+D", -1});
  EXPECT_EQ(named->shortcut, "CmdOrCtrl+Shift+D");
  EXPECT_FALSE(config::Config::load_from(config).dictation.shortcut_enabled);
}

TEST_F(Shortcuts, NativeRegistrationReportsAndGenerations) {
  monitors->first.reset();  // the monitor stays silent
  const auto silent = set(ShortcutSlot::Dictation, true, {"CapsLock", 57});
  ASSERT_FALSE(silent);
  // There was none before, and none is what was restored.
  EXPECT_EQ(silent.error().text(),
            "Native shortcut did not become ready. The previous shortcut will be restored. Previous shortcut restored.");
  EXPECT_EQ(status_of(ShortcutSlot::Dictation).message, silent.error().text());

  monitors->first = desktop_shortcuts::shortcut_manager::HotkeyMonitorReport{HotkeyMonitorReport::Kind::Failed,
                                                                             "The key watch failed."};
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}));
  EXPECT_EQ(set(ShortcutSlot::Dictation, true, {"CapsLock", 57}).error().text(),
            "The key watch failed. Previous shortcut restored.");

  monitors->first = desktop_shortcuts::shortcut_manager::HotkeyMonitorReport{HotkeyMonitorReport::Kind::Active, ""};
  const auto active = set(ShortcutSlot::Dictation, true, {"CapsLock", 57});
  ASSERT_TRUE(active) << active.error().text();
  EXPECT_EQ(active->backend, "native");
  EXPECT_TRUE(active->enabled);
  const auto generation = with([](ShortcutManager& m) {
    return m.find(ShortcutSlot::Dictation)->generation;
  });
  // A report of an older generation changes nothing.
  with([&](ShortcutManager& m) {
    desktop_shortcuts::shortcut_manager::apply_native_status(
        m, ShortcutSlot::Dictation, generation - 1,
        desktop_state::shortcut_manager::NativeMonitorState::Failed, "old");
  });
  EXPECT_TRUE(status_of(ShortcutSlot::Dictation).enabled);
  // The slot's own monitor stopping turns its token off and the status says so.
  desktop_shortcuts::shortcut_manager::NativeStatusCallback report;
  {
    const std::lock_guard lock(monitors->mutex);
    report = monitors->started.back().second;
  }
  report({HotkeyMonitorReport::Kind::Stopped, ""});
  EXPECT_FALSE(status_of(ShortcutSlot::Dictation).enabled);
  EXPECT_EQ(status_of(ShortcutSlot::Dictation).message, "Off.");
  EXPECT_FALSE(shell.emitted().empty());
  EXPECT_EQ(shell.emitted().back().event, "shortcut:status");
}

TEST_F(Shortcuts, AReplacedNativeShortcutDropsItsOldToken) {
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CapsLock", 57}));
  desktop_shortcuts::shortcut_manager::NativeEventCallback old_key;
  {
    const std::lock_guard lock(monitors->mutex);
    old_key = monitors->started.back().first;
  }
  const desktop_state::Flag old_token = with([](ShortcutManager& m) {
    return m.find(ShortcutSlot::Dictation)->token;
  });
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"IntlBackslash", 10}));
  EXPECT_FALSE(old_token->load());
  old_key(NativeKeyEvent::Press);  // the old monitor's late event
  EXPECT_TRUE(starts.empty());
  // An action already on its way is refused by the gate.
  const desktop_recording::shortcut_manager::ScopedShortcutToken scoped(old_token);
  EXPECT_EQ(desktop_recording::shortcut_manager::gate_dictation_start(
                desktop_recording::shortcut_manager::shortcut_capture_until(), *state),
            desktop_recording::shortcut_manager::shortcut_replaced_refusal);
}

TEST_F(Shortcuts, AStandardHoldStartsAndStopsADictation) {
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}));
  const auto id = id_of("CmdOrCtrl+Alt+Space");
  ASSERT_TRUE(shell.press_hotkey(id, true));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], desktop_dictation::commands::DictationCaptureStyle::hold);
  std::this_thread::sleep_for(450ms);  // longer than a quick hold
  ASSERT_TRUE(shell.press_hotkey(id, false));
  EXPECT_TRUE(state->dictation_stopping->load());
  EXPECT_FALSE(state->dictation_cancelled->load());
  EXPECT_TRUE(state->dictation_release->get().has_value());
}

// The key let go while its dictation is still starting, which clears every stop asked
// before it was ready: a hold is stopped all the same once the start is done, and a tap
// keeps the dictation it locked.
TEST_F(Shortcuts, AReleaseWhileTheDictationStartsStillCounts) {
  using desktop_state::shortcut_manager::HoldState;
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}));
  const auto id = id_of("CmdOrCtrl+Alt+Space");
  struct Case {
    std::chrono::milliseconds held;
    bool stopped;
    HoldState after;
  };
  for (const auto& [held, stopped, after] :
       {Case{1000ms, true, HoldState::Idle}, Case{100ms, false, HoldState::Locked}}) {
    SCOPED_TRACE(held.count());
    state->dictation_active->store(false);
    with([](ShortcutManager& m) { m.reset_hold_states(); });
    auto clock = std::chrono::steady_clock::now();
    ShortcutServices slow = *app;
    slow.now = [&clock] { return clock; };
    std::shared_ptr<const ShortcutServices> services;
    slow.start_dictation = [&](std::optional<desktop_dictation::commands::DictationCaptureStyle>)
        -> std::expected<std::string, ShortcutError> {
      state->dictation_active->store(true);
      clock += held;
      on_standard_shortcut(services, id, false);
      // What the start does once it is ready.
      state->dictation_stopping->store(false);
      state->dictation_release->set(std::nullopt);
      return std::string("Dictation started");
    };
    services = std::make_shared<const ShortcutServices>(std::move(slow));
    on_standard_shortcut(services, id, true);
    EXPECT_EQ(state->dictation_stopping->load(), stopped);
    EXPECT_EQ(state->dictation_release->get().has_value(), stopped);
    EXPECT_FALSE(state->dictation_cancelled->load());
    EXPECT_EQ(with([](ShortcutManager& m) { return m.find(ShortcutSlot::Dictation)->hold_state; }), after);
  }
}

// The quick-thought key's release stops the recording through the stop service; without
// one the user is told the stop failed, never left thinking it stopped. A discarding
// release names the capture the key started, and a stop that failed takes it back.
TEST_F(Shortcuts, AQuickThoughtReleaseAsksTheRecordingToStop) {
  const auto started_by_the_key = [&](std::uint64_t capture) {
    state->quick_thought_hold->with([&](desktop_state::QuickThoughtHold& hold) { hold.capture = capture; });
  };
  started_by_the_key(8);
  run_shortcut_action(app, ShortcutSlot::QuickThought, {K::Stop, true});
  EXPECT_FALSE(state->discard_capture->asked(8)) << "a stop that failed left its discard behind";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (std::pair<std::string, std::string>{"Couldn\u2019t stop recording",
                                                             "Try again from the menu bar."}));

  int asked = 0;
  int refreshed = 0;
  desktop_shortcuts::shortcut_manager::ShortcutServices stopping = *app;
  stopping.request_recording_stop = [&]() -> std::expected<void, ShortcutError> {
    ++asked;
    return {};
  };
  stopping.refresh_capture_indicators = [&] { ++refreshed; };
  started_by_the_key(9);
  run_shortcut_action(std::make_shared<const ShortcutServices>(std::move(stopping)),
                      ShortcutSlot::QuickThought, {K::Stop, true});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(notices.size(), 1u) << "a stop that was taken is not reported as failed";
  EXPECT_TRUE(state->discard_capture->asked(9)) << "a discarding release marks the key's capture";
  EXPECT_EQ(state->quick_thought_hold->get().capture, 0u);
}

// The quick-thought key has one road on either backend: its presses and releases reach
// the program's one handler, never the slot's own hold-or-tap actions beside it, and the
// application state's switch and text follow the slot.
TEST_F(Shortcuts, TheQuickThoughtKeyReachesItsOneHandlerOnEitherBackend) {
  std::vector<bool> handled;
  int machine_starts = 0;
  ShortcutServices one = *app;
  one.quick_thought_key = [&](bool pressed) { handled.push_back(pressed); };
  one.start_quick_thought = [&](bool) -> std::expected<void, ShortcutError> {
    ++machine_starts;
    return {};
  };
  app = std::make_shared<const ShortcutServices>(std::move(one));
  struct Backend {
    const char* name;
    desktop_state::shortcut_manager::ShortcutSpec spec;
    std::function<void(bool pressed)> key;
  };
  const Backend backends[] = {
      {"standard", {"CmdOrCtrl+Shift+M", -1},
       [&](bool pressed) { ASSERT_TRUE(shell.press_hotkey(id_of("CmdOrCtrl+Shift+M"), pressed)); }},
      {"native", {"CapsLock", 57},
       [&](bool pressed) {
         NativeEventCallback key;
         {
           const std::lock_guard lock(monitors->mutex);
           key = monitors->started.back().first;
         }
         key(pressed ? NativeKeyEvent::Press : NativeKeyEvent::Release);
       }},
  };
  for (const Backend& b : backends) {
    SCOPED_TRACE(b.name);
    handled.clear();
    state->global_hotkey_enabled->store(false);
    ASSERT_TRUE(set(ShortcutSlot::QuickThought, true, b.spec));
    EXPECT_TRUE(state->global_hotkey_enabled->load()) << "the key's switch follows its registration";
    EXPECT_EQ(state->global_hotkey_shortcut->get(), b.spec.shortcut);
    for (const bool pressed : {true, false, true, false}) b.key(pressed);
    EXPECT_EQ(handled, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(machine_starts, 0) << "a second road started a quick thought";
  }
  ASSERT_TRUE(with([&](ShortcutManager& m) { return suspend(m, ShortcutSlot::QuickThought, app); }));
  EXPECT_FALSE(state->global_hotkey_enabled->load()) << "a suspended key is off while it is chosen again";
}

TEST_F(Shortcuts, AFailedHotkeyStartIsReportedAndResetsTheKey) {
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}));
  start_answer = std::unexpected(ShortcutError::Refused{"Recording in progress \u2014 stop recording before dictating"});
  ASSERT_TRUE(shell.press_hotkey(id_of("CmdOrCtrl+Alt+Space"), true));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (std::pair<std::string, std::string>{
                            "Dictation", "Recording in progress \u2014 stop recording before dictating"}));
  EXPECT_EQ(with([](ShortcutManager& m) {
              return m.find(ShortcutSlot::Dictation)->hold_state;
            }),
            desktop_state::shortcut_manager::HoldState::Idle);
}

TEST_F(Shortcuts, EscapeIsGrabbedOnlyWhileADictationRuns) {
  state->dictation_active->store(true);
  desktop_shortcuts::shortcut_manager::arm_dictation_escape(app);
  const auto escape = id_of("Escape");
  EXPECT_TRUE(desktop_shortcuts::shortcut_manager::is_escape_hotkey(escape));
  EXPECT_TRUE(shell.grabs().contains(escape));
  ASSERT_TRUE(shell.press_hotkey(escape, true));
  EXPECT_TRUE(state->dictation_cancelled->load());
  EXPECT_TRUE(state->dictation_stopping->load());
  desktop_shortcuts::shortcut_manager::disarm_dictation_escape(app);
  EXPECT_FALSE(desktop_shortcuts::shortcut_manager::is_escape_hotkey(escape));
  EXPECT_FALSE(shell.grabs().contains(escape));

  // Escape held by another program: the listen-only monitor hears it instead.
  shell.hold_elsewhere("Escape");
  state->dictation_cancelled->store(false);
  desktop_shortcuts::shortcut_manager::arm_dictation_escape(app);
  EXPECT_TRUE(desktop_shortcuts::shortcut_manager::escape_armed());
  desktop_shortcuts::shortcut_manager::NativeEventCallback heard;
  {
    const std::lock_guard lock(monitors->mutex);
    heard = monitors->started.back().first;
  }
  heard(NativeKeyEvent::Escape);
  EXPECT_TRUE(state->dictation_cancelled->load());
  desktop_shortcuts::shortcut_manager::disarm_dictation_escape(app);
  EXPECT_FALSE(desktop_shortcuts::shortcut_manager::escape_armed());
  EXPECT_TRUE(monitors->stops.back()->load());
}

TEST_F(Shortcuts, TheNativeDictationKeyHearsEscapeItself) {
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CapsLock", 57}));
  desktop_shortcuts::shortcut_manager::arm_dictation_escape(app);
  EXPECT_FALSE(desktop_shortcuts::shortcut_manager::escape_armed());
  EXPECT_TRUE(shell.grabs().empty());
}

TEST_F(Shortcuts, Rows) {
  dd::Rows rows;
  desktop_shortcuts::shortcut_manager::bind_shortcut_rows(rows, {app, {}});
  const auto grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_shortcut_status","cmd_suspend_shortcut",)"
      R"("cmd_set_dictation_activation_mode"]}})");
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};
  EXPECT_EQ(invoke.answer("cmd_shortcut_status", nlohmann::json{{"slot", "Dictation"}}).json, R"("Unknown shortcut slot: Dictation")");
  ASSERT_TRUE(set(ShortcutSlot::Dictation, true, {"CmdOrCtrl+Alt+Space", -1}));
  EXPECT_TRUE(invoke.answer("cmd_suspend_shortcut", nlohmann::json{{"slot", "dictation"}}).ok);
  EXPECT_TRUE(shell.grabs().empty());
  const auto after = nlohmann::json::parse(invoke.answer("cmd_shortcut_status", nlohmann::json{{"slot", "dictation"}}).json);
  EXPECT_EQ(after["message"], "Off.");
  EXPECT_EQ(after["shortcut"], "CmdOrCtrl+Alt+Space");  // the settings are kept

  EXPECT_EQ(invoke.answer("cmd_set_dictation_activation_mode", nlohmann::json{{"mode", "Toggle"}}).json,
            R"("Unknown activation mode: Toggle")");
  EXPECT_EQ(invoke.answer("cmd_set_dictation_activation_mode", nlohmann::json{{"mode", "toggle"}}).json, R"("toggle")");
  EXPECT_EQ(config::Config::load_from(config).dictation.activation_mode, "toggle");
  // The mode is saved into the file as it is: another setting of it stays.
  write_text(config, "[dictation]\nmodel = \"small\"\n");
  ASSERT_TRUE(invoke.answer("cmd_set_dictation_activation_mode", nlohmann::json{{"mode", "hold"}}).ok);
  EXPECT_EQ(config::Config::load_from(config).dictation.model, "small");
  write_text(config, "[dictation\n");
  EXPECT_FALSE(invoke.answer("cmd_set_dictation_activation_mode", nlohmann::json{{"mode", "hold"}}).ok);
  EXPECT_EQ(read_text(config), "[dictation\n");
}

}  // namespace
}  // namespace orvane::desktop_shortcuts::shortcut_manager

// The paste-last and recent-dictations shortcuts over a fake key-grab facility: the grabs
// moved from one setting to another with every refusal undone, the start-up refusal kept
// and shown until a save succeeds, the settings page's status and suspension, and what a
// press does.
#include "orvane/desktop_shortcuts/recovery_shortcuts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_shortcuts::dictation_experience {

using desktop_state::text_insertion::InsertionOutcome;

namespace {

using config::DictationExperience;
using shortcut_manager::ShortcutError;
using test_support::TempDir;
using test_support::write_text;

std::uint32_t id_of(std::string_view text) { return desktop_main::shortcut_manager::parse_hotkey(text).value().id; }

DictationExperience experience(std::optional<std::string> paste, std::optional<std::string> history) {
  DictationExperience e;
  e.paste_last_enabled = paste.has_value();
  if (paste) e.paste_last_shortcut = *paste;
  e.history_shortcut_enabled = history.has_value();
  if (history) e.history_shortcut = *history;
  return e;
}

// A key-grab facility that refuses the keys it is told are taken.
struct Facility {
  std::set<std::uint32_t> grabbed;
  std::set<std::uint32_t> refuse_grab;
  std::set<std::uint32_t> refuse_release;
  std::set<std::uint32_t> program_holds;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<std::pair<std::string, std::string>> events;
};

RecoveryShortcutServices services_over(Facility& f, const std::filesystem::path& config) {
  RecoveryShortcutServices s;
  s.settings = std::make_shared<const desktop_state::Settings>(config);
  s.register_hotkey = [&f](const desktop_main::shortcut_manager::Hotkey& h) -> std::expected<void, ShortcutError> {
    f.calls.push_back("grab " + h.keysym);
    if (f.refuse_grab.contains(h.id)) return std::unexpected(ShortcutError::Refused{"another program holds the keys"});
    f.grabbed.insert(h.id);
    return {};
  };
  s.unregister_hotkey = [&f](std::uint32_t id) -> std::expected<void, ShortcutError> {
    f.calls.push_back("release");
    if (f.refuse_release.contains(id)) return std::unexpected(ShortcutError::Refused{"the display went away"});
    f.grabbed.erase(id);
    return {};
  };
  s.held_by_program = [&f](std::uint32_t id) { return f.program_holds.contains(id); };
  s.notify = [&f](std::string_view title, std::string_view body) { f.notices.emplace_back(title, body); };
  s.emit_to_all = [&f](std::string_view event, std::string_view payload) { f.events.emplace_back(event, payload); };
  s.paste_access = [] { return true; };
  return s;
}

class RecoveryShortcuts : public ::testing::Test {
 protected:
  void SetUp() override { clear_recovery_shortcut_error(); }
  void TearDown() override { clear_recovery_shortcut_error(); }
  void save(const DictationExperience& e) {
    config::Config c;
    c.dictation.experience = e;
    ASSERT_TRUE(c.save_to(config_).has_value());
  }
  TempDir dir_;
  std::filesystem::path config_ = dir_ / "config.toml";
  Facility facility_;
  RecoveryShortcutServices services_ = services_over(facility_, config_);
};

TEST_F(RecoveryShortcuts, MovesTheGrabsAndUndoesEveryRefusal) {
  const auto v = id_of("CmdOrCtrl+Alt+V");
  const auto d = id_of("CmdOrCtrl+Alt+D");
  const auto x = id_of("CmdOrCtrl+Alt+X");
  struct Case {
    std::string why;
    DictationExperience from;
    DictationExperience to;
    std::set<std::uint32_t> refuse_grab;
    std::set<std::uint32_t> refuse_release;
    std::set<std::uint32_t> program_holds;
    std::optional<std::string> error;
    std::set<std::uint32_t> grabbed_after;
  };
  const std::vector<Case> cases = {
      {"both switched on", experience({}, {}), experience("CmdOrCtrl+Alt+V", "CmdOrCtrl+Alt+D"), {}, {}, {}, {},
       {v, d}},
      {"kept keys are not grabbed twice", experience("CmdOrCtrl+Alt+V", {}), experience("CmdOrCtrl+Alt+V", {}), {}, {},
       {}, {}, {v}},
      {"new keys grabbed, old ones released", experience("CmdOrCtrl+Alt+V", {}), experience("CmdOrCtrl+Alt+X", {}), {},
       {}, {}, {}, {x}},
      {"switched off", experience("CmdOrCtrl+Alt+V", "CmdOrCtrl+Alt+D"), experience({}, "CmdOrCtrl+Alt+D"), {}, {}, {},
       {}, {d}},
      {"one key for both", experience({}, {}), experience("CmdOrCtrl+Alt+V", "Ctrl+Alt+V"), {}, {}, {},
       "Paste Last and Recent Dictations need different shortcuts.", {}},
      {"another shortcut of this program", experience({}, {}), experience("CmdOrCtrl+Alt+V", "CmdOrCtrl+Alt+D"), {}, {},
       {d}, "That shortcut is already used by Pellum. Choose another.", {}},
      {"the system refuses the second", experience({}, {}), experience("CmdOrCtrl+Alt+V", "CmdOrCtrl+Alt+D"), {d}, {},
       {}, "Could not register shortcut: another program holds the keys", {}},
      {"a release refused puts everything back", experience("CmdOrCtrl+Alt+V", {}), experience("CmdOrCtrl+Alt+X", {}),
       {}, {v}, {}, "Could not release shortcut: the display went away. Your preferences were not saved.", {v}},
      {"the second release refused grabs the first again", experience("CmdOrCtrl+Alt+V", "CmdOrCtrl+Alt+D"),
       experience("CmdOrCtrl+Alt+X", {}), {}, {d}, {},
       "Could not release shortcut: the display went away. Your preferences were not saved.", {v, d}},
      {"keys that are no accelerator", experience({}, {}), experience("CmdOrCtrl+Alt+Nope", {}), {}, {}, {},
       "", {}},
  };
  for (const auto& c : cases) {
    Facility f;
    auto s = services_over(f, config_);
    // The starting grabs, as a reconcile from nothing made them.
    ASSERT_TRUE(reconcile_recovery_shortcuts(s, {}, c.from).has_value()) << c.why;
    f.refuse_grab = c.refuse_grab;
    f.refuse_release = c.refuse_release;
    f.program_holds = c.program_holds;
    const auto done = reconcile_recovery_shortcuts(s, c.from, c.to);
    if (c.error && c.error->empty()) {
      EXPECT_FALSE(done.has_value()) << c.why;
    } else if (c.error) {
      ASSERT_FALSE(done.has_value()) << c.why;
      EXPECT_EQ(done.error().text(), *c.error) << c.why;
    } else {
      EXPECT_TRUE(done.has_value()) << c.why << ": " << done.error().text();
    }
    EXPECT_EQ(f.grabbed, c.grabbed_after) << c.why;
    // What the facility holds is what these shortcuts believe they hold.
    for (const auto id : {v, d, x}) EXPECT_EQ(on_recovery_hotkey(s, id, false), f.grabbed.contains(id)) << c.why;
  }
}

TEST_F(RecoveryShortcuts, AStartUpRefusalIsShownOnceAndKeptUntilASaveSucceeds) {
  save(experience("CmdOrCtrl+Alt+V", "CmdOrCtrl+Alt+D"));
  facility_.refuse_grab = {id_of("CmdOrCtrl+Alt+V")};
  register_recovery_shortcuts_at_startup(services_);

  const std::string text = "Paste Last and Recent Dictations shortcuts are off: Could not register shortcut: another "
                           "program holds the keys";
  EXPECT_TRUE(facility_.grabbed.empty());
  ASSERT_EQ(facility_.notices.size(), 1u);
  EXPECT_EQ(facility_.notices[0], std::make_pair(std::string("Dictation shortcut"), text));
  ASSERT_EQ(facility_.events.size(), 1u);
  EXPECT_EQ(facility_.events[0].first, "dictation:warning");
  EXPECT_EQ(facility_.events[0].second, "\"" + text + "\"");
  EXPECT_EQ(recovery_shortcut_error(), text);
  for (const auto* slot : {"dictation_paste_last", "dictation_history"}) {
    const auto status = recovery_shortcut_status(services_, slot);
    ASSERT_TRUE(status.has_value()) << slot;
    EXPECT_FALSE(status->enabled) << slot;
    EXPECT_EQ(status->message, "Off: " + text + " Turn it on to try again.") << slot;
  }

  // The preferences' save clears it once its grabs are made.
  facility_.refuse_grab.clear();
  const auto extra = extra_shortcut_services(services_);
  ASSERT_TRUE(extra.reconcile({}, experience("CmdOrCtrl+Alt+V", "CmdOrCtrl+Alt+D")).has_value());
  extra.clear_error();
  EXPECT_EQ(recovery_shortcut_error(), std::nullopt);
  EXPECT_EQ(recovery_shortcut_status(services_, "dictation_paste_last")->message, "On. Works in any app.");
}

TEST_F(RecoveryShortcuts, TheStatusSaysWhetherTheKeysWorkAndWhetherTheyPaste) {
  struct Case {
    std::string why;
    std::string slot;
    bool enabled;
    bool grabbed;
    bool paste_access;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"on, pasting", "dictation_paste_last", true, true, true, "On. Works in any app."},
      {"on, copying", "dictation_paste_last", true, true, false,
       "On, but Pellum can\u2019t paste yet: it copies your last dictation instead. Allow Accessibility to paste it "
       "for you."},
      {"on, choosing copies", "dictation_history", true, true, false,
       "On, but Pellum can\u2019t paste yet: choosing a dictation copies it instead. Allow Accessibility to paste it "
       "for you."},
      {"on, not grabbed", "dictation_history", true, false, true,
       "Off: your system did not accept this shortcut. Turn it on to try again."},
      {"off", "dictation_paste_last", false, false, true, "Off."},
  };
  for (const auto& c : cases) {
    Facility f;
    auto s = services_over(f, config_);
    s.paste_access = [&c] { return c.paste_access; };
    const auto e =
        c.slot == "dictation_history" ? experience({}, "CmdOrCtrl+Alt+D") : experience("CmdOrCtrl+Alt+V", {});
    save(c.enabled ? e : DictationExperience{});
    if (c.grabbed) {
      ASSERT_TRUE(reconcile_recovery_shortcuts(s, {}, e).has_value());
    }
    const auto status = recovery_shortcut_status(s, c.slot);
    ASSERT_TRUE(status.has_value()) << c.why;
    EXPECT_EQ(status->slot, c.slot) << c.why;
    EXPECT_EQ(status->enabled, c.grabbed) << c.why;
    EXPECT_EQ(status->needs_permission, c.grabbed && !c.paste_access) << c.why;
    EXPECT_EQ(status->message, c.message) << c.why;
    EXPECT_EQ(status->backend, "standard") << c.why;
    EXPECT_EQ(status->keycode, -1) << c.why;
    EXPECT_FALSE(status->pending) << c.why;
  }
  EXPECT_EQ(recovery_shortcut_status(services_, "dictation").error().text(), "Unknown recovery shortcut.");
  EXPECT_EQ(suspend_recovery_shortcut(services_, "dictation").error().text(), "Unknown recovery shortcut.");
}

TEST_F(RecoveryShortcuts, ASuspendedShortcutIsGrabbedAgainByTheNextSave) {
  const auto e = experience("CmdOrCtrl+Alt+V", {});
  save(e);
  register_recovery_shortcuts_at_startup(services_);
  ASSERT_EQ(facility_.grabbed, std::set{id_of("CmdOrCtrl+Alt+V")});

  ASSERT_TRUE(suspend_recovery_shortcut(services_, "dictation_paste_last").has_value());
  EXPECT_TRUE(facility_.grabbed.empty());
  EXPECT_FALSE(recovery_shortcut_status(services_, "dictation_paste_last")->enabled);
  // The settings are left alone: the same keys saved again are grabbed again.
  EXPECT_TRUE(config::Config::load_from(config_).dictation.experience.paste_last_enabled);
  ASSERT_TRUE(reconcile_recovery_shortcuts(services_, e, e).has_value());
  EXPECT_EQ(facility_.grabbed, std::set{id_of("CmdOrCtrl+Alt+V")});
  // Suspending what is not grabbed changes nothing.
  facility_.calls.clear();
  EXPECT_TRUE(suspend_recovery_shortcut(services_, "dictation_history").has_value());
  EXPECT_TRUE(facility_.calls.empty());
}

TEST_F(RecoveryShortcuts, ASetIsCheckedThenSavedWithItsGrabs) {
  save(experience("CmdOrCtrl+Alt+V", {}));
  ASSERT_TRUE(reconcile_recovery_shortcuts(services_, {}, experience("CmdOrCtrl+Alt+V", {})).has_value());
  desktop_dictation::dictation_experience::PreferencesServices preferences;
  preferences.settings = std::make_shared<const desktop_state::Settings>(config_);
  preferences.shortcuts = extra_shortcut_services(services_);
  services_.program_conflicts = [] {
    return std::vector<desktop_main::shortcut_manager::ConflictEntry>{
        {"Ctrl+Shift+Space", "dictation", "Dictation", -1}};
  };

  struct Refusal {
    std::string slot;
    std::string shortcut;
    std::int64_t keycode;
    std::string text;
  };
  const std::vector<Refusal> refusals = {
      {"dictation_history", "CapsLock", 57, "Recovery shortcuts need a key combination with Ctrl, Alt or Super."},
      {"dictation_history", "Fn", 63, "Recovery shortcuts need a key combination with Ctrl, Alt or Super."},
      {"dictation_history", "CmdOrCtrl+Alt+" + std::string(40, 'V'), -1, "Choose a shorter key combination."},
      {"dictation_history", "CmdOrCtrl+Alt+Nope", -1, "Choose a key combination such as Ctrl Alt V."},
      {"dictation_history", "Shift+D", -1, "Include Ctrl, Alt or Super in a recovery shortcut."},
      {"dictation", "CmdOrCtrl+Alt+J", -1, "Unknown recovery shortcut."},
  };
  for (const auto& r : refusals) {
    const auto set = set_recovery_shortcut(services_, preferences, r.slot, true, r.shortcut, r.keycode);
    ASSERT_FALSE(set.has_value()) << r.shortcut;
    EXPECT_EQ(set.error().text(), r.text) << r.shortcut;
  }
  // Taken by paste last, or by the dictation shortcut: refused before anything is grabbed.
  for (const auto* taken : {"CmdOrCtrl+Alt+V", "Ctrl+Shift+Space"}) {
    facility_.calls.clear();
    const auto set = set_recovery_shortcut(services_, preferences, "dictation_history", true, taken, -1);
    EXPECT_FALSE(set.has_value()) << taken;
    EXPECT_TRUE(facility_.calls.empty()) << taken;
  }
  EXPECT_FALSE(config::Config::load_from(config_).dictation.experience.history_shortcut_enabled);

  // Keys the system refuses are saved switched off, and the status says why.
  facility_.refuse_grab = {id_of("CmdOrCtrl+Alt+J")};
  const auto refused = set_recovery_shortcut(services_, preferences, "dictation_history", true, "CmdOrCtrl+Alt+J", -1);
  ASSERT_TRUE(refused.has_value()) << refused.error().text();
  EXPECT_FALSE(refused->enabled);
  EXPECT_EQ(refused->message,
            "Saved, but it is off: your desktop or another app is using these keys (another program holds the keys). "
            "Choose other keys, or turn it on to try again.");
  auto saved = config::Config::load_from(config_).dictation.experience;
  EXPECT_FALSE(saved.history_shortcut_enabled);
  EXPECT_EQ(saved.history_shortcut, "CmdOrCtrl+Alt+J");
  EXPECT_TRUE(saved.paste_last_enabled);

  facility_.refuse_grab.clear();
  const auto on = set_recovery_shortcut(services_, preferences, "dictation_history", true, "CmdOrCtrl+Alt+J", -1);
  ASSERT_TRUE(on.has_value()) << on.error().text();
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(on->message, "On. Works in any app.");
  EXPECT_TRUE(config::Config::load_from(config_).dictation.experience.history_shortcut_enabled);
  EXPECT_EQ(facility_.grabbed, (std::set{id_of("CmdOrCtrl+Alt+V"), id_of("CmdOrCtrl+Alt+J")}));
}

TEST_F(RecoveryShortcuts, WithoutGlobalKeysNothingIsGrabbedOrSavedAndTheStatusSaysWhy) {
  const std::string problem = "Global shortcuts are not available under Wayland.";
  services_.session_problem = [&problem] { return std::optional(problem); };
  save(experience("CmdOrCtrl+Alt+V", {}));
  const std::string before = test_support::read_text(config_);
  register_recovery_shortcuts_at_startup(services_);
  EXPECT_TRUE(facility_.calls.empty());
  EXPECT_TRUE(facility_.notices.empty());
  EXPECT_EQ(recovery_shortcut_status(services_, "dictation_paste_last")->message, problem);
  EXPECT_EQ(recovery_shortcut_status(services_, "dictation_history")->message, "Off.");

  desktop_dictation::dictation_experience::PreferencesServices preferences;
  preferences.settings = std::make_shared<const desktop_state::Settings>(config_);
  preferences.shortcuts = extra_shortcut_services(services_);
  EXPECT_EQ(set_recovery_shortcut(services_, preferences, "dictation_history", true, "CmdOrCtrl+Alt+D", -1).error().text(),
            problem);
  EXPECT_EQ(test_support::read_text(config_), before);
  EXPECT_TRUE(facility_.calls.empty());
}

TEST_F(RecoveryShortcuts, APressActsOnItsOwnThreadAndOnlyForAnEnabledEntry) {
  struct Case {
    std::string why;
    DictationExperience saved;
    std::string pressed;
    bool is_press;
    bool suppressed;
    bool dictating;
    std::vector<std::string> done;
  };
  const auto both = experience("CmdOrCtrl+Alt+V", "CmdOrCtrl+Alt+D");
  const std::vector<Case> cases = {
      {"recent dictations", both, "CmdOrCtrl+Alt+D", true, false, false, {"target", "history"}},
      {"paste last", both, "CmdOrCtrl+Alt+V", true, false, false,
       {"target", "paste", "notice The window you were in has closed.", "event dictation:insertion"}},
      {"paste last while dictating", both, "CmdOrCtrl+Alt+V", true, false, true,
       {"target", "notice Finish the current dictation first."}},
      {"a release", both, "CmdOrCtrl+Alt+V", false, false, false, {}},
      {"while a shortcut is being chosen", both, "CmdOrCtrl+Alt+D", true, true, false, {}},
      // Switched off in the settings since the keys were grabbed.
      {"an entry switched off meanwhile", experience("CmdOrCtrl+Alt+V", {}), "CmdOrCtrl+Alt+D", true, false, false,
       {"target"}},
      // Both on one key (written by hand): paste last comes first.
      {"one key for both", experience("CmdOrCtrl+Alt+V", "CmdOrCtrl+Alt+V"), "CmdOrCtrl+Alt+V", true, false, false,
       {"target", "paste", "notice The window you were in has closed.", "event dictation:insertion"}},
  };
  for (const auto& c : cases) {
    Facility f;
    auto s = services_over(f, config_);
    ASSERT_TRUE(reconcile_recovery_shortcuts(s, {}, both).has_value());
    save(c.saved);
    std::vector<std::string> done;
    std::vector<std::function<void()>> threads;
    s.spawn = [&](std::string_view,
                  std::function<void()> body) -> std::expected<void, desktop_main::setup::SetupError> {
      threads.push_back(std::move(body));
      return {};
    };
    s.hotkeys_suppressed = [&c] { return c.suppressed; };
    s.dictation_running = [&c] { return c.dictating; };
    s.paste_access = [] { return false; };
    s.capture_pending_target = [&] { done.push_back("target"); };
    s.show_history = [&] { done.push_back("history"); };
    s.paste_last = [&]() -> std::expected<InsertionOutcome, ShortcutError> {
      done.push_back("paste");
      InsertionOutcome copied;
      copied.outcome = desktop_state::text_insertion::InsertionResult::failed;
      copied.message = "The window you were in has closed.";
      return copied;
    };
    s.notify = [&](std::string_view title, std::string_view body) {
      EXPECT_EQ(title, "Last dictation") << c.why;
      done.push_back("notice " + std::string(body));
    };
    s.emit_to_all = [&](std::string_view event, std::string_view) { done.push_back("event " + std::string(event)); };

    EXPECT_TRUE(on_recovery_hotkey(s, id_of(c.pressed), c.is_press)) << c.why;
    // Nothing runs in the key's callback itself.
    EXPECT_TRUE(done.empty()) << c.why;
    for (auto& t : threads) t();
    EXPECT_EQ(done, c.done) << c.why;
  }
  // Keys these shortcuts did not grab are left to the other shortcuts.
  Facility f;
  EXPECT_FALSE(on_recovery_hotkey(services_over(f, config_), id_of("CmdOrCtrl+Alt+V"), true));
}

class PasteLastIntoPressedWindow : public test_support::DataDirTest {};

// The window the keys were pressed in goes with the paste, so the insertion checks that
// very window (still in front, not a password field) and not whatever came forward.
TEST_F(PasteLastIntoPressedWindow, AimsAtTheWindowTakenAtThePress) {
  namespace dm = dictation::dictation_memory;
  desktop_dictation::commands::HistoryServices history;
  history.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
  std::vector<desktop_state::text_insertion::InsertionRequest> requests;
  history.insert_text = [&](const desktop_state::text_insertion::InsertionRequest& request) {
    requests.push_back(request);
    return InsertionOutcome{};
  };
  desktop_state::Guarded<std::optional<desktop_state::PendingDictationTarget>> pending;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(paste_last_into_pressed_window(history, pending, now).error().text(), "There is no recent dictation yet.");

  dm::DictationMemoryRecord fields;
  fields.cleaned_text = "Send the report on Monday.";
  ASSERT_TRUE(dm::append_record(dm::new_record(fields)));
  desktop_state::text_insertion::TargetContext editor;
  editor.app_name = "Editor";
  editor.window = 42;
  struct Case {
    std::string why;
    std::optional<std::chrono::seconds> age;
    std::optional<desktop_state::text_insertion::TargetContext> aimed_at;
  };
  const std::vector<Case> cases = {
      {"taken at the press", std::chrono::seconds(0), editor},
      {"taken too long ago", std::chrono::seconds(6), std::nullopt},
      {"none taken", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    requests.clear();
    if (c.age) pending.set(desktop_state::PendingDictationTarget{editor, now - *c.age});
    ASSERT_TRUE(paste_last_into_pressed_window(history, pending, now).has_value()) << c.why;
    ASSERT_EQ(requests.size(), 1u) << c.why;
    EXPECT_EQ(requests[0].text, "Send the report on Monday.") << c.why;
    EXPECT_EQ(requests[0].captured_target, c.aimed_at) << c.why;
    EXPECT_TRUE(requests[0].native_allowed) << c.why;
    // Used once: a dictation started next does not take it too.
    EXPECT_FALSE(pending.get().has_value()) << c.why;
  }
}

}  // namespace
}  // namespace orvane::desktop_shortcuts::dictation_experience

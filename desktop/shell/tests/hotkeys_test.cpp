// The shell's global shortcuts under a private X server: a grabbed chord pressed through
// XTest reaches the handler once as a press and once as a release (also with Num Lock
// on, and held down while its press repeats), a chord another client holds is refused with nothing of it left grabbed, and a
// released grab hears nothing more. Then the shortcut manager over this shell and over
// the core's key monitor: a held shortcut starts and stops a dictation, a key another
// client holds rolls back to the old one, which still works, and Escape cancels a
// dictation and is left to other programs afterwards.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <mutex>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"
// Last: its X11 headers define words (None, Status) the others use.
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace orvane::desktop_shell {
namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test::pump_until;

constexpr std::uint32_t control_mask = 4;
constexpr std::uint32_t alt_mask = 8;
constexpr std::uint32_t shift_mask = 1;

struct KeyShell {
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime{main_poster(), {.workers = 1}};
  dd::Grants grants = *dd::Grants::parse(R"({"main": {"pages": ["index.html"], "commands": [], "events": []}})");
  dd::Dispatcher dispatcher{rows, grants, managed, runtime};
  ShellOptions options;
  std::unique_ptr<WindowShell> shell;
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, bool>> heard;

  KeyShell() {
    options.pages = [](std::string_view) -> std::optional<ServedPage> { return std::nullopt; };
    options.dispatcher = &dispatcher;
    options.grants = &grants;
    shell = std::make_unique<WindowShell>(options, std::make_shared<WebviewTables>());
    shell->set_hotkey_handler([this](std::uint32_t id, bool pressed) {
      const std::lock_guard lock(mutex);
      heard.emplace_back(id, pressed);
    });
  }
  std::vector<std::pair<std::uint32_t, bool>> events() {
    const std::lock_guard lock(mutex);
    return heard;
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit = 10s) {
    return pump_until([&] { return events().size() >= count; }, limit);
  }
};

// Another client on the display that types through XTest and can hold a grab.
struct Typist : test_support::XcbKeyboard {
  void key(unsigned keysym, bool press) { XcbKeyboard::key(keycode(keysym), press); }
  // Presses the modifiers, taps the key, lets go in the order people do.
  void chord(std::vector<unsigned> modifiers, unsigned keysym) {
    for (const auto m : modifiers) key(m, true);
    key(keysym, true);
    key(keysym, false);
    for (const auto m : modifiers) key(m, false);
  }
  bool grab(unsigned keysym, std::uint16_t modifiers) { return XcbKeyboard::grab(keycode(keysym), modifiers); }
};

TEST(GlobalKeys, AGrabbedChordIsOnePressAndOneReleaseAlsoWithNumLockOnAndHeldDown) {
  REQUIRE_DISPLAY();
  KeyShell k;
  Typist typist;
  ASSERT_TRUE(k.shell->register_hotkey(7, control_mask | shift_mask, "space"));
  typist.chord({XK_Control_L, XK_Shift_L}, XK_space);
  ASSERT_TRUE(k.wait_for(2));
  EXPECT_EQ(k.events(), (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}}));

  typist.key(XK_Num_Lock, true);
  typist.key(XK_Num_Lock, false);
  typist.chord({XK_Control_L, XK_Shift_L}, XK_space);
  typist.key(XK_Num_Lock, true);
  typist.key(XK_Num_Lock, false);
  ASSERT_TRUE(k.wait_for(4));
  EXPECT_EQ(k.events().size(), 4u);

  // A modifier let go before the key still ends the press.
  typist.key(XK_Control_L, true);
  typist.key(XK_Shift_L, true);
  typist.key(XK_space, true);
  typist.key(XK_Control_L, false);
  typist.key(XK_space, false);
  typist.key(XK_Shift_L, false);
  ASSERT_TRUE(k.wait_for(6));
  EXPECT_EQ(k.events()[5], (std::pair<std::uint32_t, bool>{7, false}));

  // Held down past the server's auto-repeat delay, the key repeats its press without a
  // release between: still one press and one release.
  typist.key(XK_Control_L, true);
  typist.key(XK_Shift_L, true);
  typist.key(XK_space, true);
  EXPECT_FALSE(k.wait_for(9, 2s));
  typist.key(XK_space, false);
  typist.key(XK_Shift_L, false);
  typist.key(XK_Control_L, false);
  ASSERT_TRUE(k.wait_for(8));
  EXPECT_FALSE(k.wait_for(9, 1s));
  const auto held = k.events();
  EXPECT_EQ(std::vector(held.begin() + 6, held.end()),
            (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}}));

  ASSERT_TRUE(k.shell->unregister_hotkey(7));
  typist.chord({XK_Control_L, XK_Shift_L}, XK_space);
  EXPECT_FALSE(k.wait_for(9, 1s));
}

TEST(GlobalKeys, AChordAnotherClientHoldsIsRefusedAndLeftWhole) {
  REQUIRE_DISPLAY();
  KeyShell k;
  Typist holder;
  // The other program holds only the plain variant; the refusal must not keep ours.
  ASSERT_TRUE(holder.grab(XK_k, control_mask | alt_mask));
  const auto refused = k.shell->register_hotkey(9, control_mask | alt_mask, "k");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "another program holds these keys");
  // Our other shortcut keeps working.
  ASSERT_TRUE(k.shell->register_hotkey(10, control_mask | alt_mask, "j"));
  Typist typist;
  typist.chord({XK_Control_L, XK_Alt_L}, XK_j);
  ASSERT_TRUE(k.wait_for(2));
  EXPECT_EQ(k.events()[0], (std::pair<std::uint32_t, bool>{10, true}));
  EXPECT_EQ(k.shell->register_hotkey(11, 0, "NoSuchKey").error().text(), "unknown key NoSuchKey");
}

namespace sm = desktop_shortcuts::shortcut_manager;

// The manager over the real shell and key monitor, its dictation a record of starts.
struct Manager {
  KeyShell k;
  test_support::TempDir dir;
  std::filesystem::path config = dir / "config.toml";
  std::shared_ptr<desktop_state::AppState> state = std::make_shared<desktop_state::AppState>(
      desktop_state::make_app_state(config::Config{}, config::Config{}, desktop_state::ActivationState{}));
  std::mutex mutex;
  // The capture styles asked for: 0 held, 1 locked.
  std::vector<std::optional<std::uint8_t>> starts;
  sm::ShortcutApp app;

  Manager() {
    std::ofstream(config) << "";
    sm::ShortcutServices s;
    s.state = state;
    s.settings = std::make_shared<const desktop_state::Settings>(config);
    s.register_hotkey =
        [this](const desktop_main::shortcut_manager::Hotkey& h) -> std::expected<std::uint32_t, sm::ShortcutError> {
      if (auto r = k.shell->register_hotkey(h.id, h.modifiers, h.keysym); !r)
        return std::unexpected(sm::ShortcutError::Refused{r.error().text()});
      return h.id;
    };
    s.unregister_hotkey = [this](std::uint32_t id) -> std::expected<void, sm::ShortcutError> {
      if (auto r = k.shell->unregister_hotkey(id); !r)
        return std::unexpected(sm::ShortcutError::Refused{r.error().text()});
      return {};
    };
    s.start_dictation = [this](std::optional<desktop_dictation::commands::DictationCaptureStyle> style) {
      const std::lock_guard lock(mutex);
      starts.push_back(style ? std::optional(static_cast<std::uint8_t>(*style)) : std::nullopt);
      state->dictation_active->store(true);
      return std::expected<std::string, sm::ShortcutError>("Dictation started");
    };
    app = std::make_shared<const sm::ShortcutServices>(std::move(s));
    k.shell->set_hotkey_handler([this](std::uint32_t id, bool pressed) {
      desktop_shortcuts::shortcut_manager::on_standard_shortcut(app, id, pressed);
    });
  }
  std::expected<desktop_state::shortcut_manager::ShortcutStatus, sm::ShortcutError> set(
      desktop_state::shortcut_manager::ShortcutSpec spec) {
    return app->manager->with([&](desktop_state::ShortcutManager& m) {
      return sm::set_shortcut(m, desktop_state::shortcut_manager::ShortcutSlot::Dictation, true, spec, false, app);
    });
  }
  std::size_t started() {
    const std::lock_guard lock(mutex);
    return starts.size();
  }
};

TEST(ShortcutManagerOnX, AHeldStandardShortcutStartsAndStopsADictationAndATakenKeyRollsBack) {
  REQUIRE_DISPLAY();
  Manager m;
  Typist typist;
  ASSERT_TRUE(m.set({"CmdOrCtrl+Alt+Space", -1}));
  typist.key(XK_Control_L, true);
  typist.key(XK_Alt_L, true);
  typist.key(XK_space, true);
  ASSERT_TRUE(pump_until([&] { return m.started() == 1; }, 90s));
  EXPECT_EQ(m.starts[0], std::optional<std::uint8_t>(0));  // held
  std::this_thread::sleep_for(450ms);  // a hold, not a tap
  typist.key(XK_space, false);
  typist.key(XK_Alt_L, false);
  typist.key(XK_Control_L, false);
  ASSERT_TRUE(pump_until([&] { return m.state->dictation_stopping->load(); }, 90s));

  m.state->dictation_active->store(false);
  m.state->dictation_stopping->store(false);
  Typist holder;
  ASSERT_TRUE(holder.grab(XK_d, control_mask | shift_mask));
  const auto refused = m.set({"CmdOrCtrl+Shift+D", -1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Could not register Ctrl+Shift+D. Another app may already be using it; your desktop does not say which "
            "one. (another program holds these keys) Previous shortcut restored.");
  typist.chord({XK_Control_L, XK_Alt_L}, XK_space);
  ASSERT_TRUE(pump_until([&] { return m.started() == 2; }, 90s));
}

TEST(ShortcutManagerOnX, TheNativeCapsLockKeyStartsADictation) {
  REQUIRE_DISPLAY();
  Manager m;
  const auto active = m.set({"CapsLock", 57});
  ASSERT_TRUE(active) << active.error().text();
  EXPECT_EQ(active->backend, "native");
  EXPECT_TRUE(active->enabled);
  Typist typist;
  typist.key(XK_Caps_Lock, true);
  ASSERT_TRUE(pump_until([&] { return m.started() == 1; }, 90s));
  typist.key(XK_Caps_Lock, false);
  // Switching it off stops its monitor: a later press starts nothing.
  m.state->dictation_active->store(false);
  ASSERT_TRUE(m.app->manager->with([&](desktop_state::ShortcutManager& manager) {
    return sm::set_shortcut(manager, desktop_state::shortcut_manager::ShortcutSlot::Dictation, false, {"", -1}, false,
                            m.app);
  }));
  std::this_thread::sleep_for(700ms);  // the monitor looks at its stop flag every half second
  typist.key(XK_Caps_Lock, true);
  typist.key(XK_Caps_Lock, false);
  EXPECT_FALSE(pump_until([&] { return m.started() == 2; }, 1s));
}

TEST(ShortcutManagerOnX, EscapeCancelsTheDictationAndIsFreeAfterwards) {
  REQUIRE_DISPLAY();
  Manager m;
  m.state->dictation_active->store(true);
  sm::arm_dictation_escape(m.app);
  ASSERT_TRUE(pump_until([] { return sm::escape_armed(); }, 90s));
  Typist typist;
  typist.key(XK_Escape, true);
  typist.key(XK_Escape, false);
  ASSERT_TRUE(pump_until([&] { return m.state->dictation_cancelled->load(); }, 90s));
  EXPECT_TRUE(m.state->dictation_stopping->load());
  sm::disarm_dictation_escape(m.app);
  ASSERT_TRUE(pump_until([] { return !sm::escape_armed(); }, 90s));
  // Once the release ran on the main loop, another program may take Escape.
  Typist other;
  EXPECT_TRUE(pump_until([&] { return other.grab(XK_Escape, 0); }, 90s));
}

}  // namespace
}  // namespace orvane::desktop_shell

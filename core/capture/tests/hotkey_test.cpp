// The hotkey: its decision logic as a table of macOS events, then key presses made
// with XTest on a private Xvfb, and the probe with and without an X11 session.
#include "orvane/capture/hotkey_x11.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::capture::hotkey_x11 {
namespace {

using namespace std::chrono_literals;
using E = HotkeyEvent;

TEST(HotkeyLogic, Table) {
  struct Step {
    int type;
    std::uint64_t key;
    std::uint64_t flags;
    std::vector<E> events;
    bool consumed;
  };
  struct Case {
    std::uint64_t keycode;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      // Holding the key: one press, repeats swallowed, one release.
      {100, {{10, 100, 0, {E::Pressed}, true}, {10, 100, 0, {}, true}, {11, 100, 0, {E::Released}, true}}},
      // A chord with Shift passes through untouched.
      {100, {{10, 100, 0x20000, {}, false}, {11, 100, 0, {}, false}}},
      // fn: listen-only, modifier changes toggle.
      {63, {{12, 63, 0, {E::Pressed}, false}, {12, 63, 0, {E::Released}, false}}},
      // Escape with another key configured: emitted and delivered.
      {100, {{10, 53, 0, {E::Escape}, false}, {11, 53, 0, {}, false}}},
      // Other keys are none of our business.
      {100, {{10, 0, 0, {}, false}}},
  };
  for (const auto& c : cases) {
    TapState state(c.keycode, std::make_shared<std::atomic<bool>>(false));
    for (const auto& s : c.steps) {
      const auto r = state.handle(s.type, s.key, s.flags);
      EXPECT_EQ(r.events, s.events) << c.keycode << " type " << s.type;
      EXPECT_EQ(r.consumed, s.consumed) << c.keycode << " type " << s.type;
    }
  }
}

void tap(Display* d, unsigned long keysym, bool press) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), press ? True : False, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(50ms);
}

TEST(HotkeyX11, PressReleaseEscapeAndChordsUnderXvfb) {
  test_support::Xvfb x;
  std::mutex mutex;
  std::vector<E> events;
  std::vector<HotkeyMonitorStatus::Kind> statuses;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread monitor([&] {
    run_event_tap(100 /* F8 */, [&](E e) { std::lock_guard lock(mutex); events.push_back(e); },
                  [&](const HotkeyMonitorStatus& s) { std::lock_guard lock(mutex); statuses.push_back(s.kind); }, stop);
  });
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(mutex);
      if (statuses.size() >= 2) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  tap(d, 0xffc5, true);   // F8 down
  tap(d, 0xffc5, false);  // F8 up
  tap(d, 0xff1b, true);   // Escape
  tap(d, 0xff1b, false);
  tap(d, 0xffe1, true);   // Shift_L held: a chord does not trigger
  tap(d, 0xffc5, true);
  tap(d, 0xffc5, false);
  tap(d, 0xffe1, false);
  std::this_thread::sleep_for(300ms);
  XCloseDisplay(d);
  stop->store(true);
  monitor.join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (std::vector<E>{E::Pressed, E::Released, E::Escape}));
  EXPECT_EQ(statuses.front(), HotkeyMonitorStatus::Kind::Starting);
  EXPECT_EQ(statuses[1], HotkeyMonitorStatus::Kind::Active);
  EXPECT_EQ(statuses.back(), HotkeyMonitorStatus::Kind::Stopped);
}

// The events a monitor of `keycode` reports while `type` presses keys on `x`.
std::vector<E> watch(const test_support::Xvfb& x, std::uint64_t keycode, const std::function<void(Display*)>& type) {
  std::mutex mutex;
  std::vector<E> events;
  int statuses = 0;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread monitor([&] {
    run_event_tap(keycode, [&](E e) { std::lock_guard lock(mutex); events.push_back(e); },
                  [&](const HotkeyMonitorStatus&) { std::lock_guard lock(mutex); ++statuses; }, stop);
  });
  // A busy machine may take seconds to start the monitor, and keys typed before it
  // listens reach nobody: waited for, with a bound.
  const auto until = [&](auto done, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 20ms) {
      {
        std::lock_guard lock(mutex);
        if (done()) return;
      }
      std::this_thread::sleep_for(20ms);
    }
  };
  until([&] { return statuses >= 2; }, 15s);
  Display* d = XOpenDisplay(x.display().c_str());
  type(d);
  // The first event, then a moment for any that should not come.
  until([&] { return !events.empty(); }, 5s);
  std::this_thread::sleep_for(300ms);
  XCloseDisplay(d);
  stop->store(true);
  monitor.join();
  std::lock_guard lock(mutex);
  return events;
}

TEST(HotkeyX11, TheLessGreaterKeyByItsXkbNameAndAnEscapeWatchThatOnlyListens) {
  test_support::Xvfb x;
  // <LSGT> is keycode 94 in the server's evdev keymap.
  const auto lsgt = watch(x, 10, [](Display* d) {
    XTestFakeKeyEvent(d, 94, True, CurrentTime);
    XTestFakeKeyEvent(d, 94, False, CurrentTime);
    XFlush(d);
  });
  EXPECT_EQ(lsgt, (std::vector<E>{E::Pressed, E::Released}));
  // The Escape watch hears Escape only, and grabs nothing another client would miss.
  const auto escape = watch(x, 53, [](Display* d) {
    tap(d, 0xffc5, true);
    tap(d, 0xffc5, false);
    tap(d, 0xff1b, true);
    tap(d, 0xff1b, false);
  });
  EXPECT_EQ(escape, (std::vector<E>{E::Escape}));
}

TEST(HotkeyProbe, ActiveUnderXvfbFailedWithoutX11AndForFn) {
  {
    test_support::Xvfb x;
    EXPECT_EQ(probe_hotkey_monitor(100, 2s).state, "active");
    const auto fn = probe_hotkey_monitor(63, 2s);
    EXPECT_EQ(fn.state, "failed");
    EXPECT_EQ(fn.detail, "The fn key is not available on this platform; choose another key for the shortcut.");
  }
  test_support::ScopedEnv display("DISPLAY", std::nullopt);
  const auto none = probe_hotkey_monitor(100, 400ms);
  EXPECT_EQ(none.state, "failed");
  EXPECT_FALSE(none.listen_access);
}

}  // namespace
}  // namespace orvane::capture::hotkey_x11

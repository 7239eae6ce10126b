// The key watch on a private Xvfb, keys typed through XTest by another client: each key
// carries the modifiers the server held for it, also while a third client's grab holds
// the keyboard and the modifiers are let go under it.
#include "orvane/platform/x11_keys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::platform::x11 {
namespace {

constexpr std::uint64_t control_sym = 0xffe3, shift_sym = 0xffe1;

TEST(KeyWatch, EachKeyCarriesTheServersModifiersEvenUnderAnotherClientsGrab) {
  test_support::Xvfb x;
  test_support::ScopedEnv display("DISPLAY", x.display());
  test_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  auto watch = KeyWatch::open(0);
  ASSERT_TRUE(watch) << watch.error().text();
  test_support::XcbKeyboard keyboard(x.display());
  test_support::XcbKeyboard grabber(x.display());
  const xcb_keycode_t control = keyboard.keycode(control_sym), shift = keyboard.keycode(shift_sym),
                      k = keyboard.keycode('k'), m = keyboard.keycode('m');
  // Ctrl+Shift+K is another program's shortcut: its press starts that client's grab.
  ASSERT_TRUE(grabber.grab(k, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  keyboard.key(control, true);
  keyboard.key(shift, true);
  keyboard.key(k, true);
  keyboard.key(shift, false);
  keyboard.key(control, false);
  keyboard.key(k, false);
  keyboard.key(m, true);
  keyboard.key(m, false);

  std::vector<RawKey> keys;
  const auto seen = [&](std::uint64_t keysym, bool press) -> std::optional<RawKey> {
    for (const RawKey& key : keys)
      if (key.keysym == keysym && key.press == press) return key;
    return std::nullopt;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!seen('m', false) && std::chrono::steady_clock::now() < deadline)
    for (const RawKey& key : (*watch)->poll(std::chrono::milliseconds(100))) keys.push_back(key);

  const auto k_down = seen('k', true), m_down = seen('m', true);
  ASSERT_TRUE(k_down && m_down) << keys.size() << " keys";
  EXPECT_EQ(k_down->modifiers, modifier_control | modifier_shift);
  EXPECT_TRUE(k_down->chord);
  // The releases under the grab reach the watch too, and the letter after them is plain.
  EXPECT_TRUE(seen(shift_sym, false) && seen(control_sym, false));
  EXPECT_EQ(m_down->modifiers, 0);
  EXPECT_FALSE(m_down->chord);
}

}  // namespace
}  // namespace orvane::platform::x11

// Test support: another client of the test's display that types through XTest and
// holds key grabs on the root window, as the user's keyboard and other programs would.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvane/test_support/xcb_client.hpp"

namespace orvane::test_support {

class XcbKeyboard : public XcbClient {
 public:
  using XcbClient::XcbClient;

  // The keycode that types `keysym` without a modifier in the server's keymap; 0 when
  // none does.
  xcb_keycode_t keycode(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* map = xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    xcb_keycode_t code = 0;
    if (map != nullptr) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
      for (int i = 0; i < count && code == 0; ++i)
        if (syms[i * map->keysyms_per_keycode] == keysym) code = static_cast<xcb_keycode_t>(setup->min_keycode + i);
    }
    std::free(map);
    return code;
  }

  // One press or release of `code`, applied by the server before it returns.
  void key(xcb_keycode_t code, bool press) {
    xcb_test_fake_input(conn_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }

  // The keys pressed in order and released in reverse: a chord such as Ctrl+Shift+K,
  // or a single key's tap.
  void chord(const std::vector<std::uint32_t>& keysyms) {
    std::vector<xcb_keycode_t> codes;
    for (const auto keysym : keysyms) codes.push_back(keycode(keysym));
    for (const auto code : codes) xcb_test_fake_input(conn_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto at = codes.rbegin(); at != codes.rend(); ++at)
      xcb_test_fake_input(conn_, XCB_KEY_RELEASE, *at, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }

  // Whether the server let this client grab `code` with `modifiers` on the root window
  // (another client holding it refuses).
  bool grab(xcb_keycode_t code, std::uint16_t modifiers) {
    const auto cookie =
        xcb_grab_key_checked(conn_, 1, screen_->root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
    std::free(error);
    return error == nullptr;
  }
};

}  // namespace orvane::test_support

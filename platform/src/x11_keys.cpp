// XInput2 raw key events and XGrabKey.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "orvane/platform/x11_keys.hpp"

namespace orvane::platform::x11 {
namespace {

class X11KeyWatch final : public KeyWatch {
 public:
  X11KeyWatch(Display* display, int xi_opcode, KeyCode grabbed, std::vector<unsigned> watched)
      : display_(display), xi_opcode_(xi_opcode), grabbed_(grabbed), watched_(std::move(watched)) {}
  std::uint32_t grabbed_keycode() const override { return grabbed_; }
  ~X11KeyWatch() override {
    if (grabbed_ != 0) XUngrabKey(display_, grabbed_, AnyModifier, DefaultRootWindow(display_));
    XCloseDisplay(display_);
  }

  std::vector<RawKey> poll(std::chrono::milliseconds timeout) override {
    std::vector<RawKey> keys;
    if (XPending(display_) == 0) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(timeout.count()));
    }
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(display_, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<XIRawEvent*>(cookie->data);
        const auto code = static_cast<unsigned>(raw->detail);
        if (!watched_.empty() && std::find(watched_.begin(), watched_.end(), code) == watched_.end()) {
          XFreeEventData(display_, cookie);
          continue;
        }
        RawKey key;
        key.keycode = code;
        key.keysym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(raw->detail), 0, 0);
        key.press = cookie->evtype == XI_RawKeyPress;
        key.repeat = (raw->flags & XIKeyRepeat) != 0;
        Window root, child;
        int rx, ry, wx, wy;
        unsigned int mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        key.chord = (mask & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != 0;
        keys.push_back(key);
      }
      XFreeEventData(display_, cookie);
    }
    return keys;
  }

 private:
  Display* display_;
  int xi_opcode_;
  KeyCode grabbed_;
  std::vector<unsigned> watched_;  // empty: every key
};

// The keycode XKB names `name` ("LSGT"), or 0.
KeyCode keycode_named(Display* display, const std::string& name) {
  XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (xkb == nullptr) return 0;
  KeyCode found = 0;
  if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names != nullptr && xkb->names->keys != nullptr) {
    for (int k = xkb->min_key_code; k <= xkb->max_key_code && found == 0; ++k)
      if (std::strncmp(xkb->names->keys[k].name, name.c_str(), XkbKeyNameLength) == 0) found = static_cast<KeyCode>(k);
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

}  // namespace

std::expected<std::unique_ptr<KeyWatch>, PlatformError> KeyWatch::open(std::uint64_t grab_keysym) {
  return open(WatchedKeys{grab_keysym, {}, {}});
}

std::expected<std::unique_ptr<KeyWatch>, PlatformError> KeyWatch::open(const WatchedKeys& keys) {
  if (!x11_session()) return std::unexpected(PlatformError::NotX11Session{});
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(PlatformError::NoDisplay{});
  int opcode = 0, event = 0, error = 0;
  int major = 2, minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    XCloseDisplay(display);
    return std::unexpected(PlatformError::NoXInput2{});
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  KeyCode grabbed = 0;
  if (!keys.grab_key_name.empty()) grabbed = keycode_named(display, keys.grab_key_name);
  else if (keys.grab_keysym != 0) grabbed = XKeysymToKeycode(display, static_cast<KeySym>(keys.grab_keysym));
  if (grabbed != 0) XGrabKey(display, grabbed, AnyModifier, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  std::vector<unsigned> watched;
  for (const auto keysym : keys.only)
    if (const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(keysym)); code != 0) watched.push_back(code);
  if (!keys.only.empty() && grabbed != 0) watched.push_back(grabbed);
  // Keys that no keyboard key types still leave the watch narrow: X has no keycode 0.
  if (!keys.only.empty() && watched.empty()) watched.push_back(0);
  XSync(display, False);
  return std::make_unique<X11KeyWatch>(display, opcode, grabbed, std::move(watched));
}

}  // namespace orvane::platform::x11

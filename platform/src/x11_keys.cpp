// XInput2 raw key events with XKB's modifier state, and XGrabKey.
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

std::uint8_t modifier_bits(unsigned mask) {
  return static_cast<std::uint8_t>(((mask & ShiftMask) != 0 ? modifier_shift : 0) |
                                   ((mask & ControlMask) != 0 ? modifier_control : 0) |
                                   ((mask & Mod1Mask) != 0 ? modifier_alt : 0) |
                                   ((mask & Mod4Mask) != 0 ? modifier_super : 0));
}

// The core keyboard's effective modifiers now, or none when XKB does not answer.
unsigned modifiers_now(Display* display) {
  XkbStateRec state{};
  return XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.mods : 0;
}

class X11KeyWatch final : public KeyWatch {
 public:
  X11KeyWatch(Display* display, int xi_opcode, int xkb_event, KeyCode grabbed, std::vector<unsigned> watched)
      : display_(display),
        xi_opcode_(xi_opcode),
        xkb_event_(xkb_event),
        grabbed_(grabbed),
        watched_(std::move(watched)),
        mods_(modifiers_now(display)) {}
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
      // The state notices arrive in order with the raw keys, whoever holds a grab, so
      // each key carries the state the server had for it.
      if (event.type == xkb_event_) {
        const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
        if (xkb->any.xkb_type == XkbStateNotify) mods_ = xkb->state.mods;
        continue;
      }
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
        key.modifiers = modifier_bits(mods_);
        key.chord = key.modifiers != 0;
        keys.push_back(key);
      }
      XFreeEventData(display_, cookie);
    }
    return keys;
  }

 private:
  Display* display_;
  int xi_opcode_;
  int xkb_event_;
  KeyCode grabbed_;
  std::vector<unsigned> watched_;  // empty: every key
  unsigned mods_;  // the core keyboard's effective modifiers, as XKB last announced them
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
  // 2.1 and later deliver raw keys while another client grabs the keyboard (a shortcut
  // of ours or anyone's); 2.0 hides the keys pressed and let go meanwhile.
  int major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    XCloseDisplay(display);
    return std::unexpected(PlatformError::NoXInput2{});
  }
  int xkb_opcode = 0, xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor) ||
      !XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask, XkbModifierStateMask)) {
    XCloseDisplay(display);
    return std::unexpected(PlatformError::Failed{"the X server has no keyboard extension (XKB)"});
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
  return std::make_unique<X11KeyWatch>(display, opcode, xkb_event, grabbed, std::move(watched));
}

}  // namespace orvane::platform::x11

// XInput2 raw key events and XGrabKey.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "orvane/platform/x11_keys.hpp"

namespace orvane::platform::x11 {
namespace {

class X11KeyWatch final : public KeyWatch {
 public:
  X11KeyWatch(Display* display, int xi_opcode, KeyCode grabbed)
      : display_(display), xi_opcode_(xi_opcode), grabbed_(grabbed) {}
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
        RawKey key;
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
};

}  // namespace

std::expected<std::unique_ptr<KeyWatch>, PlatformError> KeyWatch::open(std::uint64_t grab_keysym) {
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
  if (grab_keysym != 0) {
    grabbed = XKeysymToKeycode(display, static_cast<KeySym>(grab_keysym));
    if (grabbed != 0) XGrabKey(display, grabbed, AnyModifier, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  return std::make_unique<X11KeyWatch>(display, opcode, grabbed);
}

}  // namespace orvane::platform::x11

// X key grabs for the global shortcuts, and the shell's three operations over them.
#include "hotkeys.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include "on_main.hpp"
#include "window_shell.hpp"
// Last: the X11 headers define words (None, Status) the others use.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace orvane::desktop_shell {

using desktop_state::ShellResult;

namespace {

constexpr unsigned chord_mask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

Display* x(void* display) { return static_cast<Display*>(display); }

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer keys) {
  return static_cast<GlobalKeys*>(keys)->take(xevent) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

std::expected<std::unique_ptr<GlobalKeys>, desktop_state::DesktopError> GlobalKeys::open(
    std::shared_ptr<HotkeyHandler> handler, std::shared_ptr<std::mutex> handler_mutex) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return desktop_state::desktop_error(
        "global shortcuts need an X11 session; Wayland does not let programs grab keys");
  return std::make_unique<GlobalKeys>(GDK_DISPLAY_XDISPLAY(display), std::move(handler), std::move(handler_mutex));
}

GlobalKeys::GlobalKeys(void* display, std::shared_ptr<HotkeyHandler> handler, std::shared_ptr<std::mutex> handler_mutex)
    : display_(display) {
  queue_->handler = std::move(handler);
  queue_->handler_mutex = std::move(handler_mutex);
  // A held key's repeats come without a release before each, so they can be told apart.
  XkbSetDetectableAutoRepeat(x(display_), True, nullptr);
  num_lock_ = XkbKeysymToModifiers(x(display_), XK_Num_Lock);
  scroll_lock_ = XkbKeysymToModifiers(x(display_), XK_Scroll_Lock);
  gdk_window_add_filter(nullptr, filter, this);
  std::thread([queue = queue_] {
    pthread_setname_np(pthread_self(), "pellum-hotkeys");
    run_handler(queue);
  }).detach();
}

GlobalKeys::~GlobalKeys() {
  gdk_window_remove_filter(nullptr, filter, this);
  for (const auto& [id, grab] : grabs_)
    for (const unsigned variant : variants())
      XUngrabKey(x(display_), static_cast<int>(grab.keycode), grab.modifiers | variant, DefaultRootWindow(x(display_)));
  XFlush(x(display_));
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->queued.notify_all();
}

std::vector<unsigned> GlobalKeys::variants() const {
  std::vector<unsigned> out;
  const unsigned locks[] = {LockMask, num_lock_, scroll_lock_};
  for (unsigned bits = 0; bits < 8; ++bits) {
    unsigned variant = 0;
    for (unsigned i = 0; i < 3; ++i)
      if ((bits & (1U << i)) != 0) variant |= locks[i];
    if (std::find(out.begin(), out.end(), variant) == out.end()) out.push_back(variant);
  }
  return out;
}

ShellResult GlobalKeys::grab(std::uint32_t id, std::uint32_t modifiers, std::string_view keysym) {
  const KeySym sym = XStringToKeysym(std::string(keysym).c_str());
  if (sym == NoSymbol) return desktop_state::desktop_error(fmt::format("unknown key {}", keysym));
  const KeyCode code = XKeysymToKeycode(x(display_), sym);
  if (code == 0) return desktop_state::desktop_error(fmt::format("no key of this keyboard types {}", keysym));
  if (grabs_.contains(id)) return {};
  const Window root = DefaultRootWindow(x(display_));
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (const unsigned variant : variants()) XGrabKey(x(display_), code, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(gdk);
  if (error != 0) {
    // Some variants may have been ours: none of them stays.
    gdk_x11_display_error_trap_push(gdk);
    for (const unsigned variant : variants()) XUngrabKey(x(display_), code, modifiers | variant, root);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    if (error == BadAccess) return desktop_state::desktop_error("another program holds these keys");
    return desktop_state::desktop_error(fmt::format("the X server refused the grab (error {})", error));
  }
  grabs_[id] = Grab{code, modifiers};
  return {};
}

ShellResult GlobalKeys::ungrab(std::uint32_t id) {
  const auto at = grabs_.find(id);
  if (at == grabs_.end()) return {};
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (const unsigned variant : variants())
    XUngrabKey(x(display_), static_cast<int>(at->second.keycode), at->second.modifiers | variant,
               DefaultRootWindow(x(display_)));
  const int error = gdk_x11_display_error_trap_pop(gdk);
  std::erase_if(down_, [id](const auto& entry) { return entry.second == id; });
  grabs_.erase(at);
  if (error != 0)
    return desktop_state::desktop_error(fmt::format("the X server refused to release the grab (error {})", error));
  return {};
}

bool GlobalKeys::take(const void* xevent) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return false;
  const auto& key = event->xkey;
  if (key.window != DefaultRootWindow(x(display_))) return false;
  if (event->type == KeyRelease) {
    const auto at = down_.find(key.keycode);
    if (at == down_.end()) return false;
    const std::uint32_t id = at->second;
    down_.erase(at);
    deliver(id, false);
    return true;
  }
  // A key held down repeats its press: one press is delivered, and its release, so a
  // start the program refuses is refused (and said) once for the whole hold.
  if (down_.contains(key.keycode)) return true;
  for (const auto& [id, grab] : grabs_) {
    if (grab.keycode != key.keycode || grab.modifiers != (key.state & chord_mask)) continue;
    down_[key.keycode] = id;
    deliver(id, true);
    return true;
  }
  return false;
}

void GlobalKeys::deliver(std::uint32_t id, bool pressed) {
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->events.emplace_back(id, pressed);
  }
  queue_->queued.notify_one();
}

void GlobalKeys::run_handler(const std::shared_ptr<Queue>& queue) {
  while (true) {
    std::pair<std::uint32_t, bool> next;
    {
      std::unique_lock lock(queue->mutex);
      queue->queued.wait(lock, [&] { return queue->stopping || !queue->events.empty(); });
      if (queue->stopping) return;
      next = queue->events.front();
      queue->events.pop_front();
    }
    HotkeyHandler handler;
    {
      const std::lock_guard lock(*queue->handler_mutex);
      handler = *queue->handler;
    }
    if (handler) handler(next.first, next.second);
  }
}

ShellResult WindowShell::register_hotkey(std::uint32_t id, std::uint32_t modifiers,
                                                        std::string_view keysym) {
  return on_main([this, id, modifiers, keysym = std::string(keysym)]() -> ShellResult {
    if (!keys_) {
      auto opened = GlobalKeys::open(hotkey_handler_, hotkey_handler_mutex_);
      if (!opened) return std::unexpected(opened.error());
      keys_ = std::move(*opened);
    }
    return keys_->grab(id, modifiers, keysym);
  });
}

ShellResult WindowShell::unregister_hotkey(std::uint32_t id) {
  return on_main([this, id]() -> ShellResult {
    if (!keys_) return {};
    return keys_->ungrab(id);
  });
}

void WindowShell::set_hotkey_handler(std::function<void(std::uint32_t, bool)> handler) {
  const std::lock_guard lock(*hotkey_handler_mutex_);
  *hotkey_handler_ = std::move(handler);
}

}  // namespace orvane::desktop_shell

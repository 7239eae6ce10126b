// The global-shortcut facility on X11: each accelerator grabbed on the root window of
// GTK's own display in every lock-key variant, its presses and releases picked out of
// the event stream before GTK sees them and handed, in order, to a thread of their own
// that runs the handler. A held key is one press and one release: detectable auto-repeat
// leaves its repeats without releases, and the repeats are dropped. Main thread only,
// but for the handler's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_shell {

using HotkeyHandler = std::function<void(std::uint32_t id, bool pressed)>;

class GlobalKeys {
 public:
  // Fails outside an X11 display (Wayland has no grabs).
  static std::expected<std::unique_ptr<GlobalKeys>, desktop_state::DesktopError> open(
      std::shared_ptr<HotkeyHandler> handler, std::shared_ptr<std::mutex> handler_mutex);
  GlobalKeys(void* display, std::shared_ptr<HotkeyHandler> handler, std::shared_ptr<std::mutex> handler_mutex);
  ~GlobalKeys();
  GlobalKeys(const GlobalKeys&) = delete;
  GlobalKeys& operator=(const GlobalKeys&) = delete;

  desktop_state::ShellResult grab(std::uint32_t id, std::uint32_t modifiers, std::string_view keysym);
  desktop_state::ShellResult ungrab(std::uint32_t id);
  // The filter's step for one X event: true when it was one of ours.
  bool take(const void* xevent);

 private:
  struct Grab {
    unsigned keycode = 0;
    unsigned modifiers = 0;
  };
  void deliver(std::uint32_t id, bool pressed);
  // The lock-key variants every grab is made in.
  std::vector<unsigned> variants() const;

  void* display_;
  unsigned num_lock_ = 0;
  unsigned scroll_lock_ = 0;
  std::map<std::uint32_t, Grab> grabs_;
  // A pressed grab's key, so its release is delivered whatever modifiers are let go first.
  std::map<unsigned, std::uint32_t> down_;
  // The events on their way to the handler's thread, which outlives the shell by as long
  // as a handler it runs takes: a handler may wait for the main thread, so nobody joins it.
  struct Queue {
    std::shared_ptr<HotkeyHandler> handler;
    std::shared_ptr<std::mutex> handler_mutex;
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::pair<std::uint32_t, bool>> events;
    bool stopping = false;
  };
  static void run_handler(const std::shared_ptr<Queue>& queue);
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace orvane::desktop_shell

// Test support: a window manager (openbox) on a test's X display, for the tests of who
// has the keyboard: on a bare server nothing takes the focus from a window that maps
// itself, so only a manager shows whether a window stole it. The constructor returns
// once openbox manages windows (its _NET_SUPPORTING_WM_CHECK window names itself); the
// manager is stopped by its pid. It also reads what the manager publishes on the root:
// the active window and the windows it manages.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/xcb_client.hpp"

namespace orvane::test_support {

class WindowManager : public XcbClient {
 public:
  explicit WindowManager(const std::string& display) : XcbClient(display) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::setenv("DISPLAY", display.c_str(), 1);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      // No session manager to register with, and the stock configuration: focus goes to
      // a new window unless it asks not to take it, and never follows the pointer.
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Bounded for a machine busy with the whole suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!managing()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("openbox ended before it managed the display");
      }
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("openbox did not come up");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~WindowManager() { stop(); }

  // The window the manager made the active one (_NET_ACTIVE_WINDOW); none when it
  // says none is.
  std::optional<xcb_window_t> active_window() {
    const auto windows = root_windows("_NET_ACTIVE_WINDOW");
    if (windows.empty() || windows.front() == XCB_NONE) return std::nullopt;
    return windows.front();
  }

  // The client windows the manager manages (_NET_CLIENT_LIST), oldest first: the
  // programs' own windows, not the frames it puts around them.
  std::vector<xcb_window_t> managed_windows() { return root_windows("_NET_CLIENT_LIST"); }

  // The same windows as the manager stacks them (_NET_CLIENT_LIST_STACKING), bottom first.
  std::vector<xcb_window_t> stacking() { return root_windows("_NET_CLIENT_LIST_STACKING"); }

  // The managed window of process `pid` (its _NET_WM_PID) whose inner size is
  // `width` x `height` and that is mapped, if any.
  std::optional<xcb_window_t> shown_window_of(int pid, int width, int height) {
    for (const xcb_window_t window : managed_windows()) {
      if (!mapped(window) || pid_of(window) != pid) continue;
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
      const bool fits = g != nullptr && g->width == width && g->height == height;
      std::free(g);
      if (fits) return window;
    }
    return std::nullopt;
  }

  // Where the window's top-left corner stands on the screen.
  std::optional<std::pair<int, int>> place_of(xcb_window_t window) {
    auto* at = xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, window, screen_->root, 0, 0), nullptr);
    if (at == nullptr) return std::nullopt;
    const std::pair<int, int> place{at->dst_x, at->dst_y};
    std::free(at);
    return place;
  }

  // Asks the manager to make `window` the active one, as a click on it or a pager does.
  void activate(xcb_window_t window) {
    // From a pager: honoured whatever the window's user time.
    ask(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME});
  }

  // Asks the manager to close `window`, as a click on its frame's close button does
  // (_NET_CLOSE_WINDOW, from a pager): the program is asked to close it.
  void close(xcb_window_t window) { ask(window, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, 2}); }

  // Asks the manager to move and resize `window` (its frame's corner to x, y, its inside
  // to width x height), as a user's drag of its frame and edge does
  // (_NET_MOVERESIZE_WINDOW, from a pager).
  void move_resize(xcb_window_t window, int x, int y, int width, int height) {
    // North-west gravity, x, y, width and height given, from a pager.
    ask(window, "_NET_MOVERESIZE_WINDOW",
        {1u | (0xfu << 8) | (2u << 12), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
         static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
  }

  // Asks the manager to minimise `window` (ICCCM's WM_CHANGE_STATE to IconicState), as
  // its title bar's button does.
  void minimize(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_CHANGE_STATE");
    message.data.data32[0] = 3;  // IconicState
    xcb_send_event(conn_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    sync();
  }

  // Whether `window` is mapped (a minimised one is not).
  bool shown(xcb_window_t window) { return mapped(window); }

  // The process that owns the window (its _NET_WM_PID); 0 when it does not say.
  int pid_of(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    int pid = 0;
    if (reply != nullptr && xcb_get_property_value_length(reply) == 4)
      pid = static_cast<int>(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply)));
    std::free(reply);
    return pid;
  }

  void stop() { terminate_and_reap(pid_); }

 private:
  // Sends the manager the request `type` about `window`, as EWMH clients do: a client
  // message to the root.
  void ask(xcb_window_t window, const std::string& type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    for (std::size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
    xcb_send_event(conn_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    sync();
  }

  // A window property of type WINDOW, as a list.
  std::vector<xcb_window_t> windows_of(xcb_window_t window, const std::string& name) {
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, atom(name), XCB_ATOM_WINDOW, 0, 4096), nullptr);
    std::vector<xcb_window_t> out;
    if (reply != nullptr && reply->format == 32) {
      const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
      out.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
  }
  std::vector<xcb_window_t> root_windows(const std::string& name) { return windows_of(screen_->root, name); }

  // EWMH: the root's check window carries the same property naming itself.
  bool managing() {
    const auto check = root_windows("_NET_SUPPORTING_WM_CHECK");
    if (check.empty()) return false;
    const auto self = windows_of(check.front(), "_NET_SUPPORTING_WM_CHECK");
    return !self.empty() && self.front() == check.front();
  }

  bool mapped(xcb_window_t window) {
    auto* a = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
    const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
  }

  pid_t pid_ = -1;
};

}  // namespace orvane::test_support

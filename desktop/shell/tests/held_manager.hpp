// A window manager a shell test answers for, one request at a time, for the tests of
// what a window does when the manager is slow to answer.
#pragma once

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "orvane/test_support/xcb_client.hpp"
#include "shell_display.hpp"

namespace orvane::desktop_shell::test {

// A window manager the test answers for, one request at a time, as a manager on a busy
// machine answers a window's move and only later the resize sent just after it. It
// handles what comes in the order it came and, as openbox does, holds a window to its
// size hints as it last read them (at the map and at each change it handles), and again
// whenever they change. It maps what asks to be mapped and puts no frame on.
class HeldManager : public orvane::test_support::XcbClient {
 public:
  explicit HeldManager(const std::string& display) : XcbClient(display) {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* taken =
        xcb_request_check(conn_, xcb_change_window_attributes_checked(conn_, screen_->root, XCB_CW_EVENT_MASK, &mask));
    if (taken != nullptr) {
      std::free(taken);
      throw std::runtime_error("another window manager has the display");
    }
    hints_ = atom("WM_NORMAL_HINTS");
  }

  // While not answering, what comes waits for `answer_next`, in the order it came.
  void answering(bool on) { answering_ = on; }
  // Whether a request for a new size is among what waits.
  bool holds_a_resize() const {
    return std::any_of(held_.begin(), held_.end(), [](const xcb_generic_event_t& event) {
      return (event.response_type & 0x7f) == XCB_CONFIGURE_REQUEST &&
             (reinterpret_cast<const xcb_configure_request_event_t*>(&event)->value_mask &
              (XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT)) != 0;
    });
  }

  // Runs the main context until `done` holds, taking in what comes meanwhile.
  template <class P>
  bool pump_until(P done, std::chrono::seconds limit) {
    return test::pump_until(
        [&] {
          poll();
          return done();
        },
        limit);
  }

  // With answering off before a window asks to move and then for a new size: answers
  // the move alone and lets the toolkit take that answer in before the rest is answered,
  // as a busy manager does. False when no new size was asked for.
  bool answer_the_move_first() {
    if (!pump_until([&] { return holds_a_resize(); }, std::chrono::seconds(30))) return false;
    answer_next();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    pump_until([&] { return std::chrono::steady_clock::now() > until; }, std::chrono::seconds(5));
    answering(true);
    return true;
  }

  // Takes in what the display sent.
  void poll() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      xcb_generic_event_t kept = *event;
      std::free(event);
      held_.push_back(kept);
    }
    while (answering_ && !held_.empty()) answer_next();
    xcb_flush(conn_);
  }

  // Handles the first thing held: a map, a configure request or changed size hints.
  void answer_next() {
    if (held_.empty()) return;
    xcb_generic_event_t event = held_.front();
    held_.pop_front();
    switch (event.response_type & 0x7f) {
      case XCB_MAP_REQUEST: {
        const xcb_window_t window = reinterpret_cast<xcb_map_request_event_t*>(&event)->window;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
        read_hints(window);
        xcb_map_window(conn_, window);
        break;
      }
      case XCB_CONFIGURE_REQUEST: {
        const auto& asked = *reinterpret_cast<xcb_configure_request_event_t*>(&event);
        std::optional<std::pair<int, int>> at, size;
        if ((asked.value_mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y)) != 0) at = {asked.x, asked.y};
        if ((asked.value_mask & (XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT)) != 0)
          size = {asked.width, asked.height};
        configure(asked.window, at, size);
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto& changed = *reinterpret_cast<xcb_property_notify_event_t*>(&event);
        if (changed.atom == hints_) {
          read_hints(changed.window);
          configure(changed.window, std::nullopt, std::nullopt);
        }
        break;
      }
      default:
        break;
    }
    xcb_flush(conn_);
  }

 private:
  // Moves and sizes `window` as asked, its size held within its hints; a window that
  // neither moves nor changes size is told where it stands, as the conventions ask.
  void configure(xcb_window_t window, std::optional<std::pair<int, int>> at, std::optional<std::pair<int, int>> size) {
    xcb_get_geometry_reply_t* now = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
    if (now == nullptr) return;
    const int x = at ? at->first : now->x, y = at ? at->second : now->y;
    int width = size ? size->first : now->width, height = size ? size->second : now->height;
    const bool was_at = x == now->x && y == now->y;
    const int old_width = now->width, old_height = now->height;
    std::free(now);
    held_to_hints(window, width, height);
    if (was_at && width == old_width && height == old_height) {
      if (!at && !size) return;
      xcb_configure_notify_event_t told{};
      told.response_type = XCB_CONFIGURE_NOTIFY;
      told.event = told.window = window;
      told.x = static_cast<std::int16_t>(x);
      told.y = static_cast<std::int16_t>(y);
      told.width = static_cast<std::uint16_t>(width);
      told.height = static_cast<std::uint16_t>(height);
      xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&told));
      return;
    }
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                    static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    xcb_configure_window(conn_, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
  }

  // The smallest and the largest size a window's hints allow, as read when the manager
  // last handled their change (or the window's map).
  struct Limits {
    std::optional<std::pair<int, int>> least, most;
  };

  // WM_NORMAL_HINTS: flags, then x, y, width, height, then the smallest and the largest
  // size (flags 16 and 32).
  void read_hints(xcb_window_t window) {
    Limits limits;
    auto* reply =
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, hints_, XCB_ATOM_ANY, 0, 18), nullptr);
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 9 * 4) {
      const auto* h = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      if ((h[0] & 16u) != 0) limits.least = {static_cast<int>(h[5]), static_cast<int>(h[6])};
      if ((h[0] & 32u) != 0) limits.most = {static_cast<int>(h[7]), static_cast<int>(h[8])};
    }
    std::free(reply);
    limits_[window] = limits;
  }

  void held_to_hints(xcb_window_t window, int& width, int& height) {
    const Limits& limits = limits_[window];
    if (limits.least) {
      width = std::max(width, limits.least->first);
      height = std::max(height, limits.least->second);
    }
    if (limits.most) {
      width = std::min(width, limits.most->first);
      height = std::min(height, limits.most->second);
    }
  }

  xcb_atom_t hints_ = XCB_NONE;
  bool answering_ = true;
  std::deque<xcb_generic_event_t> held_;
  std::map<xcb_window_t, Limits> limits_;
};

// The size the toolkit gave the window, and the size the X server last told it of.
inline std::string sizes_of(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  return fmt::format("{} x {} (its X window as last told, {} x {})", gtk_widget_get_allocated_width(widget),
                     gtk_widget_get_allocated_height(widget), gdk_window_get_width(gtk_widget_get_window(widget)),
                     gdk_window_get_height(gtk_widget_get_window(widget)));
}

inline bool sized(GtkWindow* window, int width, int height) {
  GtkWidget* widget = GTK_WIDGET(window);
  return gtk_widget_get_allocated_width(widget) == width && gtk_widget_get_allocated_height(widget) == height &&
         gdk_window_get_width(gtk_widget_get_window(widget)) == width &&
         gdk_window_get_height(gtk_widget_get_window(widget)) == height;
}

}  // namespace orvane::desktop_shell::test

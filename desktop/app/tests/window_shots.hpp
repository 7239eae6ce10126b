// A program's windows as another X client sees them on the test's display: a shown
// top-level window found by its size or its title, its pixels read back (no compositor here, so a
// window's pixels are the screen's), kept as a PNG and judged to show a page rather
// than one flat colour; the window manager's close request sent to it, and a click in it.
#pragma once

#include <cairo.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_client.hpp"

namespace orvane::desktop_app::testing {

// A window's or a control's place on the screen.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool meets(const Box& o) const {
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
  }
  bool holds(const Box& o) const {
    return o.x >= x && o.y >= y && o.x + o.width <= x + width && o.y + o.height <= y + height;
  }
  friend std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << b.width << "x" << b.height << "+" << b.x << "+" << b.y;
  }
};

// The first shown top-level window that `predicate(window)` accepts, if any.
template <typename Predicate>
std::optional<xcb_window_t> shown_window_where(test_support::XcbClient& x, Predicate predicate) {
  xcb_connection_t* c = x.connection();
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x.screen()->root), nullptr);
  if (tree == nullptr) return std::nullopt;
  std::optional<xcb_window_t> found;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    const bool shown = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (shown && predicate(children[i])) found = children[i];
  }
  std::free(tree);
  return found;
}

// The shown top-level window of exactly `width` x `height`, if any.
inline std::optional<xcb_window_t> window_sized(test_support::XcbClient& x, int width, int height) {
  xcb_connection_t* c = x.connection();
  return shown_window_where(x, [&](xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const bool fits = geometry != nullptr && geometry->width == width && geometry->height == height;
    std::free(geometry);
    return fits;
  });
}

// The window's title (its _NET_WM_NAME); empty when it has none.
inline std::string title_of(test_support::XcbClient& x, xcb_window_t window) {
  xcb_connection_t* c = x.connection();
  xcb_get_property_reply_t* name = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), 0, 256), nullptr);
  std::string title;
  if (name != nullptr)
    title.assign(static_cast<const char*>(xcb_get_property_value(name)),
                 static_cast<std::size_t>(xcb_get_property_value_length(name)));
  std::free(name);
  return title;
}

// The shown top-level window titled `title`, if any.
inline std::optional<xcb_window_t> window_titled(test_support::XcbClient& x, const std::string& title) {
  return shown_window_where(x, [&](xcb_window_t window) { return title_of(x, window) == title; });
}

// The window titled `title` that the manager manages, if any (openbox frames each one,
// so it is no child of the root).
inline std::optional<xcb_window_t> managed_titled(test_support::WindowManager& wm, const std::string& title) {
  for (const xcb_window_t window : wm.managed_windows())
    if (title_of(wm, window) == title) return window;
  return std::nullopt;
}

// Asks the manager to make `window` the active one, as a click on it does, and waits
// (it answers at once when idle, late on a busy machine) until it says so: keys sent
// next go there.
inline bool made_active(test_support::WindowManager& wm, xcb_window_t window) {
  wm.activate(window);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (wm.active_window() != window) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A window's pixels, 4 bytes each (blue, green, red, unused), row by row.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

inline std::optional<Shot> shoot(test_support::XcbClient& x, xcb_window_t window) {
  xcb_connection_t* c = x.connection();
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (geometry == nullptr) return std::nullopt;
  Shot shot{geometry->width, geometry->height, {}};
  std::free(geometry);
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(shot.width),
                    static_cast<std::uint16_t>(shot.height), ~0u),
      nullptr);
  if (image == nullptr) return std::nullopt;
  const std::size_t count = static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height);
  // Depth 24 and 32 both come as 32 bits a pixel.
  if (static_cast<std::size_t>(xcb_get_image_data_length(image)) >= count * 4) {
    shot.pixels.resize(count);
    std::memcpy(shot.pixels.data(), xcb_get_image_data(image), count * 4);
  }
  std::free(image);
  if (shot.pixels.empty()) return std::nullopt;
  return shot;
}

// Kept for people to look at; true when written.
inline bool keep_png(const Shot& shot, const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::vector<std::uint32_t> opaque = shot.pixels;
  for (auto& p : opaque) p |= 0xff000000u;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(opaque.data()), CAIRO_FORMAT_RGB24, shot.width, shot.height, shot.width * 4);
  const bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

// A page rather than one flat colour (the view's background before the page painted):
// at least 1% of the pixels differ from the commonest colour, in at least 16 colours,
// as the shell's own window screenshots are judged.
inline bool shows_a_page(const Shot& shot) {
  std::unordered_map<std::uint32_t, std::size_t> colours;
  for (const std::uint32_t p : shot.pixels) ++colours[p & 0x00ffffffu];
  std::size_t commonest = 0;
  for (const auto& [_, n] : colours) commonest = std::max(commonest, n);
  const std::size_t pixels = shot.pixels.size();
  return pixels > 0 && colours.size() >= 16 && (pixels - commonest) * 100 >= pixels;
}

// What a window manager sends when the user closes the window.
inline void ask_to_close(test_support::XcbClient& x, xcb_window_t window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = x.atom("WM_PROTOCOLS");
  event.data.data32[0] = x.atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x.connection(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  x.sync();
}

// The pointer moved to (`x`, `y`) of the screen.
inline void move_pointer(test_support::XcbClient& client, int x, int y) {
  xcb_test_fake_input(client.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, client.screen()->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
  client.sync();
}

// A window's size, when it has one.
inline std::optional<std::pair<int, int>> size_of(test_support::XcbClient& x, xcb_window_t window) {
  xcb_connection_t* c = x.connection();
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (geometry == nullptr) return std::nullopt;
  const std::pair<int, int> size{geometry->width, geometry->height};
  std::free(geometry);
  return size;
}

// A press and release of the first button at the middle of `window`, as the pointer
// makes them.
inline void click_middle(test_support::XcbClient& x, xcb_window_t window) {
  xcb_connection_t* c = x.connection();
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (geometry == nullptr) return;
  auto* at = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, x.screen()->root, geometry->width / 2, geometry->height / 2), nullptr);
  std::free(geometry);
  if (at == nullptr) return;
  move_pointer(x, at->dst_x, at->dst_y);
  std::free(at);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  x.sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  x.sync();
}

}  // namespace orvane::desktop_app::testing

// The desktop's description: XDG_CURRENT_DESKTOP, and in an X11 session the window
// manager that EWMH names. The check window counts only when it points at itself, as
// EWMH asks: a window manager that died leaves a stale id on the root, and another
// client may since have been given that id.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/platform/desktop_session.hpp"
#include "orvane/platform/x11_session.hpp"

namespace orvane::platform::desktop_context {
namespace {

// A name longer than this is no window manager's name; it counts as missing.
constexpr std::uint32_t name_byte_limit = 1024;

struct Freed {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed>;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// The text goes into a sentence the user reads: valid UTF-8 with no control
// characters, else none.
bool readable_utf8(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x20 || b == 0x7F) return false;
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return false;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
      const auto c = static_cast<unsigned char>(s[at + i]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) return false;
    at += n;
  }
  return true;
}

std::optional<std::string> named(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  text = text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
  if (!readable_utf8(text)) return std::nullopt;
  return std::string(text);
}

using x11::x11_session;

xcb_atom_t existing_atom(xcb_connection_t* conn, std::string_view name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t atom,
                                         xcb_atom_t type) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, atom, type, 0, name_byte_limit / 4), &error));
  std::free(error);
  if (!reply || reply->type != type || reply->bytes_after != 0) return nullptr;
  return reply;
}

std::optional<xcb_window_t> check_window(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t check) {
  const auto reply = property(conn, window, check, XCB_ATOM_WINDOW);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  xcb_window_t id = XCB_WINDOW_NONE;
  std::memcpy(&id, xcb_get_property_value(reply.get()), sizeof id);
  if (id == XCB_WINDOW_NONE) return std::nullopt;
  return id;
}

std::optional<std::string> window_manager_name(xcb_connection_t* conn, xcb_window_t root) {
  const xcb_atom_t check = existing_atom(conn, "_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t net_wm_name = existing_atom(conn, "_NET_WM_NAME");
  const xcb_atom_t utf8_string = existing_atom(conn, "UTF8_STRING");
  if (check == XCB_ATOM_NONE || net_wm_name == XCB_ATOM_NONE || utf8_string == XCB_ATOM_NONE) return std::nullopt;
  const auto wm = check_window(conn, root, check);
  if (!wm || check_window(conn, *wm, check) != wm) return std::nullopt;
  const auto reply = property(conn, *wm, net_wm_name, utf8_string);
  if (!reply || reply->format != 8) return std::nullopt;
  const std::string_view bytes(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  return named(bytes.substr(0, bytes.find('\0')));
}

bool system_tray_owned(xcb_connection_t* conn, int screen) {
  const xcb_atom_t selection = existing_atom(conn, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
  if (selection == XCB_ATOM_NONE) return false;
  const Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, selection), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace

DesktopDescription describe_desktop() {
  DesktopDescription out;
  if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP"); desktop != nullptr) out.desktop = named(desktop);
  if (!x11_session()) return out;
  int screen = 0;
  const std::unique_ptr<xcb_connection_t, Disconnect> conn(xcb_connect(nullptr, &screen));
  if (xcb_connection_has_error(conn.get()) != 0) return out;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return out;
  out.kind = 2;
  out.window_manager = window_manager_name(conn.get(), it.data->root);
  out.system_tray = system_tray_owned(conn.get(), screen);
  return out;
}

}  // namespace orvane::platform::desktop_context

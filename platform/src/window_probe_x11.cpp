// The frontmost application of an X11 session: the root window's _NET_ACTIVE_WINDOW and
// that window's _NET_WM_PID, WM_CLASS, _GTK_APPLICATION_ID and _NET_WM_NAME (or else
// WM_NAME); and the windows on screen from the root's _NET_CLIENT_LIST_STACKING with
// each one's class, type, state and place. xcb rather than Xlib: each request's error comes back with its reply, where
// Xlib's one process-wide error handler would fight the desktop toolkit's.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/platform/window_probe.hpp"
#include "orvane/platform/x11_session.hpp"
#include "window_text.hpp"

namespace orvane::platform::desktop_context {
namespace {

// A property longer than this is no name or title of a window; it counts as missing
// rather than being cut.
constexpr std::uint32_t property_byte_limit = 64 * 1024;

using x11::x11_session;

// ---- Text as the window system gives it ------------------------------------------

// The scalar at s[at] and its length, or a length of 0 for a byte that starts no valid
// UTF-8 sequence (overlong forms, surrogates and values past U+10FFFF included).
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return {b, 1};
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b & 0xE0) == 0xC0) n = 2, cp = b & 0x1F, min = 0x80;
  else if ((b & 0xF0) == 0xE0) n = 3, cp = b & 0x0F, min = 0x800;
  else if ((b & 0xF8) == 0xF0) n = 4, cp = b & 0x07, min = 0x10000;
  else return {0, 0};
  if (at + n > s.size()) return {0, 0};
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[at + i]);
    if ((c & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, n};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const auto [cp, n] = decode(s, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = 0;
  for (std::size_t at = 0; at < s.size();) {
    const auto [cp, n] = decode(s, at);
    if (!is_white_space(cp)) {
      if (end == 0) begin = at;
      end = at + n;
    }
    at += n;
  }
  return std::string(s.substr(begin, end - begin));
}

namespace {

// None for a text that is empty or only white space; otherwise the text as given.
std::optional<std::string> present(std::optional<std::string> text) {
  if (!text || trim(*text).empty()) return std::nullopt;
  return text;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// ---- The connection of this thread ---------------------------------------------------

enum Atom : std::size_t {
  NetActiveWindow,
  NetWmPid,
  GtkApplicationId,
  NetWmName,
  Utf8String,
  NetClientListStacking,
  NetWmWindowType,
  NetWmWindowTypeNormal,
  NetWmWindowTypeDialog,
  NetWmState,
  NetWmStateHidden,
  NetWmStateAbove,
  atom_count
};
constexpr std::array<std::string_view, atom_count> atom_names = {
    "_NET_ACTIVE_WINDOW",         "_NET_WM_PID",   "_GTK_APPLICATION_ID",  "_NET_WM_NAME",
    "UTF8_STRING",                "_NET_CLIENT_LIST_STACKING",             "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",            "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",       "_NET_WM_STATE_ABOVE"};

struct Freed {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed>;

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // The open connection to DISPLAY, reopened when DISPLAY changed or the server went
  // away; null when the display cannot be reached.
  xcb_connection_t* get() {
    const char* env = std::getenv("DISPLAY");
    const std::string display = env != nullptr ? env : "";
    if (conn_ != nullptr && (display != display_ || xcb_connection_has_error(conn_) != 0)) close();
    if (conn_ != nullptr) return conn_;
    int screen = 0;
    xcb_connection_t* conn = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(conn) != 0) {
      xcb_disconnect(conn);
      return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
      xcb_disconnect(conn);
      return nullptr;
    }
    conn_ = conn;
    root_ = it.data->root;
    display_ = display;
    return conn_;
  }

  xcb_window_t root() const { return root_; }

  // The atoms by name, each interned only if it exists: a name nobody interned is a
  // property no window has. One that was missing is asked again on the next call.
  const std::array<xcb_atom_t, atom_count>& atoms() {
    std::array<xcb_intern_atom_cookie_t, atom_count> cookies{};
    for (std::size_t i = 0; i < atom_count; ++i) {
      if (atoms_[i] == XCB_ATOM_NONE) {
        cookies[i] = xcb_intern_atom(conn_, 1, static_cast<std::uint16_t>(atom_names[i].size()), atom_names[i].data());
      }
    }
    for (std::size_t i = 0; i < atom_count; ++i) {
      if (atoms_[i] != XCB_ATOM_NONE) continue;
      xcb_generic_error_t* error = nullptr;
      const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookies[i], &error));
      std::free(error);
      if (reply) atoms_[i] = reply->atom;
    }
    return atoms_;
  }

 private:
  void close() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
    conn_ = nullptr;
    atoms_ = {};
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::string display_;
  std::array<xcb_atom_t, atom_count> atoms_{};
};

thread_local Connection this_thread_connection;

// ---- Properties -----------------------------------------------------------------------

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;
};

xcb_get_property_cookie_t ask(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t atom) {
  return xcb_get_property(conn, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, property_byte_limit / 4);
}

// The property's value; none when the window or the property is missing, the request
// failed (a window closed meanwhile), or the value is over the byte limit.
std::optional<Property> answer(xcb_connection_t* conn, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn, cookie, &error));
  std::free(error);
  if (!reply || reply->type == XCB_ATOM_NONE || reply->bytes_after != 0) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  return Property{reply->type, reply->format, std::string(data, static_cast<std::size_t>(length))};
}

// Asks for the property and waits for it, when its atom exists.
std::optional<Property> fetch(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t atom) {
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  return answer(conn, ask(conn, window, atom));
}

std::optional<std::uint32_t> cardinal(const std::optional<Property>& p) {
  if (!p || p->format != 32 || p->bytes.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, p->bytes.data(), sizeof value);  // the client's byte order, as xcb hands it over
  return value;
}

// A text property as UTF-8: UTF8_STRING must be valid UTF-8, STRING is Latin-1, and of
// other encodings (COMPOUND_TEXT) only plain ASCII reads the same without Xlib. Text
// after a zero byte is not part of it.
std::optional<std::string> text_of(std::string_view bytes, xcb_atom_t type, xcb_atom_t utf8_string) {
  bytes = bytes.substr(0, bytes.find('\0'));
  if (type == XCB_ATOM_STRING) return latin1_to_utf8(bytes);
  if (utf8_string != XCB_ATOM_NONE && type == utf8_string) {
    if (!valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  for (const char ch : bytes) {
    if (static_cast<unsigned char>(ch) >= 0x80 || ch == '\x1b') return std::nullopt;
  }
  return std::string(bytes);
}

std::optional<std::string> text_of(const std::optional<Property>& p, xcb_atom_t utf8_string) {
  if (!p || p->format != 8) return std::nullopt;
  return present(text_of(p->bytes, p->type, utf8_string));
}

// WM_CLASS holds the instance name and the class name, each ended by a zero byte.
std::optional<std::string> class_of(const std::optional<Property>& p, xcb_atom_t utf8_string) {
  if (!p || p->format != 8) return std::nullopt;
  const std::size_t end = p->bytes.find('\0');
  if (end == std::string::npos) return std::nullopt;
  return present(text_of(std::string_view(p->bytes).substr(end + 1), p->type, utf8_string));
}

// The command name the kernel keeps for `pid`; none when the process is gone.
std::optional<std::string> process_name(std::int32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[64];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string name(buffer, static_cast<std::size_t>(n));
  if (name.ends_with('\n')) name.pop_back();
  if (!valid_utf8(name)) return std::nullopt;
  return present(std::move(name));
}

// _NET_WM_PID counts on this machine only: a client of another host names a process
// there, and /proc here would name a stranger.
bool same_host(const std::optional<Property>& machine) {
  if (!machine || machine->format != 8) return true;
  std::array<char, HOST_NAME_MAX + 1> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) return true;
  const std::string_view client = std::string_view(machine->bytes).substr(0, machine->bytes.find('\0'));
  return client == std::string_view(host.data());
}

struct ActiveWindow {
  xcb_window_t window = XCB_WINDOW_NONE;
  std::int32_t pid = 0;
  std::optional<std::string> name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> title;
};

std::optional<ActiveWindow> read_active_window(xcb_connection_t* conn) {
  const auto& atoms = this_thread_connection.atoms();
  const auto active = cardinal(fetch(conn, this_thread_connection.root(), atoms[NetActiveWindow]));
  if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
  const xcb_window_t window = *active;
  if (atoms[NetWmPid] == XCB_ATOM_NONE) return std::nullopt;

  // Every request goes out before the first reply is awaited: one round trip.
  const auto pid_cookie = ask(conn, window, atoms[NetWmPid]);
  const auto class_cookie = ask(conn, window, XCB_ATOM_WM_CLASS);
  const auto machine_cookie = ask(conn, window, XCB_ATOM_WM_CLIENT_MACHINE);
  const auto wm_name_cookie = ask(conn, window, XCB_ATOM_WM_NAME);
  const bool has_app_id = atoms[GtkApplicationId] != XCB_ATOM_NONE;
  const bool has_net_name = atoms[NetWmName] != XCB_ATOM_NONE;
  xcb_get_property_cookie_t app_id_cookie{};
  xcb_get_property_cookie_t net_name_cookie{};
  if (has_app_id) app_id_cookie = ask(conn, window, atoms[GtkApplicationId]);
  if (has_net_name) net_name_cookie = ask(conn, window, atoms[NetWmName]);

  const auto pid = cardinal(answer(conn, pid_cookie));
  const auto wm_class = class_of(answer(conn, class_cookie), atoms[Utf8String]);
  const auto machine = answer(conn, machine_cookie);
  const auto wm_name = text_of(answer(conn, wm_name_cookie), atoms[Utf8String]);
  const auto app_id = has_app_id ? text_of(answer(conn, app_id_cookie), atoms[Utf8String]) : std::nullopt;
  const auto net_name = has_net_name ? text_of(answer(conn, net_name_cookie), atoms[Utf8String]) : std::nullopt;

  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
  ActiveWindow facts;
  facts.window = window;
  facts.pid = static_cast<std::int32_t>(*pid);
  facts.name = wm_class;
  if (!facts.name && same_host(machine)) facts.name = process_name(facts.pid);
  facts.bundle_id = app_id ? app_id : wm_class;
  facts.title = net_name ? net_name : wm_name;
  return facts;
}

// The active window's facts; none when there is no X11 session, no active window, or
// the window has no usable process id. A connection that broke during the call (the
// server this thread knew was replaced) is opened afresh and asked once more.
std::optional<ActiveWindow> read_active_window() {
  if (!x11_session()) return std::nullopt;
  for (int attempt = 0; attempt < 2; ++attempt) {
    xcb_connection_t* conn = this_thread_connection.get();
    if (conn == nullptr) return std::nullopt;
    auto facts = read_active_window(conn);
    if (facts || xcb_connection_has_error(conn) == 0) return facts;
  }
  return std::nullopt;
}

// ---- The windows on screen ------------------------------------------------------------

// A format-32 property as its values (window ids, atoms), in the client's byte order.
std::vector<std::uint32_t> values_of(const std::optional<Property>& p) {
  std::vector<std::uint32_t> values;
  if (!p || p->format != 32) return values;
  values.resize(p->bytes.size() / 4);
  std::memcpy(values.data(), p->bytes.data(), values.size() * 4);
  return values;
}

bool holds(const std::vector<std::uint32_t>& values, xcb_atom_t atom) {
  return atom != XCB_ATOM_NONE && std::find(values.begin(), values.end(), atom) != values.end();
}

// 0 for an ordinary window; 1 for one kept above or typed as anything but a normal
// window or a dialog. The first type listed is the one the client prefers.
int layer_of(const std::optional<Property>& types, const std::optional<Property>& states,
             const std::array<xcb_atom_t, atom_count>& atoms) {
  if (holds(values_of(states), atoms[NetWmStateAbove])) return 1;
  const auto listed = values_of(types);
  if (listed.empty()) return 0;
  const xcb_atom_t type = listed.front();
  return type != XCB_ATOM_NONE && (type == atoms[NetWmWindowTypeNormal] || type == atoms[NetWmWindowTypeDialog]) ? 0
                                                                                                                 : 1;
}

struct Asked {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t corner;
  xcb_get_property_cookie_t wm_class;
  std::optional<xcb_get_property_cookie_t> type;
  std::optional<xcb_get_property_cookie_t> state;
};

template <class R>
Reply<R> take(R* reply, xcb_generic_error_t* error) {
  std::free(error);
  return Reply<R>(reply);
}

std::optional<std::vector<ScreenWindow>> read_screen_windows(xcb_connection_t* conn) {
  const auto& atoms = this_thread_connection.atoms();
  const xcb_window_t root = this_thread_connection.root();
  const auto list = fetch(conn, root, atoms[NetClientListStacking]);
  if (!list || list->format != 32) return std::nullopt;
  const auto stacked = values_of(list);
  // The list runs bottom to top; every request goes out before the first reply is read.
  std::vector<Asked> asked;
  asked.reserve(stacked.size());
  for (auto it = stacked.rbegin(); it != stacked.rend(); ++it) {
    const xcb_window_t w = *it;
    Asked a{xcb_get_window_attributes(conn, w),
            xcb_get_geometry(conn, w),
            xcb_translate_coordinates(conn, w, root, 0, 0),
            ask(conn, w, XCB_ATOM_WM_CLASS),
            std::nullopt,
            std::nullopt};
    if (atoms[NetWmWindowType] != XCB_ATOM_NONE) a.type = ask(conn, w, atoms[NetWmWindowType]);
    if (atoms[NetWmState] != XCB_ATOM_NONE) a.state = ask(conn, w, atoms[NetWmState]);
    asked.push_back(a);
  }
  std::vector<ScreenWindow> shown;
  for (const Asked& a : asked) {
    // Every reply is taken, a left-out window's too, so none stays queued.
    xcb_generic_error_t* error = nullptr;
    const auto attributes = take(xcb_get_window_attributes_reply(conn, a.attributes, &error), error);
    error = nullptr;
    const auto geometry = take(xcb_get_geometry_reply(conn, a.geometry, &error), error);
    error = nullptr;
    const auto corner = take(xcb_translate_coordinates_reply(conn, a.corner, &error), error);
    const auto owner = class_of(answer(conn, a.wm_class), atoms[Utf8String]);
    const auto type = a.type ? answer(conn, *a.type) : std::nullopt;
    const auto state = a.state ? answer(conn, *a.state) : std::nullopt;
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry || !corner || !owner) continue;
    if (holds(values_of(state), atoms[NetWmStateHidden])) continue;
    shown.push_back({*owner, layer_of(type, state, atoms), static_cast<double>(corner->dst_x),
                     static_cast<double>(corner->dst_y), static_cast<double>(geometry->width),
                     static_cast<double>(geometry->height)});
  }
  return shown;
}

// As `read_active_window`: none outside an X11 session, one more try on a connection
// that broke during the call.
std::optional<std::vector<ScreenWindow>> read_screen_windows() {
  if (!x11_session()) return std::nullopt;
  for (int attempt = 0; attempt < 2; ++attempt) {
    xcb_connection_t* conn = this_thread_connection.get();
    if (conn == nullptr) return std::nullopt;
    auto windows = read_screen_windows(conn);
    if (windows || xcb_connection_has_error(conn) == 0) return windows;
  }
  return std::nullopt;
}

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

class X11WindowProbe final : public WindowProbe {
 public:
  std::optional<FrontmostApp> frontmost_app() override {
    auto facts = read_active_window();
    if (!facts) return std::nullopt;
    return FrontmostApp{std::move(facts->name), std::move(facts->bundle_id), facts->pid, facts->window};
  }

  std::optional<FrontmostWindow> focused_window_title() override {
    auto facts = read_active_window();
    if (!facts) return std::nullopt;
    FrontmostWindow window;
    window.app_name = facts->name.value_or("Unknown App");
    window.bundle_id = std::move(facts->bundle_id);
    window.pid = facts->pid;
    window.window = facts->window;
    // X11 asks no grant of a program that reads window titles.
    window.accessibility_trusted = true;
    const bool own_window_off_main = facts->pid == ::getpid() && !on_main_thread();
    if (facts->title && !own_window_off_main) window.window_title = trim(*facts->title);
    return window;
  }

  bool activate(std::uint32_t window) override {
    if (!x11_session() || window == XCB_WINDOW_NONE) return false;
    xcb_connection_t* conn = this_thread_connection.get();
    if (conn == nullptr) return false;
    const xcb_atom_t active = this_thread_connection.atoms()[NetActiveWindow];
    if (active == XCB_ATOM_NONE) return false;
    // Source 2 is a pager's request: managers honour it where they would doubt an
    // application asking for itself.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = active;
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_generic_error_t* error = xcb_request_check(
        conn, xcb_send_event_checked(conn, 0, this_thread_connection.root(),
                                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                     reinterpret_cast<const char*>(&message)));
    const bool sent = error == nullptr;
    std::free(error);
    return sent;
  }

  std::optional<std::vector<ScreenWindow>> screen_windows() override { return read_screen_windows(); }
};

}  // namespace

WindowProbe& system_window_probe() {
  static X11WindowProbe probe;
  return probe;
}

}  // namespace orvane::platform::desktop_context

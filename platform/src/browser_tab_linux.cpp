// The front browser tab over AT-SPI2 (browser_tab.hpp). Browsers label their address
// bar in the user's language ("Search or enter address", "Address and search bar"), so
// the bar is found by its role: the first one-line entry of the window, breadth first,
// outside the page. A page holds entries of its own, and one may show a meeting's
// address, so a document's subtree is never entered. The bar found is kept for its
// window: the next reading of the same window costs two messages, not a walk.
#include <atspi/atspi-constants.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

#include "atspi_bus.hpp"
#include "orvane/platform/browser_tab.hpp"
#include "orvane/platform/window_probe.hpp"
#include "orvane/platform/x11_session.hpp"
#include "window_text.hpp"

namespace orvane::platform::browser_tab {

namespace {

using atspi::accessible_iface;
using atspi::Object;
using atspi::Variant;
using Clock = std::chrono::steady_clock;

// A browser's own controls are a few hundred nodes; the page's are never walked.
constexpr int node_budget = 800;
constexpr std::size_t child_budget = 256;
constexpr const char* text_iface = "org.a11y.atspi.Text";

struct Browser {
  std::string_view key;  // a window class or application id, lower case
  std::string_view name;
  std::string_view title_suffix;  // what the browser writes after the tab's title
};

constexpr std::array<Browser, 17> browsers = {{
    {"google-chrome", "Google Chrome", "Google Chrome"},
    {"google-chrome-beta", "Google Chrome", "Google Chrome"},
    {"google-chrome-unstable", "Google Chrome", "Google Chrome"},
    {"com.google.chrome", "Google Chrome", "Google Chrome"},
    {"chromium", "Chromium", "Chromium"},
    {"chromium-browser", "Chromium", "Chromium"},
    {"org.chromium.chromium", "Chromium", "Chromium"},
    {"microsoft-edge", "Microsoft Edge", "Microsoft\u200b Edge"},
    {"microsoft-edge-beta", "Microsoft Edge", "Microsoft\u200b Edge"},
    {"brave-browser", "Brave Browser", "Brave"},
    {"com.brave.browser", "Brave Browser", "Brave"},
    {"vivaldi-stable", "Vivaldi", "Vivaldi"},
    {"vivaldi", "Vivaldi", "Vivaldi"},
    {"opera", "Opera", "Opera"},
    {"firefox", "Firefox", "Mozilla Firefox"},
    {"firefox-esr", "Firefox", "Mozilla Firefox"},
    {"org.mozilla.firefox", "Firefox", "Mozilla Firefox"},
}};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const Browser* browser_of(std::string_view window_class) {
  const std::string key = ascii_lower(window_class);
  for (const Browser& browser : browsers) {
    if (browser.key == key) return &browser;
  }
  return nullptr;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The bar's text as an address: as it is with a scheme; with "https://" before a host
// the bar shows without one; empty for anything else (a search being typed).
std::string address_of(std::string_view text) {
  const std::string trimmed = desktop_context::trim(text);
  const std::string_view bar = trimmed;
  if (bar.empty() || std::ranges::any_of(bar, is_space)) return {};
  const std::size_t scheme_end = bar.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::string_view scheme = bar.substr(0, scheme_end);
    const bool named = !scheme.empty() && std::ranges::all_of(scheme, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
             c == '.';
    });
    return named ? std::string(bar) : std::string();
  }
  const std::string_view host = bar.substr(0, bar.find_first_of("/?#"));
  const std::string_view name = host.substr(0, host.find(':'));
  if (name.find('.') == std::string_view::npos || name.front() == '.' || name.back() == '.') return {};
  return "https://" + std::string(bar);
}

// "Standup - Google Meet - Google Chrome" is the tab "Standup - Google Meet".
std::string tab_title(std::string_view title, const Browser& browser) {
  for (const std::string_view dash : {" - ", " \u2014 ", " \u2013 "}) {
    const std::string suffix = std::string(dash) + std::string(browser.title_suffix);
    if (title.size() > suffix.size() && title.ends_with(suffix))
      return std::string(title.substr(0, title.size() - suffix.size()));
  }
  return std::string(title);
}

bool bit(std::uint64_t bits, AtspiStateType state) { return ((bits >> state) & 1U) != 0; }

// One reading: every message waits at most the message limit, and all of them together
// at most the reading's.
class Reading {
 public:
  Reading(GDBusConnection* bus, const ReadingLimits& limits)
      : bus_(bus), message_(limits.message), until_(Clock::now() + limits.reading) {}

  bool over() const { return Clock::now() >= until_; }

  std::vector<Object> children(const Object& of) {
    if (over()) return {};
    return atspi::children(bus_, of.name.c_str(), of.path.c_str(), child_budget, timeout());
  }

  std::optional<std::uint64_t> states(const Object& of) {
    if (over()) return std::nullopt;
    return atspi::states(bus_, of.name.c_str(), of.path.c_str(), timeout());
  }

  std::optional<std::uint32_t> role(const Object& of) {
    const Variant reply = call(of, accessible_iface, "GetRole", nullptr, "(u)");
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role;
  }

  std::optional<std::string> name(const Object& of) {
    if (over()) return std::nullopt;
    const Variant value = atspi::property(bus_, of.name.c_str(), of.path.c_str(), accessible_iface, "Name", timeout());
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(value.get(), nullptr));
  }

  std::optional<std::uint32_t> owner_pid(const std::string& name) {
    if (over()) return std::nullopt;
    return atspi::owner_pid(bus_, name.c_str(), timeout());
  }

  // The entry's whole text; none when it did not answer, or holds more than the limit.
  std::optional<std::string> text(const Object& of) {
    if (over()) return std::nullopt;
    const Variant count =
        atspi::property(bus_, of.name.c_str(), of.path.c_str(), text_iface, "CharacterCount", timeout());
    if (!count || !g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    const gint32 characters = g_variant_get_int32(count.get());
    if (characters < 0) return std::nullopt;
    if (static_cast<std::size_t>(characters) > address_character_limit) return std::string();
    const Variant reply = call(of, text_iface, "GetText", g_variant_new("(ii)", 0, characters), "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text);
  }

 private:
  int timeout() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, std::max<long long>(1, message_.count())));
  }

  Variant call(const Object& of, const char* iface, const char* method, GVariant* arguments, const char* type) {
    if (over()) {
      // A floating argument nobody sends is still to be let go.
      if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
      return nullptr;
    }
    return atspi::call(bus_, of.name.c_str(), of.path.c_str(), iface, method, arguments, type, timeout());
  }

  GDBusConnection* bus_;
  std::chrono::milliseconds message_;
  Clock::time_point until_;
};

// The application of process `pid` on the bus.
std::optional<Object> application_of(Reading& r, std::int32_t pid) {
  for (Object& app : r.children(Object{atspi::registry, atspi::root_path})) {
    if (r.owner_pid(app.name) == static_cast<std::uint32_t>(pid)) return std::move(app);
    if (r.over()) break;
  }
  return std::nullopt;
}

// The application's window in front: the one of the active window's title, else the
// one it calls active, else its only window.
std::optional<Object> front_frame(Reading& r, const Object& app, std::string_view title) {
  std::vector<Object> windows = r.children(app);
  std::optional<Object> active;
  for (const Object& window : windows) {
    if (const auto name = r.name(window); name && !title.empty() && desktop_context::trim(*name) == title)
      return window;
    if (const auto bits = r.states(window); !active && bits && bit(*bits, ATSPI_STATE_ACTIVE)) active = window;
  }
  if (active) return active;
  if (windows.size() == 1) return std::move(windows.front());
  return std::nullopt;
}

bool is_page(std::uint32_t role) {
  return role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME || role == ATSPI_ROLE_DOCUMENT_TEXT ||
         role == ATSPI_ROLE_DOCUMENT_EMAIL || role == ATSPI_ROLE_INTERNAL_FRAME || role == ATSPI_ROLE_EMBEDDED;
}

// A one-line field the user can type an address into: browsers give their bar the role
// of an entry, toolkits that have no such role that of an editable text.
bool is_address_bar(std::uint32_t role, std::uint64_t bits) {
  if (bit(bits, ATSPI_STATE_MULTI_LINE)) return false;
  return role == ATSPI_ROLE_ENTRY || (role == ATSPI_ROLE_TEXT && bit(bits, ATSPI_STATE_EDITABLE));
}

// The window's first address bar, breadth first, within the node budget.
std::optional<Object> address_bar(Reading& r, const Object& frame) {
  std::deque<Object> queue;
  for (Object& child : r.children(frame)) queue.push_back(std::move(child));
  for (int visited = 0; !queue.empty() && visited < node_budget && !r.over(); ++visited) {
    Object node = std::move(queue.front());
    queue.pop_front();
    const auto bits = r.states(node);
    // What is not on screen is another tab's or a closed panel's.
    if (!bits || !bit(*bits, ATSPI_STATE_SHOWING)) continue;
    const auto role = r.role(node);
    if (!role || is_page(*role)) continue;
    if (is_address_bar(*role, *bits)) return node;
    for (Object& child : r.children(node)) queue.push_back(std::move(child));
  }
  return std::nullopt;
}

// The bar last found, for the window it was found in.
struct KnownBar {
  std::uint32_t window = 0;
  std::int32_t pid = 0;
  Object bar;
};

// The readings' own connection to the accessibility bus: a walk holds it for up to the
// reading's budget, which the text-field layer's users must not wait for.
struct TabBus {
  atspi::A11yBus bus;
  std::optional<KnownBar> known;
};

TabBus& tab_bus() {
  static TabBus tab;
  return tab;
}

}  // namespace

std::optional<std::string> browser_name(std::string_view window_class) {
  const Browser* browser = browser_of(window_class);
  if (browser == nullptr) return std::nullopt;
  return std::string(browser->name);
}

std::expected<std::optional<FrontTab>, PlatformError> front_tab() { return front_tab(reading_limits); }

std::expected<std::optional<FrontTab>, PlatformError> front_tab(const ReadingLimits& limits) {
  if (!x11::x11_session()) return std::unexpected(PlatformError::NotX11Session{});
  const auto front = desktop_context::system_window_probe().focused_window_title();
  if (!front || front->pid <= 1 || front->pid == ::getpid()) return std::nullopt;
  const Browser* browser = front->bundle_id ? browser_of(*front->bundle_id) : nullptr;
  if (browser == nullptr) browser = browser_of(front->app_name);
  if (browser == nullptr) return std::nullopt;
  // The probe gives the title trimmed.
  const std::string window_title = front->window_title.value_or("");
  FrontTab tab{std::string(browser->name), {}, tab_title(window_title, *browser)};

  TabBus& tabs = tab_bus();
  const std::lock_guard lock(tabs.bus.lock);
  GDBusConnection* bus = tabs.bus.get();
  if (bus == nullptr) {
    tabs.known.reset();
    return std::unexpected(PlatformError::Failed{
        "Reading the front browser tab needs the desktop's accessibility bus, which is turned off."});
  }
  Reading r(bus, limits);
  if (tabs.known && tabs.known->window == front->window && tabs.known->pid == front->pid) {
    const auto bits = r.states(tabs.known->bar);
    if (bits && bit(*bits, ATSPI_STATE_SHOWING)) {
      if (auto text = r.text(tabs.known->bar)) {
        tab.url = address_of(*text);
        return tab;
      }
    }
    tabs.known.reset();
  }
  const auto app = application_of(r, front->pid);
  if (!app) {
    if (r.over()) return tab;
    return std::unexpected(PlatformError::Failed{
        tab.browser + " is not on the accessibility bus, so the address of its front tab cannot be read."});
  }
  const auto frame = front_frame(r, *app, window_title);
  if (!frame) return tab;
  auto bar = address_bar(r, *frame);
  if (!bar) return tab;
  if (auto text = r.text(*bar)) {
    tab.url = address_of(*text);
    tabs.known = KnownBar{front->window, front->pid, std::move(*bar)};
  }
  return tab;
}

}  // namespace orvane::platform::browser_tab

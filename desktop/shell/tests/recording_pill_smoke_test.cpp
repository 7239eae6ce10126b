// The recording pill in the real shell under a private X server: built beside a window
// the user works in, it takes no focus, floats above on every workspace outside the
// taskbar, starts at the top right, its fit resizes the real window, and it folds back
// to its capsule when its panel closes, however late the window manager answers.
#include <gtest/gtest.h>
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
#include <string_view>
#include <utility>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_recording/recording_pill.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_windows/pill_geometry.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {
namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test::pump_until;
using test::has_wm_state;
using test::titled;

// A shell with the pages the pill's tests show: a viewer the user works in, and the pill.
struct PillShell {
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime{main_poster(), {.workers = 1}};
  dd::Grants grants = *dd::Grants::parse(R"({
    "viewer": {"pages": ["index.html"], "commands": [], "events": []},
    "recording-pill": {"pages": ["recording-pill.html"], "commands": [], "events": []}})");
  dd::Dispatcher dispatcher{rows, grants, managed, runtime};
  // The shell keeps the options it is given.
  ShellOptions options = pill_options(dispatcher, grants);
  WindowShell shell{options, std::make_shared<WebviewTables>()};

  static ShellOptions pill_options(dd::Dispatcher& dispatcher, const dd::Grants& grants) {
    ShellOptions o;
    o.pages = [](std::string_view path) -> std::optional<ServedPage> {
      if (path == "index.html") return ServedPage{"<!doctype html><p>viewer</p>", "text/html"};
      if (path == "recording-pill.html") return ServedPage{"<!doctype html><p>pill</p>", "text/html"};
      return std::nullopt;
    };
    o.dispatcher = &dispatcher;
    o.grants = &grants;
    return o;
  }
};

// The size the toolkit gave the window, and the size the X server holds for it.
std::string sizes_of(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  return fmt::format("{} x {} (its X window as last told, {} x {})", gtk_widget_get_allocated_width(widget),
                     gtk_widget_get_allocated_height(widget), gdk_window_get_width(gtk_widget_get_window(widget)),
                     gdk_window_get_height(gtk_widget_get_window(widget)));
}

bool sized(GtkWindow* window, int width, int height) {
  GtkWidget* widget = GTK_WIDGET(window);
  return gtk_widget_get_allocated_width(widget) == width && gtk_widget_get_allocated_height(widget) == height &&
         gdk_window_get_width(gtk_widget_get_window(widget)) == width &&
         gdk_window_get_height(gtk_widget_get_window(widget)) == height;
}

TEST(RecordingPillSmoke, ThePillTakesNoFocusAndFloatsAboveAtTheTopRight) {
  REQUIRE_DISPLAY();
  PillShell pills;
  WindowShell& shell = pills.shell;
  desktop_state::WindowSpec viewer_spec;
  viewer_spec.label = "viewer";
  viewer_spec.page = "index.html";
  viewer_spec.title = "Viewer";
  viewer_spec.width = 400;
  viewer_spec.height = 300;
  ASSERT_TRUE(shell.create_window(viewer_spec));
  GtkWindow* viewer = titled("Viewer");
  ASSERT_NE(viewer, nullptr);
  const bool viewer_active = gtk_window_is_active(viewer);

  desktop_recording::commands::RecordingPillState pill;
  desktop_recording::commands::create_recording_pill(shell, pill, config::Config{});
  GtkWindow* window = titled("Pellum · Recording");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 90s));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  EXPECT_FALSE(gtk_window_get_accept_focus(window));
  EXPECT_FALSE(gtk_window_get_focus_on_map(window));
  EXPECT_FALSE(gtk_window_is_active(window));
  EXPECT_EQ(gtk_window_is_active(viewer), viewer_active) << "the focus stays where it was";
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_TRUE(has_wm_state(gdk, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has_wm_state(gdk, "_NET_WM_STATE_STICKY"));
  EXPECT_TRUE(has_wm_state(gdk, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_FALSE(has_wm_state(gtk_widget_get_window(GTK_WIDGET(viewer)), "_NET_WM_STATE_ABOVE"));

  // 16 from the right and 8 from the top of the work area, counting the overshoot.
  const auto area = desktop_windows::commands::logical_pill_area(shell.work_area());
  const int want_x = static_cast<int>(area.x + area.width - 232 - 16 + 12);
  gint x = 0, y = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        gdk_window_get_origin(gdk, &x, &y);
        return x == want_x;
      },
      90s))
      << x << "," << y;

  // The page's fit: the real window grows to the left, its right edge kept.
  ASSERT_TRUE(desktop_recording::commands::fit_recording_pill(shell, pill, 500));
  ASSERT_TRUE(pump_until(
      [&] {
        gdk_window_get_origin(gdk, &x, &y);
        return gtk_widget_get_allocated_width(GTK_WIDGET(window)) == 344 && x == want_x + 232 - 344;
      },
      90s))
      << gtk_widget_get_allocated_width(GTK_WIDGET(window)) << " at " << x;

  desktop_recording::commands::close_recording_pill(shell, pill);
  ASSERT_TRUE(pump_until([&] { return titled("Pellum · Recording") == nullptr; }, 90s));
  EXPECT_FALSE(shell.has_window("recording-pill"));
}

// A window manager the test answers for, one request at a time, as a manager on a busy
// machine answers a window's move and only later the resize sent just after it. Like
// window managers it holds a window to its size hints as they stand when it answers,
// and again whenever they change. It maps what asks to be mapped and puts no frame on.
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

// A window manager slow to answer (a busy machine) must not leave the pill at its open
// panel's size: the toolkit answers a move made meanwhile with the size it had, and a
// window the user cannot resize would be held to that size.
TEST(RecordingPillSmoke, ThePillFoldsBackToItsCapsuleWhenTheWindowManagerAnswersLate) {
  REQUIRE_DISPLAY();
  HeldManager manager(test::display().xvfb->display());
  const auto pump = [&](auto done, std::chrono::seconds limit) {
    return pump_until(
        [&] {
          manager.poll();
          return done();
        },
        limit);
  };
  PillShell pills;
  WindowShell& shell = pills.shell;
  desktop_recording::commands::RecordingPillState pill;
  desktop_recording::commands::create_recording_pill(shell, pill, config::Config{});
  GtkWindow* window = titled("Pellum · Recording");
  ASSERT_NE(window, nullptr);
  const int capsule = static_cast<int>(pill.current_width());
  const int height = static_cast<int>(desktop_windows::commands::pill_height);
  ASSERT_TRUE(pump([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) && sized(window, capsule, height); }, 90s))
      << sizes_of(window);

  ASSERT_TRUE(desktop_recording::commands::expand_recording_pill(shell, pill, true));
  const int panel_width = static_cast<int>(desktop_windows::commands::pill_panel_width);
  const int panel_height = static_cast<int>(desktop_windows::commands::pill_panel_height);
  ASSERT_TRUE(pump([&] { return sized(window, panel_width, panel_height); }, 90s)) << sizes_of(window);

  // The panel closes: the pill moves back to its anchor and asks for its capsule's size.
  manager.answering(false);
  ASSERT_TRUE(desktop_recording::commands::expand_recording_pill(shell, pill, false));
  ASSERT_TRUE(pump([&] { return manager.holds_a_resize(); }, 30s)) << "the pill asked for no new size";
  // The move came first and is answered first; the toolkit takes its answer in before
  // the manager comes to the resize.
  manager.answer_next();
  const auto until = std::chrono::steady_clock::now() + 500ms;
  pump([&] { return std::chrono::steady_clock::now() > until; }, 5s);
  manager.answering(true);

  EXPECT_TRUE(pump([&] { return sized(window, capsule, height); }, 20s))
      << "the pill is " << sizes_of(window) << " after its panel closed";
  desktop_recording::commands::close_recording_pill(shell, pill);
  ASSERT_TRUE(pump([&] { return titled("Pellum · Recording") == nullptr; }, 90s));
}

}  // namespace
}  // namespace orvane::desktop_shell

// The global shortcuts under a private X server, each press sent through XTest and timed
// to the first line of the thread that acts on it: the shell's grab (the standard
// backend) and the core's key monitor (the native backend, Caps Lock), each beside a
// bare Xlib loop grabbing the same key and waiting in XNextEvent. Then, in a generated
// home with 10,000 dictation records and a 10,000-note library, the palette's list
// beside loading the history alone, and the Recent Dictations list's body.
#include <fmt/core.h>
#include <gtk/gtk.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/agents_import/palette.hpp"
#include "orvane/capture/hotkey_x11.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_rows.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_shortcuts/palette_dispatch.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "window_shell.hpp"
// Last: its headers define words (None, Status) the others use.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
namespace dd = orvane::desktop_dispatch;
namespace dm = orvane::dictation::dictation_memory;
namespace hk = orvane::capture::hotkey_x11;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int runs = 40;
constexpr int warmup = 3;
constexpr std::uint64_t caps_lock = 57;  // the settings' key code for Caps Lock

double ms_between(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

struct Figure {
  std::vector<double> ms;
  int lost = 0;
  double p50() const { return percentile(ms, 0.50); }
  double p95() const { return percentile(ms, 0.95); }
};

void print(const std::string& what, const Figure& f) {
  fmt::print("{}: p50 {:.2f} ms, p95 {:.2f} ms ({} runs{})\n", what, f.p50(), f.p95(), f.ms.size(),
             f.lost > 0 ? fmt::format(", {} presses never arrived", f.lost) : "");
}

// The moment each press reached the acting thread, and a count of the releases.
class Arrivals {
 public:
  void press() {
    const std::lock_guard lock(mutex_);
    pressed_at_.push_back(Steady::now());
    changed_.notify_all();
  }
  void release() {
    const std::lock_guard lock(mutex_);
    ++releases_;
    changed_.notify_all();
  }
  std::optional<Steady::time_point> wait_press(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return pressed_at_.size() >= count; })) return std::nullopt;
    return pressed_at_[count - 1];
  }
  void wait_release(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return releases_ >= count; });
  }
  std::size_t presses() {
    const std::lock_guard lock(mutex_);
    return pressed_at_.size();
  }
  std::size_t releases() {
    const std::lock_guard lock(mutex_);
    return releases_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Steady::time_point> pressed_at_;
  std::size_t releases_ = 0;
};

// Another client that types through XTest, each request flushed at once.
struct Typist : orvane::test_support::XcbClient {
  explicit Typist(Display* lookups) : lookups_(lookups) {}
  void key(unsigned keysym, bool press) {
    const auto code = static_cast<xcb_keycode_t>(XKeysymToKeycode(lookups_, keysym));
    xcb_test_fake_input(conn_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(conn_);
  }
  Display* lookups_;
};

// Presses and releases `keysym` warmup + runs times; `wait_press` gives the moment the
// n-th press arrived (pumping whatever loop the receiver needs), `wait_release` lets the
// n-th release through before the next press.
Figure press_runs(Typist& typist, unsigned keysym,
                  const std::function<std::optional<Steady::time_point>(std::size_t)>& wait_press,
                  const std::function<void(std::size_t)>& wait_release) {
  Figure f;
  std::size_t arrived = 0;
  for (int i = 0; i < warmup + runs; ++i) {
    const auto sent = Steady::now();
    typist.key(keysym, true);
    const auto at = wait_press(arrived + 1);
    if (at) ++arrived;
    typist.key(keysym, false);
    wait_release(arrived);
    if (i < warmup) continue;
    if (at) f.ms.push_back(ms_between(sent, *at));
    else ++f.lost;
  }
  return f;
}

// Our own connection grabbing the key on the root window, reading in XNextEvent.
Figure bare_loop(Typist& typist, unsigned keysym, unsigned modifiers) {
  Display* display = XOpenDisplay(nullptr);
  const unsigned code = XKeysymToKeycode(display, keysym);
  XGrabKey(display, static_cast<int>(code), modifiers, DefaultRootWindow(display), True, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  Arrivals arrivals;
  std::atomic<bool> done{false};
  std::thread loop([&] {
    XEvent event;
    while (!done.load()) {
      XNextEvent(display, &event);
      if (event.type == KeyPress) arrivals.press();
      else if (event.type == KeyRelease) arrivals.release();
    }
  });
  const Figure f = press_runs(
      typist, keysym, [&](std::size_t n) { return arrivals.wait_press(n, 2s); },
      [&](std::size_t n) { arrivals.wait_release(n, 1s); });
  // One more press ends the loop, which is blocked reading.
  done.store(true);
  typist.key(keysym, true);
  typist.key(keysym, false);
  loop.join();
  XUngrabKey(display, static_cast<int>(code), modifiers, DefaultRootWindow(display));
  XCloseDisplay(display);
  return f;
}

template <class P>
bool pump_until(P done, std::chrono::milliseconds limit) {
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = Steady::now() + limit;
  while (!done() && Steady::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// The shell's grab on GTK's display, its handler thread noting each press; the main
// loop runs while waiting, as GTK's event filter picks the keys out.
Figure standard_backend(Typist& typist, std::uint32_t modifiers) {
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime{orvane::desktop_shell::main_poster(), {.workers = 1}};
  const dd::Grants grants =
      *dd::Grants::parse(R"({"main": {"pages": ["index.html"], "commands": [], "events": []}})");
  dd::Dispatcher dispatcher{rows, grants, managed, runtime};
  orvane::desktop_shell::ShellOptions options;
  options.pages = [](std::string_view) -> std::optional<orvane::desktop_shell::ServedPage> { return std::nullopt; };
  options.dispatcher = &dispatcher;
  options.grants = &grants;
  auto shell = std::make_unique<orvane::desktop_shell::WindowShell>(
      options, std::make_shared<orvane::desktop_shell::WebviewTables>());
  auto arrivals = std::make_shared<Arrivals>();
  shell->set_hotkey_handler([arrivals](std::uint32_t, bool pressed) {
    if (pressed) arrivals->press();
    else arrivals->release();
  });
  if (auto r = shell->register_hotkey(1, modifiers, "space"); !r) {
    fmt::print("the standard backend could not grab Ctrl+Alt+Space: {}\n", r.error().text());
    return {};
  }
  const Figure f = press_runs(
      typist, XK_space,
      [&](std::size_t n) -> std::optional<Steady::time_point> {
        if (!pump_until([&] { return arrivals->presses() >= n; }, 2000ms)) return std::nullopt;
        return arrivals->wait_press(n, 0ms);
      },
      [&](std::size_t n) { pump_until([&] { return arrivals->releases() >= n; }, 1000ms); });
  (void)shell->unregister_hotkey(1);
  return f;
}

// The core's monitor on Caps Lock, on a thread of its own as the program runs it.
Figure native_backend(Typist& typist) {
  auto arrivals = std::make_shared<Arrivals>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::mutex status_mutex;
  std::condition_variable status_changed;
  std::optional<hk::HotkeyMonitorStatus> status;
  std::thread monitor([&] {
    hk::run_event_tap(
        caps_lock,
        [arrivals](hk::HotkeyEvent event) {
          if (event == hk::HotkeyEvent::Pressed) arrivals->press();
          else if (event == hk::HotkeyEvent::Released) arrivals->release();
        },
        [&](const hk::HotkeyMonitorStatus& s) {
          const std::lock_guard lock(status_mutex);
          if (s.kind != hk::HotkeyMonitorStatus::Kind::Starting) status = s;
          status_changed.notify_all();
        },
        stop);
  });
  {
    std::unique_lock lock(status_mutex);
    status_changed.wait_for(lock, 10s, [&] { return status.has_value(); });
  }
  Figure f;
  if (status && status->kind == hk::HotkeyMonitorStatus::Kind::Active) {
    f = press_runs(
        typist, XK_Caps_Lock, [&](std::size_t n) { return arrivals->wait_press(n, 2s); },
        [&](std::size_t n) { arrivals->wait_release(n, 1s); });
  } else {
    fmt::print("the native monitor did not start: {}\n", status ? status->message : "no answer in 10 s");
  }
  stop->store(true);
  monitor.join();  // it looks at its stop flag every half second
  return f;
}

struct HomeFigures {
  Figure palette;
  Figure history;
  Figure recent;
  Figure recent_kept;  // at the 100 records the writer keeps
  std::size_t offered = 0;
  std::size_t listed = 0;
};

// `count` records in the history file. The writer keeps 100, but an older or hand-made
// file may hold 10,000, and the reader parses whatever the file has.
void write_history(std::size_t count) {
  std::vector<dm::DictationMemoryRecord> records;
  records.reserve(count);
  const auto newest = orvane::base::timefmt::Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    dm::DictationMemoryRecord fields;
    fields.raw_text = fmt::format("um so the note number {} about the quarterly planning meeting", i);
    fields.cleaned_text = fmt::format("So the note number {} about the quarterly planning meeting.", i);
    fields.duration_secs = 3.5 + static_cast<double>(i % 17);
    fields.engine_id = "whisper-base";
    fields.destination = "target-app";
    fields.insertion = {"inserted", "accessibility", true, true, ""};
    fields.target_context = dm::DictationTargetContext{"linux", std::string("gedit")};
    // Written out of order, as merged histories are: the load sorts them.
    const auto at = newest - std::chrono::minutes((i * 7919) % count);
    records.push_back(dm::new_record(std::move(fields), at));
  }
  const fs::path path = dm::history_path();
  fs::create_directories(path.parent_path());
  std::ofstream(path) << dm::history_text(records);
}

template <class F>
Figure timed(F work) {
  for (int i = 0; i < warmup; ++i) work();
  Figure f;
  for (int i = 0; i < runs; ++i) {
    const auto start = Steady::now();
    work();
    f.ms.push_back(ms_between(start, Steady::now()));
  }
  return f;
}

HomeFigures home_figures(const fs::path& home) {
  const fs::path meetings = home / "meetings";
  orvane::test_support::LibraryShape shape;
  shape.notes = 10'000;
  (void)orvane::test_support::generate_library(meetings, shape);
  std::ofstream(home / "config.toml") << "output_dir = \"" << meetings.string() << "\"\n";
  write_history(10'000);

  HomeFigures out;
  const auto state =
      std::make_shared<orvane::desktop_state::AppState>(orvane::desktop_state::make_app_state({}, {}, {}));
  // As the palette_list row answers it.
  out.palette = timed([&] {
    const auto flags = orvane::desktop_shortcuts::palette_dispatch::app_flags(*state);
    orvane::agents_import::palette::PaletteApp app;
    app.flags = flags;
    const auto list = orvane::agents_import::palette::palette_list(app, std::nullopt);
    out.offered = list.commands.size();
    (void)orvane::agents_import::palette::palette_list_json(list).dump();
  });
  out.history = timed([&] { (void)dm::load_recent(dm::history_limit); });
  // The page asks for 100.
  out.recent = timed([&] {
    const auto records = dm::load_recent(orvane::desktop_dictation::commands::recent_dictations_limit(100));
    out.listed = records ? records->size() : 0;
  });
  write_history(dm::history_limit);
  out.recent_kept =
      timed([] { (void)dm::load_recent(orvane::desktop_dictation::commands::recent_dictations_limit(100)); });
  return out;
}

}  // namespace

int main() {
  TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / ".config");
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv orvane_home("ORVANE_HOME", (home / ".orvane").string());
  ScopedEnv data_env("ORVANE_DATA_DIR", (home / ".orvane").string());
  ScopedEnv config_env("ORVANE_CONFIG_PATH", (home / "config.toml").string());
  ScopedEnv xdg_config("XDG_CONFIG_HOME", (home / ".config").string());
  ScopedEnv xdg_data("XDG_DATA_HOME", (home / ".local/share").string());
  ScopedEnv xdg_cache("XDG_CACHE_HOME", (home / ".cache").string());
  ScopedEnv isolated("PELLUM_ISOLATED_STATE", "1");

  orvane::test_support::Xvfb xvfb;
  orvane::test_support::DbusSession bus;
  ::setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    fmt::print("GTK could not open the private display\n");
    return 1;
  }
  Display* lookups = XOpenDisplay(nullptr);
  Typist typist(lookups);

  // Ctrl+Alt+Space, held on its modifiers through every press, as a chord is.
  constexpr std::uint32_t control_alt = ControlMask | Mod1Mask;
  typist.key(XK_Control_L, true);
  typist.key(XK_Alt_L, true);
  typist.sync();
  const Figure chord_bare = bare_loop(typist, XK_space, control_alt);
  const Figure standard = standard_backend(typist, control_alt);
  typist.key(XK_Alt_L, false);
  typist.key(XK_Control_L, false);
  typist.sync();
  const Figure caps_bare = bare_loop(typist, XK_Caps_Lock, AnyModifier);
  const Figure native = native_backend(typist);
  XCloseDisplay(lookups);

  print("bare X event loop, Ctrl+Alt+Space press to XNextEvent", chord_bare);
  print("standard backend (shell grab), Ctrl+Alt+Space press to the handler thread", standard);
  print("bare X event loop, Caps Lock press to XNextEvent", caps_bare);
  print("native backend (key monitor), Caps Lock press to its event", native);
  fmt::print("native backend p95 ratio {:.2f} to its bare loop\n", native.p95() / caps_bare.p95());

  const HomeFigures h = home_figures(home);
  print(fmt::format("palette_list ({} commands offered), 10,000 history records, 10,000 notes", h.offered), h.palette);
  print("dictation history load alone (load_recent 100 of 10,000)", h.history);
  // The list reads neither the history nor the library, so this stays small.
  fmt::print("palette_list p95 ratio {:.4f} to the history load\n", h.palette.p95() / h.history.p95());
  print(fmt::format("cmd_recent_dictations limit 100 at 10,000 records ({} listed)", h.listed), h.recent);
  print("cmd_recent_dictations limit 100 at the 100 records the writer keeps", h.recent_kept);

  fmt::print(
      "shortcut press to action p95: {} ms, ratio {:.2f} to a bare X event loop (goal: p95 ≤ 20 ms, ratio ≤ 2)\n",
      static_cast<long>(standard.p95() + 0.5), standard.p95() / chord_bare.p95());
  return 0;
}

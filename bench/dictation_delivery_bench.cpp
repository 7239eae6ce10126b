// A dictated text's way into another application on a private X server with the
// accessibility bus up, against the GTK fixture program, each beside its floor:
//   1. the native path, from the final text to the text read back in the field (the
//      insertion layer: front check, focused field, password check, expected value,
//      whole-value write and exact read-back), beside a raw write into the focused field
//      (found, written, read back), the same write on a field element found once, and
//      one lookup of the focused field as the layer makes it;
//   2. the paste path, from post_paste's call (its active-window and modifier checks,
//      then the key) to the fixture's entry holding the pasted text;
//   3. a 1 MiB clipboard snapshot and restore through the board, beside `xclip -o` of
//      the same content;
//   4. press to overlay mapped: show_dictation_overlay on the real window shell to the
//      overlay's MapNotify, the first show (a fresh program each time) and the reused one.
// The overlay runs in re-executed copies of this program (`--overlay N`): GTK starts once
// per process, and a first show needs a fresh one. Nothing here asserts a time.
//
// Usage: dictation_delivery_bench [--runs N]   (default 40 per figure)
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <tuple>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_dictation/accessibility_access.hpp"
#include "orvane/desktop_dictation/dictation_overlay.hpp"
#include "orvane/desktop_dictation/field_runner.hpp"
#include "orvane/desktop_dictation/native_insertion.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/clipboard_board.hpp"
#include "orvane/platform/window_probe.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "run_program.hpp"
#include "window_shell.hpp"

namespace {

namespace fs = std::filesystem;
namespace ax = orvane::platform::accessibility;
namespace clipboard = orvane::platform::clipboard;
namespace dd = orvane::desktop_dispatch;
namespace ds = orvane::desktop_shell;
namespace ti = orvane::desktop_dictation::text_insertion;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int overlay_starts = 5;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Nearest rank: the smallest value at least `p` of the runs do not exceed.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

void print_figure(std::string_view name, const std::vector<double>& runs) {
  fmt::print("{}: p50 {:.1f} ms, p95 {:.1f} ms ({} runs)\n", name, percentile(runs, 0.5), percentile(runs, 0.95),
             runs.size());
}

// What a dictation puts into the entry that already reads "Dear team, ".
const std::string prefix = "Dear team, ";
const std::string dictated = "thanks for the notes from Tuesday, I will send the revised figures by Friday.";
const std::string expected = prefix + dictated;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The entry reading "Dear team, " with its caret at the end, focused in the active window.
void reset_entry(orvane::test_support::TextApp& app) {
  app.must("text entry " + prefix);
  app.must("select entry 11 11");
}

struct NativeFigures {
  std::vector<double> native;
  std::vector<double> raw;
  std::vector<double> raw_found;
  std::vector<double> lookup;
};

NativeFigures measure_native(orvane::test_support::TextApp& app, int runs) {
  ax::Accessibility& layer = ax::system_accessibility();
  auto& probe = orvane::platform::desktop_context::system_window_probe();
  reset_entry(app);
  const auto target = ti::target_identity(probe);
  if (!target || target->window == 0) throw Failure("the probe did not see the fixture's window");
  // Another application's fields are read on the calling thread; a job posted to the
  // main thread would run at once here.
  const orvane::desktop_dictation::dictation_field::FieldRunner runner{
      [](orvane::storage::native_guard::MainJob job) { job(); }, &layer, nullptr};

  NativeFigures out;
  // Two runs first, unmeasured, to warm the bus and the fixture.
  for (int i = -2; i < runs; ++i) {
    reset_entry(app);
    const auto start = Clock::now();
    // As the program does: services for one insertion, which finds the field afresh.
    const ti::InsertionServices services = ti::system_insertion_services(runner, probe, target, 250ms);
    const auto current = ti::target_identity(probe);
    const orvane::desktop_state::text_insertion::InsertionOutcome got = ti::insert_native_or_paste(
        services, orvane::desktop_state::text_insertion::InsertionRequest{.text = dictated, .captured_target = target},
        current);
    const auto end = Clock::now();
    if (got.outcome != orvane::desktop_state::text_insertion::InsertionResult::typed ||
        app.text_of("entry") != expected)
      throw Failure("the native path did not land: " + got.message + " " + got.diagnostic.value_or(""));
    if (i >= 0) out.native.push_back(ms_between(start, end));
  }

  const auto front = layer.frontmost();
  if (!front) throw Failure("no frontmost application on the accessibility bus");
  const auto application = layer.application(front->pid);
  if (!application) throw Failure(fmt::format("the fixture's application element: error {}", application.error()));
  const auto focused = layer.copy_attribute(**application, "AXFocusedUIElement");
  if (!focused || !std::holds_alternative<ax::Owned>(*focused)) throw Failure("the fixture's focused field");
  const ax::Owned field = std::get<ax::Owned>(*focused);
  for (int i = -2; i < runs; ++i) {
    reset_entry(app);
    const auto start = Clock::now();
    const int written = layer.set_value(*field, expected);
    const auto value = layer.copy_attribute(*field, "AXValue");
    const auto end = Clock::now();
    if (written != 0 || !value || *value != ax::Value(expected)) throw Failure("the raw write was not read back");
    if (i >= 0) out.raw.push_back(ms_between(start, end));
  }
  // The least a write into the focused field costs: finding it, writing, reading back.
  for (int i = -2; i < runs; ++i) {
    reset_entry(app);
    const auto start = Clock::now();
    const auto again = layer.application(front->pid);
    const auto found = again ? layer.copy_attribute(**again, "AXFocusedUIElement")
                             : std::expected<ax::Value, int>(std::unexpected(again.error()));
    if (!found || !std::holds_alternative<ax::Owned>(*found)) throw Failure("the focused field was not found");
    const ax::Owned now = std::get<ax::Owned>(*found);
    const int written = layer.set_value(*now, expected);
    const auto value = layer.copy_attribute(*now, "AXValue");
    const auto end = Clock::now();
    if (written != 0 || !value || *value != ax::Value(expected)) throw Failure("the raw write was not read back");
    if (i >= 0) out.raw_found.push_back(ms_between(start, end));
  }
  // What the layer pays each time it looks for the focused field: the application
  // element, then a walk of its tree for the focused descendant.
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const auto again = layer.application(front->pid);
    const auto found = again ? layer.copy_attribute(**again, "AXFocusedUIElement")
                             : std::expected<ax::Value, int>(std::unexpected(again.error()));
    const auto end = Clock::now();
    if (!found || !std::holds_alternative<ax::Owned>(*found) || !std::get<ax::Owned>(*found)->same_as(*field))
      throw Failure("the focused field was not found again");
    out.lookup.push_back(ms_between(start, end));
  }
  return out;
}

struct PasteFigures {
  std::vector<double> to_field;
  std::vector<double> call;
};

PasteFigures measure_paste(orvane::test_support::TextApp& app, int runs) {
  ax::Accessibility& layer = ax::system_accessibility();
  auto board = clipboard::system_board();
  if (!board) throw Failure("the board: " + board.error().text());
  if ((*board)->write(dictated).refusal) throw Failure("the board refused the text");
  reset_entry(app);
  const auto front = layer.frontmost();
  if (!front || front->window == 0) throw Failure("no active window for the paste");

  PasteFigures out;
  for (int i = -2; i < runs; ++i) {
    reset_entry(app);
    const auto start = Clock::now();
    const int posted = layer.post_paste(front->window, ax::PasteKeys::control_v);
    const auto sent = Clock::now();
    if (posted != 0) throw Failure(fmt::format("post_paste: error {}", posted));
    bool landed = false;
    while (!(landed = app.text_of("entry") == expected) && Clock::now() - start < 5s) {
    }
    const auto end = Clock::now();
    if (!landed) throw Failure("the paste did not reach the entry: " + app.text_of("entry"));
    if (i >= 0) {
      out.to_field.push_back(ms_between(start, end));
      out.call.push_back(ms_between(start, sent));
    }
  }
  return out;
}

struct ClipboardFigures {
  std::vector<double> snapshot;
  std::vector<double> restore;
  std::vector<double> xclip;
};

ClipboardFigures measure_clipboard(int runs, const fs::path& scratch) {
  auto user = clipboard::open_board();
  if (!user) throw Failure("the user's board: " + user.error().text());
  auto board = clipboard::system_board();
  if (!board) throw Failure("the board: " + board.error().text());
  // Another program's clipboard at the limit a snapshot keeps whole.
  std::string text;
  while (text.size() < clipboard::max_bytes) text += "Minutes of the weekly review, kept on the clipboard. ";
  text.resize(clipboard::max_bytes);
  const clipboard::Snapshot content = {{std::string(clipboard::text_type), text}};

  ClipboardFigures out;
  for (int i = -1; i < runs; ++i) {
    if (!(*user)->restore(content)) throw Failure("the user's board refused the content");
    const auto start = Clock::now();
    auto saved = (*board)->snapshot();
    const auto taken = Clock::now();
    if (!saved || *saved != content) throw Failure("the snapshot was not whole");
    const bool restored = (*board)->restore(*saved);
    const auto end = Clock::now();
    if (!restored) throw Failure("the restore was refused");
    if (i >= 0) {
      out.snapshot.push_back(ms_between(start, taken));
      out.restore.push_back(ms_between(taken, end));
    }
  }

  // The same content read by another program, from the same owner.
  const fs::path read = scratch / "xclip.out";
  for (int i = -1; i < runs; ++i) {
    if (!(*user)->restore(content)) throw Failure("the user's board refused the content");
    const auto start = Clock::now();
    const int status = orvane::bench::run_program({"xclip", "-o", "-selection", "clipboard"},
                                                  i < 0 ? read.c_str() : "/dev/null");
    const auto end = Clock::now();
    if (status != 0) throw Failure("xclip -o failed");
    if (i < 0 && fs::file_size(read) != text.size()) throw Failure("xclip read another content");
    if (i >= 0) out.xclip.push_back(ms_between(start, end));
  }
  return out;
}

// Top-level windows mapped and unmapped, timed as the server reports them, on a
// connection and thread of their own so the shell's loop does not delay the reading.
class MapWatch {
 public:
  struct Seen {
    xcb_window_t window = 0;
    bool mapped = false;
    bool overlay = false;  // titled as the overlay
    Clock::time_point at;
  };

  MapWatch() : conn_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(conn_) != 0) throw Failure("the watcher cannot reach the X server");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::free(xcb_request_check(conn_, xcb_change_window_attributes_checked(conn_, root, XCB_CW_EVENT_MASK, &mask)));
    net_wm_name_ = intern("_NET_WM_NAME");
    thread_ = std::thread([this] { loop(); });
  }
  ~MapWatch() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(conn_);
  }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // The first overlay map (or unmap) reported at or after `since`.
  std::optional<Seen> overlay_event(bool mapped, Clock::time_point since) {
    const std::lock_guard lock(mutex_);
    for (const Seen& s : seen_)
      if (s.overlay && s.mapped == mapped && s.at >= since) return s;
    return std::nullopt;
  }

 private:
  xcb_atom_t intern(std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  }

  bool titled_as_overlay(xcb_window_t window) {
    if (const auto known = titles_.find(window); known != titles_.end()) return known->second;
    bool overlay = false;
    for (const xcb_atom_t name : {net_wm_name_, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
      auto* reply = xcb_get_property_reply(
          conn_, xcb_get_property(conn_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
      if (reply != nullptr)
        overlay = overlay || std::string_view(static_cast<const char*>(xcb_get_property_value(reply)),
                                              static_cast<std::size_t>(xcb_get_property_value_length(reply))) ==
                                 "Dictation";
      std::free(reply);
    }
    return titles_[window] = overlay;
  }

  void loop() {
    pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
    while (!stop_) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        const auto at = Clock::now();
        const std::uint8_t type = event->response_type & 0x7f;
        xcb_window_t window = 0;
        if (type == XCB_MAP_NOTIFY) window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
        if (type == XCB_UNMAP_NOTIFY) window = reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window;
        std::free(event);
        if (window == 0) continue;
        const bool overlay = titled_as_overlay(window);
        const std::lock_guard lock(mutex_);
        seen_.push_back({window, type == XCB_MAP_NOTIFY, overlay, at});
      }
      ::poll(&fd, 1, 20);
    }
  }

  xcb_connection_t* conn_;
  xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
  std::map<xcb_window_t, bool> titles_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

template <class P>
bool pump_until(P done, std::chrono::seconds limit) {
  const guint tick = g_timeout_add(
      2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// One program's overlay: its first show, then `reused` hides and shows. Prints
// "first MS", "reused MS" lines, or "error TEXT".
int overlay_program(int reused) {
  // The toolkit's and the web process's warnings are no figures.
  if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDERR_FILENO);
  ::setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(nullptr, nullptr)) return fmt::print("error GTK could not open the display\n"), 1;
  try {
    MapWatch watch;
    dd::Rows rows;
    dd::Managed managed;
    dd::TaskRuntime runtime(ds::main_poster());
    dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);
    ds::ShellOptions options;
    options.pages = ds::embedded_page;
    options.content_security_policy = orvane::desktop_assets::content_security_policy(
        orvane::desktop_assets::AssetTable::embedded().script_digests());
    options.dispatcher = &dispatcher;
    auto shell = std::make_unique<ds::WindowShell>(options, std::make_shared<ds::WebviewTables>());
    const orvane::config::Config config;
    const std::string label(orvane::desktop_dictation::commands::dictation_overlay_label);

    const auto show = [&](std::string_view name) {
      const auto start = Clock::now();
      orvane::desktop_dictation::commands::show_dictation_overlay(*shell, config);
      std::optional<MapWatch::Seen> mapped;
      if (!pump_until([&] { return (mapped = watch.overlay_event(true, start)).has_value(); }, 20s))
        throw Failure("the overlay was not mapped");
      fmt::print("{} {:.3f}\n", name, ms_between(start, mapped->at));
      std::fflush(stdout);
    };
    show("first");
    for (int i = 0; i < reused; ++i) {
      const auto hidden = Clock::now();
      if (!shell->hide_window(label)) throw Failure("the overlay could not be hidden");
      if (!pump_until([&] { return watch.overlay_event(false, hidden).has_value(); }, 20s))
        throw Failure("the overlay was not unmapped");
      // As between two dictations: the loop idle for a moment.
      std::this_thread::sleep_for(50ms);
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      show("reused");
    }
    shell.reset();
  } catch (const std::exception& e) {
    fmt::print("error {}\n", e.what());
    return 1;
  }
  return 0;
}

struct OverlayFigures {
  std::vector<double> first;
  std::vector<double> reused;
};

// Fresh copies of this program on the same display and buses, one first show each.
OverlayFigures measure_overlay(int runs, const fs::path& scratch) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path out = scratch / "overlay.out";
  OverlayFigures figures;
  for (int i = 0; i < overlay_starts; ++i) {
    const int reused = runs / overlay_starts + (i < runs % overlay_starts ? 1 : 0);
    const int status = orvane::bench::run_program({self.string(), "--overlay", std::to_string(reused)}, out.c_str());
    std::ifstream lines(out);
    for (std::string kind, rest; lines >> kind && std::getline(lines, rest);) {
      if (kind == "error") throw Failure("the overlay program:" + rest);
      (kind == "first" ? figures.first : figures.reused).push_back(std::stod(rest));
    }
    if (status != 0) throw Failure(fmt::format("the overlay program ended with status {}", status));
  }
  return figures;
}

// HOME and the XDG folders in a fresh folder, so neither the fixture nor the web
// processes write to the real home.
fs::path temporary_home() {
  std::string pattern = (fs::temp_directory_path() / "pellum-delivery-bench-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("ORVANE_HOME", (home / "data").c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", (home / "data").c_str(), 1);
  ::setenv("ORVANE_CONFIG_PATH", (home / "config.toml").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--overlay") return overlay_program(std::max(0, std::atoi(argv[2])));
  int runs = 40;
  if (argc == 3 && std::string_view(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));

  const fs::path home = temporary_home();
  int status = 0;
  try {
    orvane::test_support::AtspiDesktop desktop;
    orvane::test_support::TextApp app(ATSPI_TEXT_APP);
    app.must("focus entry");
    // The insertion runs on a worker thread, as the session runs it.
    const auto [native, paste, board] = std::async(std::launch::async, [&] {
                                          const NativeFigures n = measure_native(app, runs);
                                          const PasteFigures p = measure_paste(app, runs);
                                          return std::tuple(n, p, measure_clipboard(runs, home));
                                        }).get();
    app.stop();
    const OverlayFigures overlay = measure_overlay(runs, home);

    print_figure("native path, final text to text read back (insertion layer)", native.native);
    print_figure("raw write into the focused field: found, set_value, read back", native.raw_found);
    print_figure("  raw set_value and read-back of the same value (field found once)", native.raw);
    print_figure("  one focused-field lookup (application element, walk for the focused one)", native.lookup);
    print_figure("paste path, post_paste's call to the entry showing the text", paste.to_field);
    print_figure("  of which post_paste's own call (window and modifier checks, Ctrl+V)", paste.call);
    print_figure("1 MiB clipboard snapshot through the board", board.snapshot);
    print_figure("1 MiB clipboard restore through the board", board.restore);
    std::vector<double> both(board.snapshot.size());
    for (std::size_t i = 0; i < both.size(); ++i) both[i] = board.snapshot[i] + board.restore[i];
    print_figure("1 MiB clipboard snapshot and restore", both);
    print_figure("xclip -o -selection clipboard of the same 1 MiB (a whole process)", board.xclip);
    print_figure("press to overlay mapped, first show (a fresh program each)", overlay.first);
    print_figure("press to overlay mapped, reused", overlay.reused);

    const double p95 = percentile(native.native, 0.95);
    const double raw_p95 = percentile(native.raw_found, 0.95);
    fmt::print(
        "dictation delivery p95: {} ms, ratio {:.2f} to a raw accessibility write and read-back (goal: p95 ≤ 150 ms, "
        "ratio ≤ 2)\n",
        static_cast<long>(std::lround(p95)), raw_p95 > 0 ? p95 / raw_p95 : 0.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dictation_delivery_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}

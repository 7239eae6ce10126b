// The page bridge under a private X server, each path beside its raw WebKit
// counterpart in the same view: 5,000 no-op sync and task invokes beside a raw
// script-message echo; 10,000 "dictation:level" events beside raw script evaluation;
// fetching /index.html from the served tree beside copying it in memory; the resident
// memory one more window costs (this process and its web processes), and per window
// kind of the program on its own pages; `pellum-app` executed in a fresh home to its
// main window mapped on the X server, beside a WebKit window with its page in this
// already started process. Page-side times come from performance.now(), whose
// resolution WebKit coarsens, so calls are timed in batches of ten.
#include <fcntl.h>
#include <fmt/core.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "window_shell.hpp"

namespace {

namespace dd = orvane::desktop_dispatch;
namespace ds = orvane::desktop_shell;
using namespace std::chrono_literals;

template <class P>
bool pump_until(P done, std::chrono::seconds limit = 300s) {
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

// Resident kilobytes of this process and every process below it (the web processes).
long tree_rss_kb() {
  std::map<int, int> parent;
  std::map<int, long> rss;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    int ppid = 0;
    long kb = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) ppid = std::stoi(line.substr(5));
      if (line.starts_with("VmRSS:")) kb = std::stol(line.substr(6));
    }
    parent[std::stoi(name)] = ppid;
    rss[std::stoi(name)] = kb;
  }
  const int self = ::getpid();
  long total = 0;
  for (const auto& [pid, kb] : rss) {
    for (int at = pid; at > 1; at = parent.contains(at) ? parent[at] : 0)
      if (at == self) {
        total += kb;
        break;
      }
  }
  return total;
}

// Whether the X server shows a top-level window of the class GTK gives `pellum-app`.
bool program_window_mapped(xcb_connection_t* c, xcb_window_t root) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (tree == nullptr) return false;
  bool found = false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (!viewable) continue;
    xcb_get_property_reply_t* wm_class = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    if (wm_class != nullptr)
      found = std::string(static_cast<const char*>(xcb_get_property_value(wm_class)),
                          static_cast<std::size_t>(xcb_get_property_value_length(wm_class)))
                  .find("pellum-app") != std::string::npos;
    std::free(wm_class);
  }
  std::free(tree);
  return found;
}

// Milliseconds from exec of `pellum-app` in `home` to its main window mapped; the program
// is then ended with SIGTERM. None when it did not map within a minute.
std::optional<double> exec_to_mapped_ms(const std::filesystem::path& home, const std::string& display,
                                        const std::string& bus) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) return xcb_disconnect(c), std::nullopt;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "PATH=/usr/bin:/bin",
                                  "DISPLAY=" + display,
                                  "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                  "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                  "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                  "SPDLOG_LEVEL=off"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    char name[] = "pellum-app";
    char* argv[] = {name, nullptr};
    ::execve(PELLUM_APP_BINARY, argv, envp.data());
    ::_exit(127);
  }
  std::optional<double> ms;
  while (std::chrono::steady_clock::now() - start < 60s) {
    if (program_window_mapped(c, root)) {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  xcb_disconnect(c);
  return ms;
}

// Resident memory settles once the page has loaded; read it until two readings a
// second apart agree within 1 MB (at most 20 s).
long settled_rss_kb() {
  long last = tree_rss_kb();
  for (int i = 0; i < 20; ++i) {
    pump_until([] { return false; }, 1s);
    const long now = tree_rss_kb();
    if (std::abs(now - last) < 1024) return now;
    last = now;
  }
  return last;
}

constexpr std::string_view page_script = R"js(
const shell = window.pellumShell;
const raw = window.webkit.messageHandlers.rawecho;
const batches = async (n, call) => {
  const times = [];
  for (let b = 0; b < n / 10; b++) {
    const start = performance.now();
    for (let i = 0; i < 10; i++) await call();
    times.push((performance.now() - start) / 10);
  }
  return times;
};
shell.listen('bench:calls', async () => {
  const result = {};
  result.raw = await batches(5000, () => raw.postMessage('{}'));
  result.sync = await batches(5000, () => shell.invoke('cmd_add_note'));
  result.task = await batches(5000, () => shell.invoke('cmd_annotate_meeting'));
  result.fetch = await batches(200, () => fetch('pellum-ui://app/index.html').then((r) => r.text()));
  await shell.invoke('cmd_clock_hour_cycle', result);
});
let levels = 0;
shell.listen('dictation:level', () => {
  if (++levels === 10000) shell.invoke('cmd_clock_hour_cycle', { levels: true });
});
let ticks = 0;
window.benchTick = () => {
  if (++ticks === 10000) shell.invoke('cmd_clock_hour_cycle', { ticks: true });
};
shell.invoke('cmd_clock_hour_cycle', { ready: true });
)js";

orvane::desktop_state::WindowSpec window(std::string label, std::string title) {
  orvane::desktop_state::WindowSpec spec;
  spec.label = std::move(label);
  spec.page = "index.html";
  spec.title = std::move(title);
  return spec;
}

}  // namespace

int main() {
  std::unique_ptr<orvane::test_support::Xvfb> xvfb;
  try {
    xvfb = std::make_unique<orvane::test_support::Xvfb>();
  } catch (const std::exception& e) {
    fmt::print("no display server: {}\n", e.what());
    return 1;
  }
  ::setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    fmt::print("GTK could not open the display\n");
    return 1;
  }

  auto grants = dd::Grants::parse(R"({"bench": {"pages": ["index.html"], "events": [],
      "commands": ["cmd_add_note", "cmd_annotate_meeting", "cmd_clock_hour_cycle"]},
      "second": {"pages": ["index.html"], "events": [], "commands": ["cmd_clock_hour_cycle"]},
      "third": {"pages": ["index.html"], "events": [], "commands": ["cmd_clock_hour_cycle"]}})");
  if (!grants) return fmt::print("{}\n", grants.error().text()), 1;
  std::vector<nlohmann::json> reports;
  dd::Rows rows;
  rows.bind("cmd_add_note", [](const dd::Invoke&) { return dd::success("null"); });
  rows.bind("cmd_annotate_meeting", [](const dd::Invoke&) { return dd::success("null"); });
  rows.bind("cmd_clock_hour_cycle", [&reports](const dd::Invoke& in) {
    reports.push_back(std::get<nlohmann::json>(in.payload));
    return dd::success("null");
  });
  dd::Managed managed;
  dd::TaskRuntime runtime(ds::main_poster());
  dd::Dispatcher dispatcher(rows, *grants, managed, runtime);

  // A page about the size of the main window's.
  std::string index = "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"bench.js\"></script>";
  while (index.size() < 48 * 1024) index += "<style>.row{display:flex;gap:4px;padding:2px 8px}</style>\n";
  index += "</head><body></body></html>";
  ds::ShellOptions options;
  options.pages = [&](std::string_view path) -> std::optional<ds::ServedPage> {
    if (path == "index.html") return ds::ServedPage{index, "text/html"};
    if (path == "bench.js") return ds::ServedPage{std::string(page_script), "text/javascript"};
    return std::nullopt;
  };
  options.grants = &*grants;
  options.dispatcher = &dispatcher;
  ds::WindowShell shell(options, std::make_shared<ds::WebviewTables>());

  const long rss_before = tree_rss_kb();
  if (!shell.create_window(window("bench", "Bench"))) return 1;
  (void)shell.add_echo_handler("bench", "rawecho");
  const auto has = [&](const char* key) {
    return std::ranges::any_of(reports, [&](const auto& r) { return r.contains(key); });
  };
  const auto get = [&](const char* key) {
    return *std::ranges::find_if(reports, [&](const auto& r) { return r.contains(key); });
  };
  if (!pump_until([&] { return has("ready"); })) return fmt::print("the page did not load\n"), 1;
  const long rss_one = tree_rss_kb();

  (void)shell.emit("bench:calls", "null");
  if (!pump_until([&] { return has("raw"); })) return fmt::print("the calls did not finish\n"), 1;
  const auto calls = get("raw");
  const auto series = [&](const char* key) { return calls[key].get<std::vector<double>>(); };

  // Events: the bridge's emit beside evaluating the same number of scripts directly.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10'000; ++i) (void)shell.emit("dictation:level", fmt::format("{:.3f}", (i % 100) / 100.0));
  if (!pump_until([&] { return has("levels"); })) return 1;
  const double events_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10'000; ++i) (void)shell.evaluate("bench", "window.benchTick();");
  if (!pump_until([&] { return has("ticks"); })) return 1;
  const double raw_events_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  // Serving beside copying: the plain copy of the same bytes, 200 times.
  start = std::chrono::steady_clock::now();
  volatile std::size_t copied = 0;  // keeps the copies from being optimised away
  for (int i = 0; i < 200; ++i) {
    std::string copy = index;
    copied = copied + copy.size();
  }
  const double copy_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  reports.clear();
  if (!shell.create_window(window("second", "Second"))) return 1;
  pump_until([&] { return has("ready"); });
  const long rss_two = tree_rss_kb();

  const auto baseline_start = std::chrono::steady_clock::now();
  reports.clear();
  if (!shell.create_window(window("third", "Third"))) return 1;
  pump_until([&] { return has("ready"); });
  const double in_process_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - baseline_start).count();

  // Each window kind on its own pages, as the program builds them: what its web process
  // adds, measured alone and given back before the next.
  // The main page answers the liveness probe its focus starts, as in the program.
  auto built_in_rows = std::make_unique<dd::Rows>();
  auto kind_tables = std::make_shared<ds::WebviewTables>();
  ds::bind_webview_commands(*built_in_rows, kind_tables);
  dd::Dispatcher program_dispatcher(*built_in_rows, dd::Grants::built_in(), managed, runtime);
  ds::ShellOptions program;
  program.pages = [](std::string_view path) -> std::optional<ds::ServedPage> {
    auto asset = orvane::desktop_assets::serve(path);
    if (!asset) return std::nullopt;
    return ds::ServedPage{std::move(asset->body), std::move(asset->mime_type)};
  };
  program.content_security_policy =
      orvane::desktop_assets::content_security_policy(orvane::desktop_assets::AssetTable::embedded().script_digests());
  program.dispatcher = &program_dispatcher;
  std::vector<std::pair<std::string, long>> per_kind;
  {
    ds::WindowShell kinds(program, kind_tables);
    for (const auto& grant : dd::Grants::built_in().windows()) {
      if (grant.pages.empty()) continue;
      const std::string& label = grant.label;
      orvane::desktop_state::WindowSpec spec;
      spec.label = label;
      spec.page = grant.pages.front();
      spec.title = label;
      const long before = settled_rss_kb();
      if (!kinds.create_window(spec)) continue;
      per_kind.emplace_back(label, settled_rss_kb() - before);
      (void)kinds.close_window(label);
    }
  }

  // Exec to the main window mapped: the first start makes the home and its settings;
  // the later ones find them.
  orvane::test_support::DbusSession bus;
  orvane::test_support::TempDir home;
  const auto first_start = exec_to_mapped_ms(home.path(), xvfb->display(), bus.address());
  std::vector<double> later_starts;
  for (int i = 0; i < 5; ++i)
    if (const auto ms = exec_to_mapped_ms(home.path(), xvfb->display(), bus.address())) later_starts.push_back(*ms);

  const double raw_p50 = percentile(series("raw"), 0.5), raw_p99 = percentile(series("raw"), 0.99);
  const double sync_p50 = percentile(series("sync"), 0.5), sync_p99 = percentile(series("sync"), 0.99);
  const double task_p50 = percentile(series("task"), 0.5), task_p99 = percentile(series("task"), 0.99);
  fmt::print("raw script-message echo: p50 {:.3f} ms, p99 {:.3f} ms\n", raw_p50, raw_p99);
  fmt::print("sync invoke: p50 {:.3f} ms, p99 {:.3f} ms\n", sync_p50, sync_p99);
  fmt::print("task invoke: p50 {:.3f} ms, p99 {:.3f} ms\n", task_p50, task_p99);
  fmt::print("10,000 dictation:level events: {:.1f} ms; 10,000 raw script evaluations: {:.1f} ms\n", events_ms,
             raw_events_ms);
  fmt::print("/index.html ({} bytes) fetched from the served tree: p50 {:.3f} ms; copied in memory: {:.4f} ms\n",
             index.size(), percentile(series("fetch"), 0.5), copy_ms / 200);
  fmt::print("resident memory: {} kB before windows, {} kB with one, {} kB with two ({} kB per window)\n", rss_before,
             rss_one, rss_two, rss_two - rss_one);
  for (const auto& [label, kb] : per_kind) fmt::print("resident memory added by a \"{}\" window: {} kB\n", label, kb);
  fmt::print(
      "pellum-app exec to main window mapped: first start {}, later starts p50 {:.0f} ms ({} of 5); "
      "a WebKit window with its page in this started process: {:.0f} ms\n",
      first_start ? fmt::format("{:.0f} ms", *first_start) : std::string("not mapped within a minute"),
      percentile(later_starts, 0.5), later_starts.size(), in_process_ms);
  fmt::print("not measured here: the million name lookups are desktop_dispatch_bench's\n");
  const double worst = std::max(sync_p99, task_p99);
  fmt::print("bridge round trip p99: {:.3f} ms, ratio {:.2f} to a raw script-message echo (goal: ratio ≤ 1.5)\n", worst,
             raw_p99 > 0 ? worst / raw_p99 : 0.0);
  return 0;
}

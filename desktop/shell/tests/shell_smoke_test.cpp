// The shell with real WebKitGTK under a private X server: pages served from memory
// call commands, get events, and are refused what their window may not do.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "orvane/desktop_windows/window_scaling.hpp"
#include "orvane/platform/opener.hpp"
#include "orvane/storage/native_guard.hpp"
#include "shell_display.hpp"
#include "orvane/test_support/env.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

using desktop_state::WindowSpec;

namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;

using test::pump_until;

WindowSpec window_spec(std::string label, std::string page, std::string title = "Pellum") {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.page = std::move(page);
  spec.title = std::move(title);
  spec.width = 400;
  spec.height = 300;
  return spec;
}

// What the pages reported, by step (sync commands run on the main thread).
struct Reports {
  std::map<std::string, nlohmann::json> steps;
  std::vector<std::string> order;
  bool has(const std::string& step) const { return steps.contains(step); }
};

struct FakeOpener final : platform::Opener {
  std::mutex mutex;
  std::vector<std::string> opened;
  std::expected<void, platform::PlatformError> open(const std::string& target) override {
    const std::lock_guard lock(mutex);
    opened.push_back(target);
    return {};
  }
  std::vector<std::string> seen() {
    const std::lock_guard lock(mutex);
    return opened;
  }
};

dd::Body report_into(Reports& reports) {
  return [&reports](const dd::Invoke& in) {
    const auto& payload = std::get<nlohmann::json>(in.payload);
    const std::string step = payload.value("step", "");
    reports.steps[step] = payload.value("value", nlohmann::json());
    reports.order.push_back(step);
    return dd::success("null");
  };
}

dd::Answer echo(const dd::Invoke& in) {
  const auto* bytes = std::get_if<dd::Bytes>(&in.payload);
  const nlohmann::json value =
      bytes != nullptr ? nlohmann::json({{"bytes", bytes->data}}) : std::get<nlohmann::json>(in.payload);
  return dd::success(
      nlohmann::json({{"echo", value}, {"main_thread", storage::native_guard::on_main_thread()}}).dump());
}

// The inline script whose digest the policy lists, and one it does not.
constexpr std::string_view allowed_inline = "window.inlineAllowed = true;";
constexpr std::string_view allowed_token = "'sha256-8X5FeXuyhoaC85nnaR1nTMA9js4pvNgPj7j4S1IqWAM='";

std::string alpha_script(int port) {
  std::string text = R"js(
const shell = window.pellumShell;
const report = (step, value) =>
  shell.invoke('cmd_clock_hour_cycle', { step, value: value === undefined ? null : value });
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const got = [];
shell.listen('test:event', (e) => got.push(e.payload));
shell.listen('uizoom:changed', (e) => got.push({ zoom: e.payload }));
shell.listen('test:done', () => report('events', got));
(async () => {
  await report('inline', { allowed: !!window.inlineAllowed, refused: !!window.inlineRefused });
  let evaluated = 'refused';
  try { if (eval('1 + 1') === 2) evaluated = 'ran'; } catch (e) {}
  try { if (new Function('return 2')() === 2) evaluated += ' function ran'; } catch (e) {}
  await report('eval', evaluated);
  await report('sync', await settle(shell.invoke('cmd_add_note', { text: 'hello' })));
  await report('bytes', await settle(shell.invoke('cmd_add_note', new Uint8Array([1, 2]))));
  await report('task', await settle(shell.invoke('cmd_annotate_meeting', { n: 2 })));
  await report('text', await settle(shell.invoke('cmd_automations_state')));
  await report('user', await settle(shell.invoke('cmd_automations_secret')));
  await report('other-label', await settle(shell.invoke('cmd_cloud_status')));
  await report('not-found', await settle(shell.invoke('cmd_no_such_command')));
  const forged = JSON.stringify({ key: '0'.repeat(32), kind: 'invoke', name: 'cmd_clock_hour_cycle',
                                  payload: { step: 'forged', value: 1 } });
  await report('wrong-key', JSON.parse(await window.webkit.messageHandlers.pellum.postMessage(forged)));
  const deep = '{"kind":"invoke","name":"cmd_clock_hour_cycle","payload":' + '['.repeat(100000) +
               ']'.repeat(100000) + '}';
  await report('deep', JSON.parse(await window.webkit.messageHandlers.pellum.postMessage(deep)));
  await report('fetch', await fetch('http://127.0.0.1:@PORT@/').then(() => 'reached', () => 'refused'));
  await report('ops', {
    list: await settle(shell.window.all()),
    size: await settle(shell.operation('window.set_size', { width: 1 })),
    file: await settle(shell.opener.open('file:///etc/passwd')),
    link: await settle(shell.opener.open('https://example.com/asked')),
  });
  await report('emit-refused', await settle(shell.emit('secret:event', 1)));
  await report('event-ops', {
    emit: await settle(shell.operation('event.emit', { event: 'secret:event', payload: 1 })),
    listen: await settle(shell.operation('event.listen', { event: 'test:event' })),
  });
  const link = document.createElement('a');
  link.href = 'https://example.com/from-link';
  link.target = '_blank';
  document.body.appendChild(link);
  link.click();
  await report('ready', true);
})();
// Asked for once every page listens, so every page receives it.
shell.listen('test:zoom', async () => report('emit-granted', await settle(shell.emit('uizoom:changed', 1.25))));
shell.listen('test:navigate', async () => {
  try { location.href = 'pellum-ui://app/beta.html'; } catch (e) {}
  await new Promise((r) => setTimeout(r, 300));
  try { location.href = 'http://127.0.0.1:@PORT@/'; } catch (e) {}
  await new Promise((r) => setTimeout(r, 300));
  await report('navigate', location.href);
});
)js";
  const std::string port_text = std::to_string(port);
  for (std::size_t at; (at = text.find("@PORT@")) != std::string::npos;) text.replace(at, 6, port_text);
  return text;
}

constexpr std::string_view beta_script = R"js(
const shell = window.pellumShell;
const got = [];
shell.listen('test:event', (e) => got.push(e.payload));
shell.listen('uizoom:changed', (e) => got.push({ zoom: e.payload }));
shell.listen('test:done', () => shell.invoke('cmd_clock_hour_cycle', { step: 'beta-events', value: got }));
shell.invoke('cmd_clock_hour_cycle', { step: 'beta-ready', value: true });
)js";

constexpr std::string_view test_grants = R"({
  "alpha": {"pages": ["alpha.html"],
            "commands": ["cmd_clock_hour_cycle", "cmd_add_note", "cmd_annotate_meeting", "cmd_automations_state",
                         "cmd_automations_secret"],
            "events": ["uizoom:changed"]},
  "beta": {"pages": ["beta.html"], "commands": ["cmd_clock_hour_cycle", "cmd_cloud_status"], "events": []}
})";

// A loopback port that counts the connections it is offered.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }
  bool reached() const {
    const int client = ::accept(fd, nullptr, nullptr);
    if (client >= 0) ::close(client);
    return client >= 0;
  }
};

TEST(ShellSmoke, PagesCallCommandsGetEventsAndAreRefusedTheRest) {
  REQUIRE_DISPLAY();
  Listener listener;
  auto grants = dd::Grants::parse(test_grants);
  ASSERT_TRUE(grants) << grants.error().text();
  Reports reports;
  dd::Rows rows;
  rows.bind("cmd_clock_hour_cycle", report_into(reports));
  rows.bind("cmd_add_note", echo);
  rows.bind("cmd_annotate_meeting", echo);
  rows.bind("cmd_automations_state", [](const dd::Invoke&) { return dd::failure_text("the automations are locked"); });
  rows.bind("cmd_automations_secret", [](const dd::Invoke&) {
    return dd::answer_error(UserError::make("calendar.access_denied", std::nullopt, ""));
  });
  rows.bind("cmd_cloud_status", echo);
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 2});
  dd::Dispatcher dispatcher(rows, *grants, managed, runtime);

  const std::string alpha_js = alpha_script(listener.port);
  const std::map<std::string, ServedPage, std::less<>> table = {
      {"alpha.html",
       {fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><script>{}</script>"
                    "<script>window.inlineRefused = true;</script><script src=\"alpha.js\"></script></head>"
                    "<body></body></html>",
                    allowed_inline),
        "text/html"}},
      {"alpha.js", {alpha_js, "text/javascript"}},
      {"beta.html",
       {"<!doctype html><html><head><script src=\"beta.js\"></script></head><body></body></html>", "text/html"}},
      {"beta.js", {std::string(beta_script), "text/javascript"}},
  };
  auto opener = std::make_shared<FakeOpener>();
  ShellOptions options;
  options.version = "0.4.6";
  options.pages = [&table](std::string_view path) -> std::optional<ServedPage> {
    const auto at = table.find(path);
    if (at == table.end()) return std::nullopt;
    return at->second;
  };
  const std::string_view digests[] = {allowed_token};
  options.content_security_policy = desktop_assets::content_security_policy(digests);
  options.grants = &*grants;
  options.dispatcher = &dispatcher;
  options.opener = opener;
  WindowShell shell(options, std::make_shared<WebviewTables>());

  ASSERT_TRUE(shell.create_window(window_spec("alpha", "alpha.html", "Alpha")));
  ASSERT_TRUE(shell.create_window(window_spec("beta", "beta.html", "Beta")));
  EXPECT_FALSE(shell.create_window(window_spec("beta", "beta.html"))) << "a label is one window";
  EXPECT_FALSE(shell.create_window(window_spec("gamma", "beta.html"))) << "a label without grants";
  EXPECT_FALSE(shell.create_window(window_spec("alpha2", "alpha.html")));

  ASSERT_TRUE(pump_until([&] { return reports.has("ready") && reports.has("beta-ready"); }))
      << "pages reported: " << fmt::format("{}", fmt::join(reports.order, ", "));

  const auto& s = reports.steps;
  EXPECT_EQ(s.at("inline"), nlohmann::json({{"allowed", true}, {"refused", false}}));
  EXPECT_EQ(s.at("eval"), "refused");
  EXPECT_EQ(s.at("sync"), nlohmann::json::parse(R"({"ok":{"echo":{"text":"hello"},"main_thread":true}})"));
  EXPECT_EQ(s.at("bytes"), nlohmann::json::parse(R"({"ok":{"echo":{"bytes":[1,2]},"main_thread":true}})"));
  EXPECT_EQ(s.at("task"), nlohmann::json::parse(R"({"ok":{"echo":{"n":2},"main_thread":false}})"));
  EXPECT_EQ(s.at("text"), nlohmann::json::parse(R"({"err":"the automations are locked"})"));
  ASSERT_TRUE(s.at("user").contains("err"));
  EXPECT_EQ(s.at("user")["err"]["code"], "calendar.access_denied");
  EXPECT_EQ(s.at("other-label"),
            nlohmann::json::parse(R"({"err":"Command cmd_cloud_status is not allowed in this window"})"));
  EXPECT_EQ(s.at("not-found"), nlohmann::json::parse(R"({"err":"Command cmd_no_such_command not found"})"));
  EXPECT_EQ(s.at("wrong-key")["ok"], false);
  // A message nested 100,000 deep is refused by the reader, and the shell goes on.
  EXPECT_EQ(s.at("deep")["ok"], false);
  EXPECT_NE(s.at("deep")["value"].get<std::string>().find("recursion limit exceeded"), std::string::npos)
      << s.at("deep");
  EXPECT_FALSE(reports.has("forged"));
  EXPECT_EQ(s.at("fetch"), "refused");
  EXPECT_FALSE(listener.reached());
  EXPECT_EQ(s.at("ops")["list"]["ok"], nlohmann::json({"alpha", "beta"}));
  EXPECT_EQ(s.at("ops")["size"]["err"], "Operation window.set_size is not allowed in this window");
  EXPECT_TRUE(s.at("ops")["file"].contains("err"));
  EXPECT_EQ(s.at("ops")["link"], nlohmann::json({{"ok", nullptr}}));
  EXPECT_EQ(s.at("emit-refused")["err"], "Event secret:event is not allowed in this window");
  // The operation form of emit keeps the emit's grant; listening stays the page's own.
  EXPECT_EQ(s.at("event-ops")["emit"]["err"], "Event secret:event is not allowed in this window");
  EXPECT_EQ(s.at("event-ops")["listen"]["err"], "event.listen is the page's own: use pellumShell.listen");
  ASSERT_TRUE(pump_until([&] { return opener->seen().size() >= 2; }, 90s))
      << fmt::format("{}", fmt::join(opener->seen(), ", "));
  EXPECT_EQ(opener->seen(), (std::vector<std::string>{"https://example.com/asked", "https://example.com/from-link"}));

  // Events: from a page to every page; to every page and to one, from this thread and
  // from two others, each thread's in its order.
  ASSERT_TRUE(shell.emit("test:zoom", "null", "alpha"));
  ASSERT_TRUE(pump_until([&] { return reports.has("emit-granted"); }));
  EXPECT_EQ(s.at("emit-granted"), nlohmann::json({{"ok", nullptr}}));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(shell.emit("test:event", fmt::format("{{\"t\":\"main\",\"i\":{}}}", i)));
  ASSERT_TRUE(shell.emit("test:event", R"({"t":"beta-only"})", "beta"));
  EXPECT_FALSE(shell.emit("test:event", "1", "nobody")) << "no window of that label";
  EXPECT_FALSE(shell.emit("test event", "1"));
  EXPECT_FALSE(shell.emit("test:event", "{not json"));
  std::vector<std::thread> emitters;
  for (const char* tag : {"w1", "w2"})
    emitters.emplace_back([&shell, tag] {
      for (int i = 0; i < 20; ++i) (void)shell.emit("test:event", fmt::format("{{\"t\":\"{}\",\"i\":{}}}", tag, i));
    });
  for (auto& t : emitters) t.join();
  ASSERT_TRUE(shell.emit("test:event", "null"));
  ASSERT_TRUE(shell.emit("test:done", "null"));
  ASSERT_TRUE(pump_until([&] { return reports.has("events") && reports.has("beta-events"); }));

  const auto check_events = [](const nlohmann::json& got, bool beta) {
    std::map<std::string, int> next;
    int zooms = 0, nulls = 0, beta_only = 0;
    for (const auto& e : got) {
      if (e.is_null()) {
        ++nulls;
      } else if (e.contains("zoom")) {
        ++zooms;
      } else if (e["t"] == "beta-only") {
        ++beta_only;
      } else {
        const std::string tag = e["t"];
        EXPECT_EQ(e["i"], next[tag]) << "thread " << tag << " out of order in " << got;
        next[tag] = e["i"].get<int>() + 1;
      }
    }
    EXPECT_EQ(next["main"], 5);
    EXPECT_EQ(next["w1"], 20);
    EXPECT_EQ(next["w2"], 20);
    EXPECT_EQ(nulls, 1) << "a null payload arrives as null";
    EXPECT_EQ(zooms, 1) << "a page's event reaches every page";
    EXPECT_EQ(beta_only, beta ? 1 : 0);
  };
  check_events(s.at("events"), false);
  check_events(s.at("beta-events"), true);

  // Navigation stays on the window's pages.
  ASSERT_TRUE(shell.emit("test:navigate", "null", "alpha"));
  ASSERT_TRUE(pump_until([&] { return reports.has("navigate"); }));
  EXPECT_EQ(s.at("navigate"), "pellum-ui://app/alpha.html");
  EXPECT_FALSE(listener.reached());

  // The native-call runner from this (main) thread and from a worker.
  const auto main_poster_fn = main_poster();
  auto direct = storage::native_guard::run_on_main_thread(main_poster_fn, "clipboard_snapshot", "read",
                                                          storage::native_guard::MainThreadAlways{},
                                                          [] { return storage::native_guard::on_main_thread(); });
  ASSERT_TRUE(direct);
  EXPECT_TRUE(*direct);
  std::atomic<int> from_worker = -1;
  std::thread worker([&] {
    auto r = storage::native_guard::run_on_main_thread(main_poster_fn, "clipboard_snapshot", "read",
                                                       storage::native_guard::MainThreadAlways{},
                                                       [] { return storage::native_guard::on_main_thread(); });
    from_worker = r ? static_cast<int>(*r) : 2;
  });
  ASSERT_TRUE(pump_until([&] { return from_worker != -1; }, 90s));
  worker.join();
  EXPECT_EQ(from_worker, 1);
  // A shell call from a worker is moved onto the main thread too.
  std::atomic<int> closed = -1;
  std::thread closer([&] { closed = shell.close_window("beta").has_value(); });
  ASSERT_TRUE(pump_until([&] { return closed != -1; }, 90s));
  closer.join();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(shell.has_window("beta"));
}

TEST(ShellSmoke, AnEndedWebProcessIsReloadedOnceAndThePageToldOnce) {
  REQUIRE_DISPLAY();
  std::vector<nlohmann::json> loads;
  dd::Rows rows;
  auto webviews = std::make_shared<WebviewTables>();
  bind_webview_commands(rows, webviews);
  rows.bind("cmd_scale_window", [&loads](const dd::Invoke& in) {
    loads.push_back(std::get<nlohmann::json>(in.payload));
    return dd::success("null");
  });
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  // Not "main": its focus probe would reload a page still loading on a busy machine.
  auto grants = dd::Grants::parse(R"({
    "viewer": {"pages": ["index.html"], "events": [],
               "commands": ["cmd_take_webview_recovery", "cmd_webview_alive", "cmd_scale_window"]},
    "copilot-hud": {"pages": ["copilot-hud.html"], "commands": [], "events": []}})");
  ASSERT_TRUE(grants) << grants.error().text();
  dd::Dispatcher dispatcher(rows, *grants, managed, runtime);
  const std::string page_js = R"js(
(async () => {
  const first = await window.pellumShell.invoke('cmd_take_webview_recovery');
  const second = await window.pellumShell.invoke('cmd_take_webview_recovery');
  await window.pellumShell.invoke('cmd_scale_window', { first, second });
})();
)js";
  ShellOptions options;
  options.pages = [&](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{"<!doctype html><script src=\"main.js\"></script>", "text/html"};
    if (path == "main.js") return ServedPage{page_js, "text/javascript"};
    if (path == "copilot-hud.html") return ServedPage{"<!doctype html><p>Coach</p>", "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  options.grants = &*grants;
  WindowShell shell(options, webviews);
  ASSERT_TRUE(shell.create_window(window_spec("viewer", "index.html", "Pellum")));
  ASSERT_TRUE(pump_until([&] { return loads.size() == 1; }));
  EXPECT_EQ(loads[0], nlohmann::json({{"first", false}, {"second", false}}));

  ASSERT_TRUE(shell.terminate_web_process("viewer"));
  ASSERT_TRUE(pump_until([&] { return loads.size() == 2; }));
  EXPECT_EQ(loads[1], nlohmann::json({{"first", true}, {"second", false}})) << "told once, after the reload";
  EXPECT_EQ(shell.reloads("viewer"), 1);

  // Two more recoveries inside the minute reload; the fourth is refused.
  shell.recover_webview("viewer", "ended unexpectedly");
  shell.recover_webview("viewer", "ended unexpectedly");
  EXPECT_EQ(shell.reloads("viewer"), 3);
  shell.recover_webview("viewer", "ended unexpectedly");
  EXPECT_EQ(shell.reloads("viewer"), 3);

  // The Coach HUD floats above, takes no focus, and sits above the bottom of the
  // main window's monitor (Xvfb: one 1920 x 1080 monitor at scale 1).
  const auto monitor = shell.monitor_of("viewer");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->width, 1920);
  const WindowSpec hud = desktop_state::copilot_hud_window(monitor);
  EXPECT_EQ(hud.x, 674);
  EXPECT_EQ(hud.y, 689);
  ASSERT_TRUE(shell.create_window(hud));
  EXPECT_FALSE(shell.can_hide_from_screen_share());
}

TEST(ShellSmoke, AMainPageThatDoesNotAnswerTheProbeIsReloaded) {
  REQUIRE_DISPLAY();
  // cmd_webview_alive is left unbound: the page's answer is refused and never recorded.
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{"<!doctype html><p>main</p>", "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  auto webviews = std::make_shared<WebviewTables>();
  WindowShell shell(options, webviews);
  ASSERT_TRUE(shell.create_window(window_spec("main", "index.html")));
  ASSERT_TRUE(pump_until([&] { return shell.page_loaded("main"); }, 90s));
  const int before = shell.reloads("main");  // a focus probe may already have run
  shell.probe_main(std::chrono::milliseconds(200), std::chrono::milliseconds(200));
  ASSERT_TRUE(pump_until([&] { return shell.reloads("main") > before; }, 90s));
  EXPECT_TRUE(webviews->take_recovered("main"));
}

// A page busy past the probe's delay (its answer comes late, as on a loaded machine) is
// no hung page: it answers within the probe's patience and keeps what it shows.
TEST(ShellSmoke, AMainPageThatAnswersLateIsNotReloaded) {
  REQUIRE_DISPLAY();
  auto webviews = std::make_shared<WebviewTables>();
  dd::Rows rows;
  // The page's answer is recorded 400 ms after it is asked: after the probe's delay.
  rows.bind("cmd_webview_alive", dd::command(dd::window(), [webviews](std::string label) {
              std::thread([webviews, label] {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                webviews->record_answer(label);
              }).detach();
            }));
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{"<!doctype html><p>main</p>", "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  WindowShell shell(options, webviews);
  auto spec = window_spec("main", "index.html");
  spec.accept_focus = false;  // no focus, so no probe but the test's
  spec.focused = false;
  ASSERT_TRUE(shell.create_window(spec));
  ASSERT_TRUE(pump_until([&] { return shell.page_loaded("main"); }, 90s));
  const auto asked = webviews->now();
  shell.probe_main(std::chrono::milliseconds(200), std::chrono::seconds(5));
  ASSERT_TRUE(pump_until([&] { return webviews->answered_since("main", asked); }, 90s)) << "the page never answered";
  // Past the whole probe: nothing reloaded the page.
  pump_until([] { return false; }, std::chrono::seconds(6));
  EXPECT_EQ(shell.reloads("main"), 0);
  EXPECT_FALSE(webviews->take_recovered("main"));
}

// A delayed job runs on the main thread while the shell lives; once the shell is gone
// it is dropped, since a job may hold the shell.
TEST(ShellSmoke, ADelayedJobRunsOnlyWhileTheShellLives) {
  REQUIRE_DISPLAY();
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);
  ShellOptions options;
  options.dispatcher = &dispatcher;
  const auto main_thread = std::this_thread::get_id();
  auto ran = std::make_shared<std::vector<std::string>>();
  {
    WindowShell shell(options, std::make_shared<WebviewTables>());
    ASSERT_TRUE(shell.post_to_main_after(std::chrono::milliseconds(50), [ran, main_thread] {
      ran->push_back(std::this_thread::get_id() == main_thread ? "on main" : "elsewhere");
    }));
    ASSERT_TRUE(pump_until([&] { return !ran->empty(); }, 90s));
    ASSERT_TRUE(shell.post_to_main_after(std::chrono::milliseconds(50), [ran] { ran->push_back("after the shell"); }));
  }
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(*ran, std::vector<std::string>{"on main"});
}

// A page still loading is not probed (at start the first focus comes before the page
// can answer): only the probe made once it has loaded counts, and it alone reloads a
// page that does not answer.
TEST(ShellSmoke, APageStillLoadingIsNotProbed) {
  REQUIRE_DISPLAY();
  dd::Rows rows;  // cmd_webview_alive unbound: a probed page never answers
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{"<!doctype html><p>main</p>", "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  auto webviews = std::make_shared<WebviewTables>();
  WindowShell shell(options, webviews);
  auto spec = window_spec("main", "index.html");
  spec.accept_focus = false;  // no focus, so no probe but the test's
  spec.focused = false;
  ASSERT_TRUE(shell.create_window(spec));
  ASSERT_FALSE(shell.page_loaded("main"));
  shell.probe_main(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
  ASSERT_TRUE(pump_until([&] { return shell.page_loaded("main"); }, 90s));
  EXPECT_EQ(shell.reloads("main"), 0);
  EXPECT_FALSE(webviews->take_recovered("main"));

  shell.probe_main(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
  ASSERT_TRUE(pump_until([&] { return shell.reloads("main") > 0 && shell.page_loaded("main"); }, 90s));
  EXPECT_EQ(shell.reloads("main"), 1);
  EXPECT_TRUE(webviews->take_recovered("main"));
}

using test::titled;

// Whether the X server holds `_NET_WM_STATE_ABOVE` in the window's `_NET_WM_STATE`.
bool kept_above(GdkWindow* window) { return test::has_wm_state(window, "_NET_WM_STATE_ABOVE"); }

// The Coach HUD opened by its command: in place at the bottom of the main window's
// monitor, above other windows, without taking the focus; opened again, it replaces
// the first.
TEST(ShellSmoke, TheCoachHudOpensUnfocusedAboveOthersAtItsPlace) {
  REQUIRE_DISPLAY();
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  auto grants = dd::Grants::parse(R"({
    "viewer": {"pages": ["index.html"], "commands": [], "events": []},
    "copilot-hud": {"pages": ["copilot-hud.html"], "commands": [], "events": []}})");
  ASSERT_TRUE(grants) << grants.error().text();
  dd::Dispatcher dispatcher(rows, *grants, managed, runtime);
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{"<!doctype html><p>viewer</p>", "text/html"};
    if (path == "copilot-hud.html") return ServedPage{"<!doctype html><p>Coach</p>", "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  options.grants = &*grants;
  WindowShell shell(options, std::make_shared<WebviewTables>());
  ASSERT_TRUE(shell.create_window(window_spec("viewer", "index.html", "Viewer")));
  GtkWindow* viewer = titled("Viewer");
  ASSERT_NE(viewer, nullptr);
  const bool viewer_active = gtk_window_is_active(viewer);

  ASSERT_TRUE(desktop_windows::commands::open_copilot_hud(shell));
  GtkWindow* first = titled("Coach");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(desktop_windows::commands::open_copilot_hud(shell));
  GtkWindow* hud = titled("Coach");
  ASSERT_NE(hud, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(hud)); }, 90s));
  // Xvfb has no "main" window here: the HUD takes its fixed place.
  gint x = 0, y = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(hud)), &x, &y);
        return x == 434 && y == 509;
      },
      90s))
      << x << "," << y;
  EXPECT_TRUE(kept_above(gtk_widget_get_window(GTK_WIDGET(hud))));
  EXPECT_FALSE(kept_above(gtk_widget_get_window(GTK_WIDGET(viewer)))) << "an ordinary window is not";
  EXPECT_FALSE(gtk_window_get_accept_focus(hud));
  EXPECT_FALSE(gtk_window_is_active(hud));
  EXPECT_EQ(gtk_window_is_active(viewer), viewer_active) << "the focus stays where it was";
  GList* all = gtk_window_list_toplevels();
  int huds = 0;
  for (GList* at = all; at != nullptr; at = at->next)
    if (const char* t = gtk_window_get_title(GTK_WINDOW(at->data)); t != nullptr && std::string_view(t) == "Coach")
      ++huds;
  g_list_free(all);
  EXPECT_EQ(huds, 1) << "the second opening replaced the first";
  EXPECT_TRUE(shell.has_window("copilot-hud"));
}

// A floating window grown past the screen's right edge by the text size is moved back
// to end at it; its page sees the new size.
TEST(ShellSmoke, AScaledWindowGrowsAndStaysOnTheScreen) {
  REQUIRE_DISPLAY();
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  auto grants = dd::Grants::parse(R"({"note": {"pages": ["note.html"], "commands": [], "events": []}})");
  ASSERT_TRUE(grants) << grants.error().text();
  dd::Dispatcher dispatcher(rows, *grants, managed, runtime);
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "note.html") return ServedPage{"<!doctype html><p>note</p>", "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  options.grants = &*grants;
  WindowShell shell(options, std::make_shared<WebviewTables>());
  WindowSpec spec = window_spec("note", "note.html", "Add Note");
  spec.width = 420;
  spec.height = 260;
  spec.decorations = spec.resizable = false;
  spec.x = 1700;
  spec.y = 100;
  ASSERT_TRUE(shell.create_window(spec));
  GtkWindow* note = titled("Add Note");
  ASSERT_NE(note, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(note)); }, 90s));

  const auto area = shell.work_area_of("note");
  ASSERT_TRUE(area);
  EXPECT_EQ(area->width, 1920);
  ASSERT_TRUE(desktop_windows::commands::scale_window(shell, "note", 20));
  gint x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(note)), &x, &y);
        width = gtk_widget_get_allocated_width(GTK_WIDGET(note));
        height = gtk_widget_get_allocated_height(GTK_WIDGET(note));
        return x == 1920 - 525 && y == 100 && width == 525 && height == 325;
      },
      90s))
      << x << "," << y << " " << width << "x" << height;
  EXPECT_EQ(shell.outer_position("note"), (desktop_state::PhysicalPosition{1395, 100}));
  // Inside already: a second scaling leaves the place alone.
  ASSERT_TRUE(desktop_windows::commands::scale_window(shell, "note", 16));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(note)) == 420; }, 90s));
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(note)), &x, &y);
  EXPECT_EQ(x, 1395);
  EXPECT_EQ(shell.set_inner_size("note", 0, 10).error().text(), "0 x 10 is not a window size");
  EXPECT_FALSE(shell.set_inner_size("nowhere", 10, 10));
}

// What the libreta reads and sets: every monitor with its work area, the pointer, a
// window's frame, and keeping it above others.
TEST(ShellSmoke, TheLibretasDisplaysPointerFrameAndKeepAbove) {
  REQUIRE_DISPLAY();
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  auto grants = dd::Grants::parse(R"({"libreta": {"pages": ["libreta.html"], "commands": [], "events": []}})");
  ASSERT_TRUE(grants) << grants.error().text();
  dd::Dispatcher dispatcher(rows, *grants, managed, runtime);
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "libreta.html") return ServedPage{"<!doctype html><p>libreta</p>", "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  options.grants = &*grants;
  WindowShell shell(options, std::make_shared<WebviewTables>());

  const auto displays = shell.displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_TRUE(displays[0].primary);
  EXPECT_EQ(displays[0].frame.width, 1920);
  EXPECT_LE(displays[0].work.height, displays[0].frame.height);
  EXPECT_TRUE(shell.pointer_position());

  WindowSpec spec = window_spec("libreta", "libreta.html", "Pellum · Note");
  spec.width = 360;
  spec.height = 440;
  ASSERT_TRUE(shell.create_window(spec));
  GtkWindow* libreta = titled("Pellum · Note");
  ASSERT_NE(libreta, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(libreta)); }, 90s));
  const auto frame = shell.outer_size("libreta");
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_GE(frame->width, 360);
  EXPECT_GE(frame->height, 440);
  EXPECT_TRUE(shell.set_keep_above("libreta", true));
  EXPECT_FALSE(shell.set_keep_above("nowhere", true));
  EXPECT_FALSE(shell.outer_size("nowhere"));
}

// The hook hears a close it may refuse, a theme change with the theme the shell then
// tells, and the window's end.
TEST(ShellSmoke, WindowEventsReachTheHookWhichMayKeepAWindow) {
  REQUIRE_DISPLAY();
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  auto grants = dd::Grants::parse(R"({"viewer": {"pages": ["index.html"], "commands": [], "events": []}})");
  ASSERT_TRUE(grants) << grants.error().text();
  dd::Dispatcher dispatcher(rows, *grants, managed, runtime);
  std::vector<WindowEvent> heard;
  bool keep = true;
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{"<!doctype html><p>viewer</p>", "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  options.grants = &*grants;
  options.on_window_event = [&](std::string_view label, WindowEvent event) {
    if (label == "viewer") heard.push_back(event);
    return event == WindowEvent::close_requested && keep;
  };
  WindowShell shell(options, std::make_shared<WebviewTables>());
  ASSERT_TRUE(shell.create_window(window_spec("viewer", "index.html", "Viewer")));
  GtkWindow* viewer = titled("Viewer");
  ASSERT_NE(viewer, nullptr);
  const auto count = [&](WindowEvent e) { return std::count(heard.begin(), heard.end(), e); };

  gtk_window_close(viewer);
  ASSERT_TRUE(pump_until([&] { return count(WindowEvent::close_requested) == 1; }, 90s));
  EXPECT_TRUE(shell.has_window("viewer")) << "the hook kept it";

  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_GE(count(WindowEvent::theme_changed), 1);
  EXPECT_EQ(shell.theme(), "dark");
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita", nullptr);
  EXPECT_EQ(shell.theme(), "light");

  keep = false;
  gtk_window_close(viewer);
  ASSERT_TRUE(pump_until([&] { return !shell.has_window("viewer"); }, 90s));
  EXPECT_EQ(count(WindowEvent::destroyed), 1);
}

// The first toplevel of `type` that is showing.
GtkWidget* showing(GType type) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* at = all; at != nullptr; at = at->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(at->data, type) && gtk_widget_get_visible(GTK_WIDGET(at->data)))
      found = GTK_WIDGET(at->data);
  g_list_free(all);
  return found;
}

TEST(ShellSmoke, DialogsAnswerThePageFromTheirResponse) {
  REQUIRE_DISPLAY();
  Reports reports;
  dd::Rows rows;
  rows.bind("cmd_clock_hour_cycle", report_into(reports));
  auto grants = dd::Grants::parse(R"({"alpha": {"pages": ["index.html"], "events": [],
      "commands": ["cmd_clock_hour_cycle"]}})");
  ASSERT_TRUE(grants) << grants.error().text();
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, *grants, managed, runtime);
  const std::string page_js = fmt::format(R"js(
const shell = window.pellumShell;
const report = (step, value) => shell.invoke('cmd_clock_hour_cycle', {{ step, value }});
shell.listen('test:ask', async () => report('ask', await shell.dialog.ask({{ message: 'Stop?', buttons: 'yesNo' }})));
shell.listen('test:open', async () => report('open', await shell.dialog.open({{ multiple: true }})));
report('ready', true);
)js");
  ShellOptions options;
  options.pages = [&](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{"<!doctype html><script src=\"page.js\"></script>", "text/html"};
    if (path == "page.js") return ServedPage{page_js, "text/javascript"};
    return std::nullopt;
  };
  options.grants = &*grants;
  options.dispatcher = &dispatcher;
  WindowShell shell(options, std::make_shared<WebviewTables>());
  ASSERT_TRUE(shell.create_window(window_spec("alpha", "index.html", "Alpha")));
  ASSERT_TRUE(pump_until([&] { return reports.has("ready"); }));

  ASSERT_TRUE(shell.emit("test:ask", "null"));
  ASSERT_TRUE(pump_until([&] { return showing(GTK_TYPE_MESSAGE_DIALOG) != nullptr; }, 90s));
  gtk_dialog_response(GTK_DIALOG(showing(GTK_TYPE_MESSAGE_DIALOG)), GTK_RESPONSE_YES);
  ASSERT_TRUE(pump_until([&] { return reports.has("ask"); }, 90s));
  EXPECT_EQ(reports.steps.at("ask"), true);

  ASSERT_TRUE(shell.emit("test:open", "null"));
  ASSERT_TRUE(pump_until([&] { return showing(GTK_TYPE_FILE_CHOOSER_DIALOG) != nullptr; }, 90s));
  gtk_dialog_response(GTK_DIALOG(showing(GTK_TYPE_FILE_CHOOSER_DIALOG)), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return reports.has("open"); }, 90s));
  EXPECT_EQ(reports.steps.at("open"), nullptr) << "a cancelled choice is null";

  // A file chosen and accepted comes back as its path.
  orvane::test_support::TempDir dir;
  const std::string chosen = (dir.path() / "notes.md").string();
  std::ofstream(chosen) << "# notes\n";
  reports.steps.erase("open");
  ASSERT_TRUE(shell.emit("test:open", "null"));
  ASSERT_TRUE(pump_until([&] { return showing(GTK_TYPE_FILE_CHOOSER_DIALOG) != nullptr; }, 90s));
  GtkWidget* chooser = showing(GTK_TYPE_FILE_CHOOSER_DIALOG);
  // The chooser loads the folder before it can select in it: ask until it has.
  const auto selected = [&] {
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen.c_str());
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool same = name != nullptr && chosen == name;
    g_free(name);
    return same;
  };
  ASSERT_TRUE(pump_until(selected, 90s));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return reports.has("open"); }, 90s));
  EXPECT_EQ(reports.steps.at("open"), nlohmann::json::array({chosen}));
}

// Last: the loop's end closes the process's main-loop queue.
TEST(ShellSmoke, RunEndsWithTheRequestedCodeAfterACancelledSignal) {
  REQUIRE_DISPLAY();
  orvane::test_support::TempDir dir;
  int asked = 0;
  ShellOptions options;
  options.data_dir = dir.path();
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{"<!doctype html><p>main</p>", "text/html"};
    return std::nullopt;
  };
  desktop_state::Shell* running = nullptr;
  // A question and a file chooser still open at the quit are answered as cancelled by
  // the quit itself, not left to the tasks' bounded wait at the end.
  std::vector<std::string> answers;
  options.on_ready = [&](desktop_state::Shell& shell) {
    running = &shell;
    EXPECT_TRUE(shell.create_window(window_spec("main", "index.html", "Pellum")));
    EXPECT_TRUE(shell.ask_ok_cancel("Delete meeting?", "It goes for good.",
                                    [&](bool ok) { answers.push_back(ok ? "question: ok" : "question: cancelled"); }));
    EXPECT_TRUE(shell.choose_files("Import", {}, [&](std::vector<desktop_state::PickedFile> picked) {
      answers.push_back(picked.empty() ? "chooser: cancelled" : "chooser: picked");
    }));
    ::kill(::getpid(), SIGTERM);
  };
  // The quit is cancelled and handed on; the graceful path ends the loop itself.
  options.on_exit_requested = [&] {
    ++asked;
    post_to_main([&] { running->request_exit(3); });
    return false;
  };
  // The loop's stop comes while the shell and its windows still exist, before its end.
  std::vector<std::string> order;
  options.on_loop_stopped = [&] {
    order.push_back(running->has_window("main") ? "stopped with the window" : "stopped without it");
  };
  std::optional<int> ended;
  options.on_loop_end = [&](int code) {
    order.push_back("ended");
    ended = code;
  };
  EXPECT_EQ(run(std::move(options)), 3);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"stopped with the window", "ended"}));
  std::ranges::sort(answers);
  EXPECT_EQ(answers, (std::vector<std::string>{"chooser: cancelled", "question: cancelled"}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pellum-app.sock"));
}

}  // namespace
}  // namespace orvane::desktop_shell

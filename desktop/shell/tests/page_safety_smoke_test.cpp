// What a page's own scripts cannot reach or forge, what they send that reaches the log,
// and how the views render and end where there is no GPU: real WebKitGTK under Xvfb.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "rendering.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {
namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test::pump_until;

desktop_state::WindowSpec viewer_spec() {
  desktop_state::WindowSpec spec;
  spec.label = "viewer";
  spec.page = "index.html";
  spec.title = "Viewer";
  spec.width = 400;
  spec.height = 300;
  return spec;
}

// A page that does what a hostile script in it could: it replaces what the bridge calls
// when it sends (JSON.stringify, postMessage, a setter and toJSON on every object),
// lists every name on window, forges a delivery with a made-up key, then reports what
// it saw and which deliveries reached its listener.
constexpr std::string_view snooping_page = R"js(
const shell = window.pellumShell;
const seen = [];
const realStringify = JSON.stringify;
JSON.stringify = function (v) { const t = realStringify.apply(JSON, arguments); seen.push(t); return t; };
const port = window.webkit.messageHandlers.pellum;
const realPost = port.postMessage;
try { port.postMessage = function (t) { seen.push(String(t)); return realPost.call(port, t); }; } catch (e) {}
Object.defineProperty(Object.prototype, 'key', { set(v) { seen.push(String(v)); }, configurable: true });
Object.defineProperty(Object.prototype, 'toJSON', {
  value: function () { seen.push(Object.values(this).map(String).join(' ')); return this; }, configurable: true,
  writable: true });
const names = Object.getOwnPropertyNames(window).concat(Object.getOwnPropertySymbols(window).map(String));
const got = [];
shell.listen('test:event', (e) => got.push(e.payload));
const deliver = window.__pellumDeliver;
if (typeof deliver === 'function') deliver('0'.repeat(32), 'test:event', 'forged');
shell.listen('test:done', () => {
  delete Object.prototype.toJSON;
  shell.invoke('cmd_scale_window', { names: names.filter((n) => /deliver|pellum/i.test(n)), seen, got });
});
shell.invoke('cmd_scale_window', { ready: true });
)js";

struct Page {
  std::vector<nlohmann::json> reports;
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime{main_poster(), {.workers = 1}};
  std::optional<dd::Grants> grants;
  std::optional<dd::Dispatcher> dispatcher;
  ShellOptions options;

  explicit Page(std::string script) {
    rows.bind("cmd_scale_window", [this](const dd::Invoke& in) {
      reports.push_back(std::get<nlohmann::json>(in.payload));
      return dd::success("null");
    });
    auto parsed = dd::Grants::parse(R"({
      "viewer": {"pages": ["index.html"], "events": ["test:event"], "commands": ["cmd_scale_window"]}})");
    EXPECT_TRUE(parsed) << parsed.error().text();
    grants.emplace(std::move(*parsed));
    dispatcher.emplace(rows, *grants, managed, runtime);
    options.pages = [script = std::move(script)](std::string_view path) -> std::optional<ServedPage> {
      if (path == "index.html") return ServedPage{"<!doctype html><script src=\"main.js\"></script>", "text/html"};
      if (path == "main.js") return ServedPage{script, "text/javascript"};
      return std::nullopt;
    };
    options.dispatcher = &*dispatcher;
    options.grants = &*grants;
  }
};

// The page key is 32 hexadecimal digits; none of what the page could read holds one.
bool holds_a_key(const std::string& text) {
  int run = 0;
  for (const char c : text) {
    run = std::isxdigit(static_cast<unsigned char>(c)) != 0 ? run + 1 : 0;
    if (run >= 32) return true;
  }
  return false;
}

TEST(PageSafety, APageScriptNeitherReadsThePageKeyNorForgesADelivery) {
  REQUIRE_DISPLAY();
  Page page{std::string(snooping_page)};
  WindowShell shell(page.options, std::make_shared<WebviewTables>());
  ASSERT_TRUE(shell.create_window(viewer_spec()));
  ASSERT_TRUE(pump_until([&] { return !page.reports.empty(); }));
  ASSERT_TRUE(shell.emit("test:event", "\"real\"", "viewer"));
  ASSERT_TRUE(shell.emit("test:done", "null", "viewer"));
  ASSERT_TRUE(pump_until([&] { return page.reports.size() == 2; }));

  const nlohmann::json& report = page.reports[1];
  EXPECT_EQ(report["got"], nlohmann::json({"real"})) << "the forged delivery is dropped, the shell's arrives";
  EXPECT_FALSE(report["seen"].empty()) << "the page's replacements ran: " << report;
  EXPECT_FALSE(holds_a_key(report.dump())) << report;
}

TEST(PageSafety, AnEventNameThePageMakesUpReachesTheLogQuoted) {
  REQUIRE_DISPLAY();
  Page page{R"js(
window.pellumShell.emit('ok\n[pellum] web view \'main\' forged\u001b[2J', 1).then(
  () => window.pellumShell.invoke('cmd_scale_window', { emitted: true }),
  (e) => window.pellumShell.invoke('cmd_scale_window', { refused: e }));
)js"};
  test_support::CapturedLog log("orvane_desktop::shell");
  WindowShell shell(page.options, std::make_shared<WebviewTables>());
  ASSERT_TRUE(shell.create_window(viewer_spec()));
  ASSERT_TRUE(pump_until([&] { return !page.reports.empty(); }));
  ASSERT_TRUE(page.reports[0].contains("refused")) << page.reports[0];

  const std::string text = log.text();
  EXPECT_NE(text.find(R"(may not emit "ok\n[pellum] web view 'main' forged\u{1b}[2J")"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n[pellum]"), std::string::npos) << "the name began a line of its own:\n" << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST(PageSafety, SoftwareRenderingIsToldFromTheDriversAndTheDisplay) {
  using Text = std::optional<std::string>;
  struct Case {
    Text libgl_always_software, gallium_driver;
    bool render_node, display_dri;
    Text why;
  };
  const Case cases[] = {
      {{}, {}, true, true, {}},
      {"1", {}, true, true, "LIBGL_ALWAYS_SOFTWARE is set"},
      {"true", {}, true, true, "LIBGL_ALWAYS_SOFTWARE is set"},
      // Mesa reads these as off.
      {"0", {}, true, true, {}},
      {"false", {}, true, true, {}},
      {"", {}, true, true, {}},
      {{}, "llvmpipe", true, true, "GALLIUM_DRIVER is llvmpipe"},
      {{}, "softpipe", true, true, "GALLIUM_DRIVER is softpipe"},
      {{}, "radeonsi", true, true, {}},
      {{}, {}, false, true, "no GPU render node can be opened"},
      {{}, {}, true, false, "the display offers no DRI (Mesa draws with llvmpipe)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(software_rendering({c.libgl_always_software, c.gallium_driver, c.render_node, c.display_dri}), c.why)
        << c.libgl_always_software.value_or("-") << " " << c.gallium_driver.value_or("-") << " " << c.render_node
        << c.display_dri;
}

// Xvfb offers no DRI: the views composite without acceleration, and a view that ends is
// counted in the program's log with how it was rendering.
TEST(PageSafety, UnderXvfbViewsCompositeInSoftwareAndAnEndIsCountedInTheLog) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(software_rendering(rendering_facts())) << "Xvfb offers a GPU?";
  Page page{"window.pellumShell.invoke('cmd_scale_window', { loaded: true });"};
  test_support::CapturedLog log("orvane_desktop::shell");
  WindowShell shell(page.options, std::make_shared<WebviewTables>());
  ASSERT_TRUE(shell.create_window(viewer_spec()));
  EXPECT_FALSE(shell.gpu_compositing("viewer"));
  ASSERT_TRUE(pump_until([&] { return page.reports.size() == 1; }));

  ASSERT_TRUE(shell.terminate_web_process("viewer"));
  ASSERT_TRUE(pump_until([&] { return page.reports.size() == 2; }));
  ASSERT_TRUE(shell.terminate_web_process("viewer"));
  ASSERT_TRUE(pump_until([&] { return page.reports.size() == 3; }));
  const std::string text = log.text();
  EXPECT_NE(text.find("the web view of window viewer ended unexpectedly (was ended by the program): 1 time since "
                      "the program started; compositing without acceleration ("),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ended unexpectedly (was ended by the program): 2 times since"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane::desktop_shell

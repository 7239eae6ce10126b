// The handler-owned window commands over the in-memory shell, and their rows as a page
// calls them.
#include "orvane/desktop_windows/window_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/platform_test_support/accessibility_fake.hpp"

namespace orvane::desktop_windows::commands {

using desktop_state::WindowSpec;

namespace {

namespace dd = desktop_dispatch;
using desktop_test_support::FakeInvoke;
using desktop_test_support::FakeShell;
using nlohmann::json;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A shown main window of `width` x `height` logical points whose frame stands at the
// physical point (x, 40), on a monitor `monitor_width` points wide at `scale`.
struct MainWindow {
  FakeShell shell;
  explicit MainWindow(int x = 100, int width = 800, int height = 700, double scale = 1.0, bool monitor = true,
                      int monitor_width = 1920) {
    WindowSpec spec;
    spec.label = "main";
    spec.width = width;
    spec.height = height;
    (void)shell.create_window(spec);
    shell.place("main", {static_cast<int>(x * scale), static_cast<int>(40 * scale)});
    if (monitor) {
      const desktop_state::MonitorArea area{0, 0, static_cast<int>(monitor_width * scale),
                                            static_cast<int>(1080 * scale), scale};
      shell.set_monitor(area);
      shell.set_work_area(area);
    }
  }
  // The size and move calls made.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& c : shell.calls())
      if (c.starts_with("size") || c.starts_with("move")) out.push_back(c);
    return out;
  }
};

TEST(RecallWindowLayout, ClampsChecksAndSkips) {
  struct Case {
    const char* name;
    double width, height;
    bool hidden = false, fullscreen = false;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"clamped to the bounds", 100, 5000, false, false, {"size 460x1000 main"}},
      {"clamped from above", 5000, 100, false, false, {"size 1400x520 main"}},
      {"hidden: nothing", 600, 700, true, false, {}},
      {"full screen: nothing", 600, 700, false, true, {}},
      {"within a point of its size: no resize", 800.9, 699.2, false, false, {}},
      {"more than a point off: resized", 801.5, 700, false, false, {"size 802x700 main"}},
  };
  for (const auto& c : cases) {
    MainWindow w;
    if (c.hidden) (void)w.shell.hide_window("main");
    w.shell.set_fullscreen("main", c.fullscreen);
    EXPECT_TRUE(apply_recall_window_layout(w.shell, c.width, c.height, false)) << c.name;
    // hide_window itself is logged as "hide main", not a change.
    EXPECT_EQ(w.changes(), c.changes) << c.name;
  }
}

TEST(RecallWindowLayout, ASizeThatIsNotFiniteIsRefusedBeforeAnyWindowIsTouched) {
  for (const auto& [width, height] : {std::pair{nan, 700.0}, {600.0, nan}, {INFINITY, 700.0}}) {
    MainWindow w;
    const auto done = apply_recall_window_layout(w.shell, width, height, true);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "invalid recall window layout size");
    EXPECT_TRUE(w.shell.calls().size() == 1) << "only the window's creation";
  }
}

TEST(RecallWindowLayout, KeepsOffTheRightEdge) {
  struct Case {
    const char* name;
    int x;
    double width;
    double scale;
    std::vector<std::string> changes;
    int monitor_width = 1920;
  };
  const Case cases[] = {
      // 1620 + 600 runs 300 points past 1920.
      {"moved left by the overflow", 1620, 600, 1.0, {"move 1320,40 main", "size 600x700 main"}},
      {"the same in logical points at scale 2", 1620, 600, 2.0, {"move 1320,40 main", "size 600x700 main"}},
      {"never past the left edge", 100, 1400, 1.0, {"move 0,40 main", "size 1400x700 main"}, 1000},
      {"an overflow of one point moves nothing", 1321, 600, 1.0, {"size 600x700 main"}},
      {"no overflow", 100, 600, 1.0, {"size 600x700 main"}},
  };
  for (const auto& c : cases) {
    MainWindow w(c.x, 800, 700, c.scale, true, c.monitor_width);
    EXPECT_TRUE(apply_recall_window_layout(w.shell, c.width, 700, true)) << c.name;
    EXPECT_EQ(w.changes(), c.changes) << c.name;
  }
}

TEST(RecallWindowLayout, WithoutAMonitorItIsNeverMovedAndAlwaysResized) {
  MainWindow w(1620, 600, 700, 1.0, /*monitor=*/false);
  EXPECT_TRUE(apply_recall_window_layout(w.shell, 600, 700, true));
  EXPECT_EQ(w.changes(), std::vector<std::string>{"size 600x700 main"});
}

TEST(RecallWindowLayout, FailedQueriesAndChanges) {
  // A visibility that cannot be asked counts as hidden: nothing happens.
  MainWindow unknown;
  unknown.shell.fail_queries("main");
  EXPECT_TRUE(apply_recall_window_layout(unknown.shell, 600, 700, true));
  EXPECT_TRUE(unknown.changes().empty());
  // A failed resize is the answer's text.
  MainWindow failing;
  failing.shell.fail_label("main");
  const auto done = apply_recall_window_layout(failing.shell, 600, 700, false);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "cannot size 600x700 main");
  // No main window: nothing, and no error.
  FakeShell empty;
  EXPECT_TRUE(apply_recall_window_layout(empty, 600, 700, true));
}

TEST(MeetingPromptFit, SizesThePromptToItsBounds) {
  const std::pair<double, const char*> cases[] = {
      {1000, "size 388x420 meeting-prompt"},
      {100, "size 388x232 meeting-prompt"},
      {300.4, "size 388x300 meeting-prompt"},
      {nan, "size 388x232 meeting-prompt"},
  };
  for (const auto& [height, call] : cases) {
    FakeShell shell;
    WindowSpec spec;
    spec.label = "meeting-prompt";
    (void)shell.create_window(spec);
    EXPECT_TRUE(meeting_prompt_fit(shell, height)) << height;
    EXPECT_TRUE(shell.called(call)) << height;
  }
  FakeShell none;
  EXPECT_TRUE(meeting_prompt_fit(none, 300));
  EXPECT_EQ(none.calls(), std::vector<std::string>{});
}

TEST(PasteAccess, TrustComesFirst) {
  struct Case {
    bool trusted, posting;
    const char* status;
  };
  for (const auto& c : {Case{true, true, "granted"}, Case{true, false, "restart_needed"},
                        Case{false, true, "missing"}, Case{false, false, "missing"}}) {
    platform::accessibility::FakeAccessibility ax;
    ax.is_trusted = c.trusted;
    ax.posting = c.posting;
    const auto status = dictation_paste_access(ax);
    EXPECT_EQ(status.status, c.status) << c.trusted << c.posting;
    EXPECT_EQ(orvane::json::write(status).dump(), fmt::format(R"({{"status":"{}","settingsUrl":""}})", c.status));
  }
}

// The rows, granted to the main window for the test.
struct Rows {
  FakeShell shell;
  platform::accessibility::FakeAccessibility ax;
  dd::Rows rows;
  dd::Managed managed;
  dd::Grants grants;

  Rows() {
    bind_window_commands(rows, {[this]() -> desktop_state::Shell* { return &shell; },
                                [this]() -> platform::accessibility::Accessibility& { return ax; }});
    grants = *dd::Grants::parse(R"({"main": {"pages": ["index.html"], "events": [], "commands": [
        "cmd_apply_recall_window_layout", "cmd_meeting_prompt_fit", "cmd_dictation_paste_access",
        "cmd_mic_mute_state"]}})");
    WindowSpec spec;
    spec.label = "main";
    (void)shell.create_window(spec);
  }
};

TEST(WindowCommandRows, ReadTheirArgumentsAndAnswer) {
  Rows r;
  FakeInvoke invoke(r.rows, r.grants, r.managed);
  const auto error = [](const char* key, const char* command, const std::string& reason) {
    return dd::failure_text(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
  };
  struct Case {
    const char* command;
    json payload;
    dd::Answer answer;
  };
  const Case cases[] = {
      {"cmd_apply_recall_window_layout", {{"width", 600}, {"height", 700}},
       error("avoidRightEdge", "cmd_apply_recall_window_layout",
             "command cmd_apply_recall_window_layout missing required key avoidRightEdge")},
      {"cmd_apply_recall_window_layout", {{"width", "600"}, {"height", 700}, {"avoidRightEdge", false}},
       error("width", "cmd_apply_recall_window_layout", "invalid type: string \"600\", expected f64")},
      {"cmd_meeting_prompt_fit", json::object(),
       error("height", "cmd_meeting_prompt_fit", "command cmd_meeting_prompt_fit missing required key height")},
      {"cmd_meeting_prompt_fit", {{"height", 300}}, dd::success("null")},
      {"cmd_dictation_paste_access", json::object(), dd::success(R"({"status":"granted","settingsUrl":""})")},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke.answer(c.command, c.payload), c.answer) << c.command << c.payload;
  // None of the refused calls reached the window.
  EXPECT_EQ(r.shell.calls(), std::vector<std::string>{"create main"});

  const json clamped{{"width", 100}, {"height", 5000}, {"avoidRightEdge", true}};
  EXPECT_EQ(invoke.answer("cmd_apply_recall_window_layout", clamped), dd::success("null"));
  EXPECT_TRUE(r.shell.called("size 460x1000 main"));
}

TEST(WindowCommandRows, TheMuteFlagIsReadAsThisProcessHoldsIt) {
  Rows r;
  FakeInvoke invoke(r.rows, r.grants, r.managed);
  const bool before = capture::streaming::mic_muted().load();
  for (const bool muted : {true, false}) {
    capture::streaming::mic_muted().store(muted);
    EXPECT_EQ(invoke.answer("cmd_mic_mute_state", json::object()), dd::success(muted ? "true" : "false"));
  }
  capture::streaming::mic_muted().store(before);
}

}  // namespace
}  // namespace orvane::desktop_windows::commands

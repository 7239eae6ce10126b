#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/desktop_context.hpp"
#include "orvane/platform_test_support/window_probe_fake.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::graph::desktop_context {
namespace desktop_context_test {

namespace fs = std::filesystem;
using context_store::CaptureMode;
using context_store::ContentType;
using platform::desktop_context::FakeWindowProbe;
using platform::desktop_context::FrontmostWindow;

const base::timefmt::DateTime observed{2025, 3, 4, 9, 15, 27, 0, 0};

FrontmostWindow window(std::string app, std::optional<std::string> title, std::int32_t pid = 100,
                       std::optional<std::string> bundle = std::nullopt) {
  FrontmostWindow w;
  w.app_name = std::move(app);
  w.bundle_id = std::move(bundle);
  w.window_title = std::move(title);
  w.pid = pid;
  w.accessibility_trusted = true;
  return w;
}

struct Row {
  std::string source;
  std::string app;
  std::string title;  // "<null>" for none
  json::Json metadata;
};

// The probe's own fault, as a platform call that throws.
class ThrowingProbe final : public platform::desktop_context::WindowProbe {
 public:
  std::optional<platform::desktop_context::FrontmostApp> frontmost_app() override { return std::nullopt; }
  std::optional<FrontmostWindow> focused_window_title() override { throw std::runtime_error("display went away"); }
};

class DesktopContextTest : public test_support::DataDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(config_path_.parent_path());
    write_settings("[desktop_context]\nenabled = true\n");
    auto session = maybe_start_capture_session({}, true, CaptureMode::Meeting, "Standup", observed);
    ASSERT_TRUE(session);
    session_id_ = session->id;
  }

  void write_settings(const std::string& toml) const { test_support::write_text(config_path_, toml); }

  CollectorSeams seams(platform::desktop_context::WindowProbe& probe) {
    CollectorSeams s;
    s.probe = &probe;
    s.config_path = [path = config_path_] { return path; };
    s.now = [] { return observed; };
    return s;
  }

  CollectorCycle cycle(DesktopContextConfig settings = enabled()) {
    return CollectorCycle(session_id_, SessionKind::Recording, std::move(settings), seams(probe_));
  }

  static DesktopContextConfig enabled() {
    DesktopContextConfig settings;
    settings.enabled = true;
    return settings;
  }

  std::vector<Row> rows() const {
    std::vector<Row> out;
    auto db = context_store::open_db_at(context_store::db_path());
    EXPECT_TRUE(db);
    if (!db) return out;
    auto select = db->prepare(
        "SELECT source, app_name, window_title, metadata_json FROM context_events WHERE session_id = ?1 ORDER BY id");
    EXPECT_TRUE(select);
    EXPECT_TRUE(select->bind(1, std::string_view(session_id_)));
    while (true) {
      auto row = select->step();
      if (!row || !*row) break;
      const std::string title = select->is_null(2) ? "<null>" : select->column_text(2);
      out.push_back({select->column_text(0), select->column_text(1), title, json::Json::parse(select->column_text(3))});
    }
    return out;
  }

  std::vector<std::string> sources() const {
    std::vector<std::string> out;
    for (const Row& row : rows()) out.push_back(row.source);
    return out;
  }

  fs::path config_path_ = tmp_ / "config" / "config.toml";
  std::string session_id_;
  FakeWindowProbe probe_;
};

TEST(DesktopContextFilter, ListsMatchPartsOfTheNameOrBundle) {
  struct Case {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
    std::string app;
    std::optional<std::string> bundle;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {{}, {}, "Terminal", std::nullopt, true},
      {{}, {"code"}, "Visual Studio Code", std::nullopt, false},
      {{}, {"code"}, "Editor", "com.visualstudio.code.oss", false},
      {{}, {" SLACK "}, "slack", std::nullopt, false},
      {{}, {"code"}, "Terminal", std::nullopt, true},
      // A blank entry is part of every name: denied, it excludes all; allowed, it admits all.
      {{}, {"   "}, "Terminal", std::nullopt, false},
      {{"   "}, {}, "Terminal", std::nullopt, true},
      {{"firefox"}, {}, "Firefox", std::nullopt, true},
      {{"firefox"}, {}, "Terminal", std::nullopt, false},
      {{"firefox"}, {"fire"}, "Firefox", std::nullopt, false},
  };
  for (const Case& c : cases) {
    DesktopContextConfig settings;
    settings.allowed_apps = c.allowed;
    settings.denied_apps = c.denied;
    EXPECT_EQ(application_admitted(settings, c.app, c.bundle), c.admitted) << c.app;
  }
}

TEST(DesktopContextFilter, BrowsersAreNamesContainingABrowser) {
  EXPECT_TRUE(is_browser("Firefox", std::nullopt));
  EXPECT_TRUE(is_browser("Web", "org.chromium.Chromium"));
  EXPECT_TRUE(is_browser("Microsoft Edge", std::nullopt));
  // "Research Notes" holds "arc": it counts as a browser, so its titles follow the
  // browser setting.
  EXPECT_TRUE(is_browser("Research Notes", std::nullopt));
  EXPECT_FALSE(is_browser("Terminal", "org.gnome.Terminal"));
}

TEST_F(DesktopContextTest, AnApplicationSwitchWritesItsEventAndATitleChangeOnlyAWindowEvent) {
  write_settings("[desktop_context]\nenabled = true\ncapture_window_titles = true\n");
  auto c = cycle();
  probe_.set(std::nullopt, window("Terminal", "build"));
  c.run_once();
  c.run_once();  // the same window: nothing more
  EXPECT_EQ(sources(), (std::vector<std::string>{"app-focus", "window-focus"}));

  probe_.set(std::nullopt, window("Terminal", "tests"));
  c.run_once();
  probe_.set(std::nullopt, window("Files", std::nullopt, 200));
  c.run_once();
  probe_.set(std::nullopt, window("Terminal", "tests"));
  c.run_once();
  EXPECT_EQ(sources(), (std::vector<std::string>{"app-focus", "window-focus", "window-focus", "app-focus",
                                                 "app-focus", "window-focus"}));
  const auto all = rows();
  EXPECT_EQ(all[2].title, "tests");
  EXPECT_EQ(all[3].app, "Files");
  EXPECT_EQ(all[3].title, "<null>");
  EXPECT_EQ(all[0].metadata, json::Json::parse(R"({"process_id":100,"session_kind":"recording"})"));
  EXPECT_EQ(all[1].metadata,
            json::Json::parse(R"({"accessibility_trusted":true,"browser_candidate":false,
                                 "browser_enrichment":"not_browser","process_id":100,
                                 "session_kind":"recording","title_source":"accessibility"})"));
}

TEST_F(DesktopContextTest, ABrowserPageIsWrittenOnlyWhenBrowserContextIsOn) {
  write_settings("[desktop_context]\nenabled = true\ncapture_browser_context = true\n");
  auto c = cycle();
  probe_.set(std::nullopt, window("Firefox", "Inbox"));
  c.run_once();
  const auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].source, "browser-page");
  EXPECT_EQ(all[1].title, "Inbox");
  EXPECT_EQ(all[1].metadata["browser_enrichment"], "deferred_window_title_only");
  EXPECT_EQ(all[1].metadata["browser_candidate"], true);
}

// While a title may not be recorded, the application stays written once: the cycle
// keeps the snapshot without its title instead of forgetting it.
TEST_F(DesktopContextTest, AWindowHeldForManyCyclesWithoutTitlesWritesOneEvent) {
  struct Case {
    std::string settings;
    std::string app;
  };
  const std::vector<Case> cases = {
      {"[desktop_context]\nenabled = true\n", "Firefox"},  // capture_browser_context defaults to false
      {"[desktop_context]\nenabled = true\ncapture_window_titles = false\n", "Terminal"},
  };
  for (const Case& held : cases) {
    SetUp();
    write_settings(held.settings);
    auto c = cycle();
    probe_.set(std::nullopt, window(held.app, "page 1"));
    for (int i = 0; i < 40; ++i) c.run_once();
    probe_.set(std::nullopt, window(held.app, "page 2"));
    for (int i = 0; i < 40; ++i) c.run_once();
    EXPECT_EQ(sources(), std::vector<std::string>{"app-focus"}) << held.app;
    EXPECT_EQ(rows().front().title, "<null>");

    probe_.set(std::nullopt, window("Files", std::nullopt, 300));
    c.run_once();
    EXPECT_EQ(sources(), (std::vector<std::string>{"app-focus", "app-focus"})) << held.app;
  }
}

TEST_F(DesktopContextTest, FilteredApplicationsWriteNothingAndAreWrittenAgainAfterwards) {
  write_settings("[desktop_context]\nenabled = true\ndenied_apps = [\"secret\"]\n");
  auto c = cycle();
  probe_.set(std::nullopt, window("Terminal", std::nullopt));
  c.run_once();
  probe_.set(std::nullopt, window("Secret Vault", "passwords"));
  c.run_once();
  probe_.set(std::nullopt, window("Terminal", std::nullopt));
  c.run_once();
  EXPECT_EQ(sources(), (std::vector<std::string>{"app-focus", "app-focus"}));
  for (const Row& row : rows()) EXPECT_EQ(row.app, "Terminal");
}

TEST_F(DesktopContextTest, DisablingPausesTheCycleAndEnablingResumesIt) {
  // Started enabled, but the settings on disk say otherwise from the first cycle.
  write_settings("[desktop_context]\nenabled = false\n");
  auto c = cycle();
  probe_.set(std::nullopt, window("Terminal", std::nullopt));
  c.run_once();
  EXPECT_EQ(probe_.calls(), 0);
  write_settings("[desktop_context]\nenabled = true\n");
  c.run_once();
  write_settings("[desktop_context]\nenabled = false\n");
  const int calls = probe_.calls();
  for (int i = 0; i < 3; ++i) c.run_once();
  EXPECT_EQ(probe_.calls(), calls);  // not even looked at
  write_settings("[desktop_context]\nenabled = true\n");
  c.run_once();
  // The snapshot was forgotten while disabled: the same application is written again.
  EXPECT_EQ(sources(), (std::vector<std::string>{"app-focus", "app-focus"}));
}

TEST_F(DesktopContextTest, AMalformedSettingsFileIsLeftInPlaceAndTheLastGoodSettingsKept) {
  write_settings("[desktop_context]\nenabled = true\ndenied_apps = [\"files\"]\n");
  auto c = cycle();
  probe_.set(std::nullopt, window("Terminal", std::nullopt));
  c.run_once();
  const std::string half_saved = "[desktop_context]\nenabled = tr";
  write_settings(half_saved);
  probe_.set(std::nullopt, window("Files", std::nullopt, 200));
  c.run_once();
  probe_.set(std::nullopt, window("Editor", std::nullopt, 300));
  c.run_once();

  EXPECT_EQ(test_support::read_text(config_path_), half_saved);
  std::vector<std::string> siblings;
  for (const auto& entry : fs::directory_iterator(config_path_.parent_path()))
    siblings.push_back(entry.path().filename().string());
  EXPECT_EQ(siblings, (std::vector<std::string>{"config.toml"}));
  EXPECT_TRUE(c.settings().enabled);
  EXPECT_EQ(c.settings().denied_apps, std::vector<std::string>{"files"});
  EXPECT_EQ(rows().size(), 2u);  // Terminal and Editor; Files still denied
  EXPECT_EQ(rows().back().app, "Editor");
}

TEST_F(DesktopContextTest, NoFrontmostApplicationAndAFaultingProbeWriteNothing) {
  auto c = cycle();
  probe_.set(std::nullopt, std::nullopt);
  c.run_once();
  ThrowingProbe throwing;
  CollectorCycle faulting(session_id_, SessionKind::Recording, enabled(), seams(throwing));
  faulting.run_once();
  EXPECT_TRUE(rows().empty());
}

TEST_F(DesktopContextTest, ACollectorDoesNotStartDisabled) {
  auto refused = DesktopContextCollector::start(session_id_, false, DesktopContextConfig{}, seams(probe_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "desktop context disabled in config");
}

TEST_F(DesktopContextTest, ARunningCollectorRecordsUntilStopped) {
  probe_.set(std::nullopt, window("Terminal", "build"));
  CollectorSeams s = seams(probe_);
  std::atomic<int> cycles{0};
  s.wait = [&cycles](const std::atomic<bool>& stop) {
    ++cycles;
    for (int i = 0; i < 100 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto collector = DesktopContextCollector::start(session_id_, true, enabled(), std::move(s));
  ASSERT_TRUE(collector) << collector.error().text();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cycles.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  collector->stop();
  const int after_stop = probe_.calls();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe_.calls(), after_stop);
  const auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].metadata["session_kind"], "live_transcript");
}

TEST_F(DesktopContextTest, SessionsOpenByCaptureModeAndOnlyWhenEnabledOrForced) {
  struct Case {
    CaptureMode mode;
    context_store::ContextSessionType type;
    ContentType content;
  };
  const std::vector<Case> cases = {
      {CaptureMode::Meeting, context_store::ContextSessionType::Recording, ContentType::Meeting},
      {CaptureMode::QuickThought, context_store::ContextSessionType::MemoWindow, ContentType::Memo},
      {CaptureMode::Dictation, context_store::ContextSessionType::FocusSession, ContentType::Dictation},
      {CaptureMode::LiveTranscript, context_store::ContextSessionType::LiveTranscript, ContentType::Meeting},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(maybe_start_capture_session({}, false, c.mode, std::nullopt, observed));
    auto session = maybe_start_capture_session(enabled(), false, c.mode, "t", observed);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->session_type, c.type);
    EXPECT_EQ(session->content_type, c.content);
    EXPECT_EQ(session->capture_mode, c.mode);
    EXPECT_EQ(session->metadata, json::Json::object());
  }
  EXPECT_FALSE(maybe_start_live_transcript_session({}, observed));
  auto live = maybe_start_live_transcript_session(enabled(), observed);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->session_type, context_store::ContextSessionType::LiveTranscript);
  EXPECT_FALSE(live->content_type);
  EXPECT_FALSE(live->title);
}

TEST(DesktopContextSelection, TheSelectionIsReadOnlyThroughAHandedInRead) {
  auto none = read_selected_text({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "selected text is not available on this platform");
  auto faulting =
      read_selected_text([]() -> std::expected<std::string, DesktopContextError> { throw std::runtime_error("x"); });
  ASSERT_FALSE(faulting);
  EXPECT_NE(faulting.error().text().find("selection_capture"), std::string::npos);
  auto read = read_selected_text([]() -> std::expected<std::string, DesktopContextError> { return "selected"; });
  EXPECT_EQ(read, "selected");
}

}  // namespace desktop_context_test
}  // namespace orvane::graph::desktop_context

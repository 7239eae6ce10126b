// The recording pill's window steps, commands and live feed over the fake shell.
#include "orvane/desktop_recording/recording_pill.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_libreta/libreta_state.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::PhysicalPosition;
using desktop_state::PillOrientation;

namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
namespace lt = live::live_transcript;
using desktop_test_support::FakeInvoke;
using desktop_test_support::FakeShell;
using nlohmann::json;

constexpr std::string_view pill = recording_pill_label;
using Lines = std::expected<std::vector<lt::TranscriptLine>, OrvaneError>;

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
std::string slurp(const fs::path& path) {
  std::ostringstream out;
  out << std::ifstream(path).rdbuf();
  return out.str();
}

// A shell whose every window is on one monitor of `scale`, with its work area.
struct Screen {
  FakeShell shell;
  RecordingPillState state;
  double scale = 1;

  explicit Screen(double s = 1, int width = 1440, int height = 900) : scale(s) {
    const desktop_state::MonitorArea area{0, 0, static_cast<int>(width * s), static_cast<int>(height * s), s};
    shell.set_monitor(area);
    shell.set_work_area(area);
    shell.set_monitors({area}, area);
  }
  // Builds the pill and puts it at the logical (x, y).
  void open_at(double x, double y) {
    create_recording_pill(shell, state, config::Config{});
    shell.place(std::string(pill), {static_cast<int>(x * scale), static_cast<int>(y * scale)});
  }
  std::pair<int, int> size() const {
    const auto w = shell.window(std::string(pill));
    return w ? std::pair{w->spec.width, w->spec.height} : std::pair{0, 0};
  }
  PhysicalPosition position() const {
    return shell.window(std::string(pill))->position.value_or(PhysicalPosition{});
  }
  int resizes() const {
    int n = 0;
    for (const auto& call : shell.calls()) n += call.starts_with("size ");
    return n;
  }
};

TEST(RecordingPill, IsBuiltOnceUnfocusedAboveEverywhereAtTheTopRight) {
  FakeShell shell;
  RecordingPillState state;
  config::Config config;
  config.privacy.hide_from_screen_share = false;
  create_recording_pill(shell, state, config);
  create_recording_pill(shell, state, config);
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"create recording-pill"});
  const desktop_state::WindowSpec spec = shell.window("recording-pill")->spec;
  // No monitor known: placed as on a 1440 x 900 screen at the origin.
  EXPECT_EQ((std::tuple{spec.x, spec.y, spec.width, spec.height}), (std::tuple{1204, -4, 232, 58}));
  EXPECT_EQ(spec.page, "recording-pill.html");
  EXPECT_EQ(spec.title, "Pellum · Recording");
  EXPECT_FALSE(spec.focused);
  EXPECT_FALSE(spec.accept_focus);
  EXPECT_TRUE(spec.always_on_top && spec.sticky && spec.skip_taskbar && spec.transparent && spec.visible);
  EXPECT_FALSE(spec.decorations || spec.resizable || spec.hidden_from_screen_share);

  // A remembered place off this screen is brought back; the last fitted width is kept.
  Screen screen(2, 1280, 800);
  screen.state.store_width(344);
  config.ui.recording_pill_position = std::array<double, 2>{5000, 300};
  config.privacy.hide_from_screen_share = true;
  create_recording_pill(screen.shell, screen.state, config);
  const desktop_state::WindowSpec moved = screen.shell.window("recording-pill")->spec;
  EXPECT_EQ((std::tuple{moved.x, moved.y, moved.width}), (std::tuple{1280 - 344 + 12, 300, 344}));
  EXPECT_TRUE(moved.hidden_from_screen_share);
}

TEST(RecordingPill, FitTakesTheContentWidthAndKeepsTheRightEdgeOnAScaledScreen) {
  Screen screen(2);
  EXPECT_EQ(fit_recording_pill(screen.shell, screen.state, 300).error().text(), pill_not_open);
  screen.open_at(1204, -4);
  const struct {
    double requested;
    std::pair<int, int> size;
    PhysicalPosition position;  // physical: twice the logical place
  } cases[] = {
      {500, {344, 58}, {2 * 1092, -8}},
      {10, {184, 58}, {2 * 1252, -8}},
      {std::nan(""), {232, 58}, {2 * 1204, -8}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fit_recording_pill(screen.shell, screen.state, c.requested)) << c.requested;
    EXPECT_EQ(screen.size(), c.size) << c.requested;
    EXPECT_EQ(screen.position(), c.position) << c.requested;
  }
  // The same width again (within half a pixel): the window is left alone.
  const int before = screen.resizes();
  ASSERT_TRUE(fit_recording_pill(screen.shell, screen.state, 207.6));
  EXPECT_EQ(screen.resizes(), before);

  // A pill in the left half keeps its left edge, and is kept on the screen.
  screen.shell.place("recording-pill", {0, 200});
  ASSERT_TRUE(fit_recording_pill(screen.shell, screen.state, 500));
  EXPECT_EQ(screen.position(), (PhysicalPosition{0, 200}));
}

TEST(RecordingPill, ExpandsTowardsTheRoomAndCollapsesWhereItWas) {
  Screen screen;
  EXPECT_EQ(expand_recording_pill(screen.shell, screen.state, true).error().text(), pill_not_open);
  screen.open_at(1204, 830);
  auto opened = expand_recording_pill(screen.shell, screen.state, true);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, (PillOrientation{"right", "bottom"}));
  EXPECT_EQ(screen.size(), (std::pair{364, 332}));
  // The panel's right and bottom edges are the pill's.
  EXPECT_EQ(screen.position(), (PhysicalPosition{1436 - 364, 888 - 332}));
  // Expanding again keeps the first anchor, not the panel's corner.
  ASSERT_TRUE(expand_recording_pill(screen.shell, screen.state, true));
  EXPECT_EQ(screen.position(), (PhysicalPosition{1072, 556}));

  // A fit while expanded only records the width (the right edge still the pill's).
  ASSERT_TRUE(fit_recording_pill(screen.shell, screen.state, 160));
  EXPECT_EQ(screen.size(), (std::pair{364, 332}));
  EXPECT_EQ(expand_recording_pill(screen.shell, screen.state, false), (PillOrientation{"left", "top"}));
  EXPECT_EQ(screen.size(), (std::pair{184, 58}));
  EXPECT_EQ(screen.position(), (PhysicalPosition{1436 - 184, 830}));

  // Collapsing a pill that never expanded leaves it where it is.
  screen.shell.place("recording-pill", {40, 50});
  EXPECT_EQ(expand_recording_pill(screen.shell, screen.state, false), (PillOrientation{"left", "top"}));
  EXPECT_EQ(screen.position(), (PhysicalPosition{40, 50}));
  EXPECT_EQ(expand_recording_pill(screen.shell, screen.state, true), (PillOrientation{"left", "top"}));
  // Closing clears the expansion with the window.
  close_recording_pill(screen.shell, screen.state);
  EXPECT_FALSE(screen.shell.has_window("recording-pill"));
  EXPECT_EQ(screen.state.expansion, std::nullopt);
}

TEST(RecordingPill, RemembersTheCollapsedPillsCornerInTheSettings) {
  test_support::TempDir home;
  const fs::path config_path = home.path() / "config.toml";
  Screen screen(2);
  EXPECT_EQ(remember_recording_pill_position(screen.shell, screen.state, desktop_state::Settings(config_path)).error().text(), pill_not_open);
  screen.open_at(1204, 830);
  ASSERT_TRUE(expand_recording_pill(screen.shell, screen.state, true));
  // The user dragged the panel 100 to the left.
  screen.shell.place("recording-pill", {2 * (1072 - 100), 2 * 556});
  ASSERT_TRUE(remember_recording_pill_position(screen.shell, screen.state, desktop_state::Settings(config_path)));
  EXPECT_EQ(config::Config::load_from(config_path).ui.recording_pill_position, (std::array<double, 2>{1104, 830}));
  EXPECT_EQ(screen.state.expansion->anchor, (desktop_windows::commands::PillPoint{1104, 830}))
      << "the collapse goes there too";

  // Collapsed: its own corner, rounded to whole pixels.
  ASSERT_TRUE(expand_recording_pill(screen.shell, screen.state, false));
  screen.shell.place("recording-pill", {601, 203});
  ASSERT_TRUE(remember_recording_pill_position(screen.shell, screen.state, desktop_state::Settings(config_path)));
  EXPECT_EQ(config::Config::load_from(config_path).ui.recording_pill_position, (std::array<double, 2>{301, 102}));

  // A file that does not read is refused and left as it is.
  write(config_path, "[ui\nrecording_pill = true\n");
  EXPECT_FALSE(remember_recording_pill_position(screen.shell, screen.state, desktop_state::Settings(config_path)));
  EXPECT_EQ(slurp(config_path), "[ui\nrecording_pill = true\n");
}

TEST(RecordingPill, ShowsWhileACaptureWantsItAndGoesAfter) {
  EXPECT_FALSE(recording_pill_wanted({false, true, true, true})) << "no capture, no pill";
  EXPECT_FALSE(recording_pill_wanted({true, false, false, false}));
  EXPECT_TRUE(recording_pill_wanted({true, true, false, false})) << "a detected call";
  EXPECT_TRUE(recording_pill_wanted({true, false, true, false})) << "the setting";
  EXPECT_TRUE(recording_pill_wanted({true, false, false, true})) << "the libreta folded into it";

  test_support::TempDir home;
  const fs::path config_path = home.path() / "config.toml";
  write(config_path, "[ui]\nrecording_pill = false\n");
  Screen screen;
  config::Config config;
  auto state = std::make_shared<desktop_state::AppState>(desktop_state::make_app_state(config, config, {}));
  const RecordingPillServices services{[&]() -> desktop_state::Shell* { return &screen.shell; }, state,
                                       std::make_shared<const desktop_state::Settings>(config_path), &screen.state};
  sync_recording_pill(services, true);
  screen.shell.run_posted();
  EXPECT_FALSE(screen.shell.has_window("recording-pill")) << "the setting is off";

  state->started_from_call->store(true);
  sync_recording_pill(services, true);
  screen.shell.run_posted();
  EXPECT_TRUE(screen.shell.has_window("recording-pill"));
  sync_recording_pill(services, true);
  screen.shell.run_posted();
  EXPECT_EQ(screen.shell.calls(), std::vector<std::string>{"create recording-pill"}) << "shown once";

  sync_recording_pill(services, false);
  screen.shell.run_posted();
  EXPECT_FALSE(screen.shell.has_window("recording-pill"));
}

TEST(RecordingPill, TheLiveFeedSaysWhatTheSessionDoes) {
  const auto line = [](std::uint64_t n, std::string text) {
    lt::TranscriptLine l;
    l.line = n;
    l.offset_ms = n * 1000;
    l.text = std::move(text);
    if (n == 7) l.speaker = "Ana";
    return l;
  };
  const std::vector<lt::TranscriptLine> two = {line(6, "hello"), line(7, "there")};
  lt::LiveSessionStatus running;
  running.active = true;
  running.diagnostic = "mic only";
  lt::LiveSessionStatus disabled = running;
  disabled.recording_sidecar_disabled = true;
  lt::LiveSessionStatus waiting;
  lt::LiveSessionStatus failing;
  failing.diagnostic = "no speech model";
  lt::LiveSessionStatus stopped = waiting;
  stopped.recording_sidecar_disabled = true;
  const struct {
    const char* what;
    bool live;
    lt::LiveSessionStatus status;
    std::uint64_t since;
    std::vector<lt::TranscriptLine> lines;
    std::string answer;
  } cases[] = {
      {"live off", false, running, 3, two, R"({"state":"off","lines":[],"next_line":3,"detail":null})"},
      {"nothing yet", true, running, 0, {}, R"({"state":"listening","lines":[],"next_line":0,"detail":"mic only"})"},
      {"no new lines", true, running, 5, {}, R"({"state":"live","lines":[],"next_line":5,"detail":"mic only"})"},
      {"new lines", true, running, 5, two,
       R"({"state":"live","lines":[{"line":6,"offset_ms":6000,"speaker":null,"text":"hello"},)"
       R"({"line":7,"offset_ms":7000,"speaker":"Ana","text":"there"}],"next_line":7,"detail":"mic only"})"},
      {"lines older than asked", true, running, 9, two, R"({"state":"live","lines":[{"line":6,"offset_ms":6000,)"
       R"("speaker":null,"text":"hello"},{"line":7,"offset_ms":7000,"speaker":"Ana","text":"there"}],)"
       R"("next_line":9,"detail":"mic only"})"},
      {"sidecar turned off", true, disabled, 5, two, R"({"state":"off","lines":[],"next_line":5,"detail":null})"},
      {"starting", true, waiting, 0, {}, R"({"state":"starting","lines":[],"next_line":0,"detail":null})"},
      {"unavailable", true, failing, 2, {},
       R"({"state":"unavailable","lines":[],"next_line":2,"detail":"no speech model"})"},
      {"not running, turned off", true, stopped, 2, {}, R"({"state":"off","lines":[],"next_line":2,"detail":null})"},
  };
  for (const auto& c : cases) {
    const auto answer = live_transcript_since(c.live, c.status, c.since, [&](std::uint64_t) { return Lines(c.lines); });
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(orvane::json::write(*answer).dump(), c.answer) << c.what;
  }
  const auto unreadable = live_transcript_since(true, running, 0, [](std::uint64_t) {
    return Lines(std::unexpected(OrvaneError(IoError::from_errno(EACCES))));
  });
  EXPECT_EQ(unreadable.error().text(), OrvaneError(IoError::from_errno(EACCES)).text());
}

TEST(RecordingPill, RowsAnswerThePage) {
  test_support::TempDir home;
  const fs::path config_path = home.path() / "config.toml";
  write(config_path, "[live_transcript]\nrecording_sidecar = false\n");
  Screen screen;
  dd::Rows rows;
  RecordingPillRowServices services;
  services.pill = {[&]() -> desktop_state::Shell* { return &screen.shell; }, nullptr,
                   std::make_shared<const desktop_state::Settings>(config_path), &screen.state};
  services.session_status = [] {
    lt::LiveSessionStatus running;
    running.active = true;
    return running;
  };
  services.read_since_line = [](std::uint64_t) { return Lines(); };
  bind_recording_pill_rows(rows, services);
  dd::Managed managed;
  const auto grants = *dd::Grants::parse(R"({"recording-pill": {"pages": ["recording-pill.html"], "events": [],
      "commands": ["cmd_recording_pill_fit", "cmd_recording_pill_expand", "cmd_recording_pill_remember_position",
                   "cmd_recording_pill_close", "cmd_live_transcript_since"]}})");
  FakeInvoke invoke(rows, grants, managed);
  const auto call = [&](std::string name, json payload) { return invoke.answer(name, payload, "recording-pill"); };

  // The page's failures: a fit only logs; the others answer the text.
  EXPECT_EQ(call("cmd_recording_pill_fit", {{"width", 300}}), dd::success("null"));
  EXPECT_EQ(call("cmd_recording_pill_expand", {{"expanded", true}}),
            dd::failure_text("The recording pill is not open"));
  EXPECT_EQ(call("cmd_recording_pill_remember_position", json::object()),
            dd::failure_text("The recording pill is not open"));

  screen.open_at(1204, -4);
  // A width the page could not measure arrives as null.
  EXPECT_EQ(call("cmd_recording_pill_fit", {{"width", nullptr}}), dd::success("null"));
  EXPECT_EQ(screen.size(), (std::pair{232, 58}));
  EXPECT_EQ(call("cmd_recording_pill_fit", {{"width", 500}}), dd::success("null"));
  EXPECT_EQ(screen.size(), (std::pair{344, 58}));
  EXPECT_EQ(call("cmd_recording_pill_expand", {{"expanded", true}}),
            dd::success(R"({"horizontal":"right","vertical":"top"})"));
  EXPECT_EQ(call("cmd_recording_pill_remember_position", json::object()), dd::success("null"));
  EXPECT_EQ(call("cmd_live_transcript_since", {{"sinceLine", 4}}),
            dd::success(R"({"state":"off","lines":[],"next_line":4,"detail":null})"));
  EXPECT_EQ(call("cmd_recording_pill_close", json::object()), dd::success("null"));
  EXPECT_FALSE(screen.shell.has_window("recording-pill"));
  // The live setting was left as it was; the place was added beside it.
  const auto stored = config::Config::load_from(config_path);
  EXPECT_FALSE(stored.live_transcript.recording_sidecar);
  EXPECT_EQ(stored.ui.recording_pill_position, (std::array<double, 2>{1092, -4}));
}

}  // namespace
}  // namespace orvane::desktop_recording::commands

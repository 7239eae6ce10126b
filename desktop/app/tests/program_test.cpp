// `pellum-app` and `pellum-app-dev` run for real in a temporary home: the environment
// they fix for themselves and their children, the first-run settings, each special mode
// with its statuses, and what a start settles that a killed run left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/search/authorized_meeting.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/kill_at.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "whisper_test_model.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::Outcome;
using testing::slurp;
using testing::wait_for;

constexpr const char* release_app = PELLUM_APP_BINARY;
constexpr const char* dev_app = PELLUM_APP_DEV_BINARY;
// A normal start without a display gets as far as the window shell.
constexpr std::string_view no_shell = "pellum-app: the display could not be opened\n";

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(AppProgram, ANormalStartMakesItsPrivateHomeAndReachesTheShell) {
  AppHome home;
  const Outcome r = home.run(release_app, {"pellum-app"});
  EXPECT_EQ(r.code(), 101);
  EXPECT_EQ(r.err, no_shell);
  EXPECT_EQ(mode_of(home.data()), 0700u);
  EXPECT_TRUE(fs::is_directory(home.data() / "meetings"));
}

TEST(AppProgram, InheritedDataAndSettingsPathsAreReplaced) {
  AppHome home;
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  const Outcome r = home.run(release_app, {"pellum-app"},
                             {{"ORVANE_DATA_DIR", elsewhere.string()},
                              {"ORVANE_HOME", elsewhere.string()},
                              {"ORVANE_CONFIG_PATH", (elsewhere / "config.toml").string()}});
  EXPECT_EQ(r.code(), 101) << r.err;
  EXPECT_TRUE(fs::is_regular_file(home.config()));
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "wrote into the inherited data directory";
}

TEST(AppProgram, FirstRunDefaultsAreWrittenOnceAndAgainAfterTheFileIsDeleted) {
  AppHome home;
  ASSERT_EQ(home.run(release_app, {"pellum-app"}).code(), 101);
  const std::string first = slurp(home.config());
  // The meetings folder is named from the home, so a copy of the home files into its own.
  EXPECT_NE(first.find("output_dir = \"~/.pellum/meetings\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"google-meet\""), std::string::npos) << first;

  // A user's own choice survives the next start.
  const std::string edited = "output_dir = \"" + (home.root() / "mine").string() + "\"\n";
  { std::ofstream(home.config()) << edited; }
  ASSERT_EQ(home.run(release_app, {"pellum-app"}).code(), 101);
  EXPECT_EQ(slurp(home.config()).find("google-meet"), std::string::npos) << slurp(home.config());

  fs::remove(home.config());
  ASSERT_EQ(home.run(release_app, {"pellum-app"}).code(), 101);
  EXPECT_NE(slurp(home.config()).find("\"google-meet\""), std::string::npos);
}

TEST(AppProgram, TheWorkerRunsOnlyForTheArgumentAfterTheProgramName) {
  AppHome home;
  const Outcome worker = home.run(release_app, {"pellum-app", "--process-queue-worker"});
  EXPECT_EQ(worker.code(), 0) << worker.err;
  EXPECT_EQ(worker.err.find(no_shell), std::string::npos);

  const Outcome named = home.run(release_app, {"--process-queue-worker"});
  EXPECT_EQ(named.code(), 101);
  EXPECT_EQ(named.err, no_shell);
}

// --help prints the program's arguments and options and starts nothing: no home is made.
TEST(AppProgram, HelpPrintsTheOptionsAndExits) {
  for (const char* flag : {"--help", "-h"}) {
    AppHome home;
    const Outcome help = home.run(release_app, {"pellum-app", flag});
    EXPECT_EQ(help.code(), 0) << flag << help.err;
    EXPECT_TRUE(help.out.starts_with("Usage: pellum-app [LINK...]\n")) << flag << help.out;
    for (const char* option : {"--help", "--process-queue-worker", "--diagnose-hotkey"})
      EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "") << flag;
    EXPECT_FALSE(fs::exists(home.data())) << flag;
  }
}

// An option the program does not take is refused before anything starts, wherever it
// stands; a link, the options it takes and their values are not.
TEST(AppProgram, AnUnknownOptionIsRefusedWithStatus2) {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"pellum-app", "--bogus"}, {"pellum-app", "pellum://meeting/x", "-x"},
        {"pellum-app", "--login-item", "--verbose=1"}}) {
    AppHome home;
    const Outcome refused = home.run(release_app, argv);
    EXPECT_EQ(refused.code(), 2) << argv.back() << refused.err;
    EXPECT_EQ(refused.err, "pellum-app: unknown option '" + argv.back() +
                               "'\nRun pellum-app --help for the options it takes.\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(fs::exists(home.data())) << argv.back();
  }
  AppHome home;
  const Outcome taken = home.run(release_app, {"pellum-app", "--login-item", "pellum://meeting/x"});
  EXPECT_EQ(taken.code(), 101) << taken.err;
  EXPECT_EQ(taken.err, no_shell);
}

TEST(AppProgram, TheSpeechTransportSelfTestPassesTheOthersRefuseAndAllRefuseExtraArguments) {
  struct Case {
    std::string argument;
    std::string no_input;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"--graph-transport-acceptance", "Graph transport acceptance accepts no caller-supplied input\n", 1, "",
       "Graph signed byte-transport acceptance failed: not available on this platform\n"},
      // Through the speech worker program the build tree holds: its receipt matches.
      {"--apple-speech-transport-acceptance", "Apple Speech transport acceptance accepts no caller-supplied input\n",
       0,
       "apple-speech-signed-parent-trusted=true\napple-speech-signed-byte-transport=accepted\n"
       "apple-speech-signed-runtime-supported=false\n",
       ""},
      {"--apple-speech-runtime-acceptance", "Apple Speech runtime acceptance accepts no caller-supplied input\n", 1, "",
       "Apple Speech signed runtime acceptance failed: Apple Speech is not available on this platform\n"},
  };
  AppHome home;
  for (const Case& c : cases) {
    const Outcome extra = home.run(release_app, {"pellum-app", c.argument, "input"});
    EXPECT_EQ(extra.code(), 64) << c.argument;
    EXPECT_EQ(extra.err, c.no_input);
    const Outcome alone = home.run(release_app, {"pellum-app", c.argument});
    EXPECT_EQ(alone.code(), c.status) << c.argument << ": " << alone.err;
    EXPECT_EQ(alone.out, c.out) << c.argument;
    EXPECT_EQ(alone.err, c.err) << c.argument;
  }
  // Only as the first argument: otherwise start-up goes on.
  const Outcome second = home.run(release_app, {"pellum-app", "--login-item", "--graph-transport-acceptance"});
  EXPECT_EQ(second.code(), 101);
  EXPECT_EQ(second.err, no_shell);
}

TEST(AppProgram, RecoveryTestRefusalsEndWith64AndOnlyTheDevelopmentBuildAccepts) {
  AppHome home;
  const fs::path root = home.root() / "recovery";
  fs::create_directories(root / "out");
  { std::ofstream(root / "config.toml") << "output_dir = \"" << (root / "out").string() << "\"\n"; }
  struct Case {
    const char* binary;
    std::vector<std::string> args;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {release_app,
       {"--capture-recovery-test-root", root.string()},
       "only Pellum Dev accepts the recovery test argument"},
      {dev_app, {"--capture-recovery-test-root", "recovery"}, "the test directory must already exist and be absolute"},
      {dev_app,
       {"--login-item", "--capture-recovery-test-root", root.string()},
       "provide exactly one absolute test directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"pellum-app"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome r = home.run(c.binary, argv);
    EXPECT_EQ(r.code(), 64) << c.refusal;
    EXPECT_EQ(r.err, "Capture recovery acceptance setup refused: " + c.refusal + "\n");
  }
  EXPECT_FALSE(fs::exists(root / "state"));

  // Accepted, start-up goes on in the test directory; the first run's defaults (no
  // settings in ~/.pellum) land in the test's own settings.
  const Outcome accepted = home.run(dev_app, {"pellum-app-dev", "--capture-recovery-test-root", root.string()});
  EXPECT_EQ(accepted.code(), 101);
  EXPECT_EQ(accepted.err, no_shell);
  EXPECT_EQ(mode_of(root / "state"), 0700u);
  EXPECT_NE(slurp(root / "config.toml").find("google-meet"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.config()));
}

TEST(AppProgram, AWrongValidationProfileStopsTheDevelopmentBuild) {
  AppHome home;
  const Outcome r = home.run(dev_app, {"pellum-app-dev"}, {{"PELLUM_VALIDATION_PROFILE", "abc"}});
  EXPECT_EQ(r.code(), 101);
  EXPECT_EQ(r.err, "pellum-app: validation profile must be 32 hexadecimal characters\n");
  const Outcome release = home.run(release_app, {"pellum-app"}, {{"PELLUM_VALIDATION_PROFILE", "abc"}});
  EXPECT_EQ(release.err, no_shell);
}

TEST(AppProgram, HotkeyDiagnosisWithoutXEndsWith2AndStillWritesItsReport) {
  AppHome home;
  const fs::path report = home.root() / "reports" / "deep" / "hotkey.json";
  const Outcome r = home.run(
      release_app,
      {"pellum-app", "--diagnose-hotkey", "--diagnose-hotkey-keycode=abc", "--diagnose-hotkey-output", report.string()},
      {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(r.code(), 2) << r.err;
  const auto shown = nlohmann::json::parse(r.out);
  EXPECT_EQ(shown["mode"], "diagnose-hotkey");
  EXPECT_EQ(shown["current_exe"], fs::canonical(release_app).string());
  EXPECT_TRUE(shown["bundle_root"].is_null());
  EXPECT_EQ(shown["probe"]["keycode"], 63);
  EXPECT_NE(shown["probe"]["status"], "active");
  EXPECT_EQ(slurp(report) + "\n", r.out);
}

TEST(AppProgram, HotkeyDiagnosisInAnXSessionIsActive) {
  orvane::test_support::Xvfb x;
  AppHome home;
  {
    fs::create_directories(home.data());
    std::ofstream(home.config()) << "[dictation]\nhotkey_enabled = true\nhotkey_keycode = 10\n";
  }
  const Outcome r = home.run(release_app, {"pellum-app", "--diagnose-hotkey"}, {{"DISPLAY", x.display()}});
  EXPECT_EQ(r.code(), 0) << r.out << r.err;
  const auto shown = nlohmann::json::parse(r.out);
  EXPECT_EQ(shown["probe"]["status"], "active");
  EXPECT_EQ(shown["probe"]["keycode"], 10);
  EXPECT_TRUE(shown["probe"]["input_monitoring_granted"]);
}

bool viewable(orvane::test_support::XcbClient& x, xcb_window_t window) {
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(x.connection(), xcb_get_window_attributes(x.connection(), window), nullptr);
  const bool shown = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);
  return shown;
}

// The top-level window of the program's class that `display` shows (GTK names it after
// the program: "pellum-app"), if any.
std::optional<xcb_window_t> program_window(orvane::test_support::XcbClient& x) {
  xcb_connection_t* c = x.connection();
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x.screen()->root), nullptr);
  if (tree == nullptr) return std::nullopt;
  std::optional<xcb_window_t> found;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    if (!viewable(x, children[i])) continue;
    xcb_get_property_reply_t* wm_class = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    if (wm_class != nullptr) {
      const std::string value(static_cast<const char*>(xcb_get_property_value(wm_class)),
                              static_cast<std::size_t>(xcb_get_property_value_length(wm_class)));
      if (value.find("pellum-app") != std::string::npos) found = children[i];
    }
    std::free(wm_class);
  }
  std::free(tree);
  return found;
}

bool shows_program_window(orvane::test_support::XcbClient& x) { return program_window(x).has_value(); }

// What a window manager sends when the user clicks a window's close button.
void ask_to_close(orvane::test_support::XcbClient& x, xcb_window_t window) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = x.atom("WM_PROTOCOLS");
  message.data.data32[0] = x.atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x.connection(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  x.sync();
}

bool still_running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// With a display, a normal start opens its main window on the embedded front-end, and
// SIGTERM, with nothing recording, ends it at once with status 0.
TEST(AppProgram, ANormalStartShowsTheMainWindowAndQuitsOnSigterm) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  auto running = home.start(release_app, {"pellum-app"},
                            {{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_GT(running.pid, 0);
  orvane::test_support::XcbClient client(x.display());
  // WebKit starts slowly on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool shown = false;
  while (!(shown = shows_program_window(client)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(shown);
  ::kill(running.pid, SIGTERM);
  const Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
}

// An archive killed with the note on its way (under a hidden name in the archive, its
// recording already there) is settled by the next start without anyone asking for the
// meeting: both are back in the library, nothing hidden is left.
TEST(AppProgram, AStartSettlesAnArchiveAKilledRunLeft) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path meetings = fs::canonical(home.meetings());
  const fs::path note = meetings / "2026-03-17-standup.md", wav = meetings / "2026-03-17-standup.wav";
  std::ofstream(note) << "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n";
  std::ofstream(wav) << "RIFF mixed";
  config::Config config;
  config.output_dir = meetings;
  ASSERT_TRUE(orvane::test_support::dies_at<search::meeting_seam>({"transfer.claimed", 2}, [&] {
    auto mutation = search::open_authorized_meeting(note, config, true);
    if (!mutation) return 1;
    auto held = note::MeetingMutation::existing(mutation->path());
    if (!held) return 2;
    return mutation->archive_group(*held, {wav}) ? 3 : 4;
  }));
  ASSERT_FALSE(fs::exists(note));

  auto running = home.start(release_app, {"pellum-app"},
                            {{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_GT(running.pid, 0);
  const bool back = wait_for([&] { return fs::exists(note) && fs::exists(wav); });
  ::kill(running.pid, SIGTERM);
  const Outcome r = running.finish();
  ASSERT_TRUE(back) << r.err;
  EXPECT_EQ(slurp(wav), "RIFF mixed");
  for (const auto& entry : fs::directory_iterator(meetings / "archive")) ADD_FAILURE() << entry.path();
}

// The first focus at start comes while the main page loads: it is not probed, so the
// page is not reloaded as if it had hung. The probe waits 3 s for an answer; the
// program runs past that before it is asked to quit.
TEST(AppProgram, AStartDoesNotReloadTheMainPage) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  auto running = home.start(release_app, {"pellum-app"},
                            {{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_GT(running.pid, 0);
  orvane::test_support::XcbClient client(x.display());
  EXPECT_TRUE(wait_for([&] { return shows_program_window(client); }));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ::kill(running.pid, SIGTERM);
  const Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.err.find("[pellum] web view 'main'"), std::string::npos) << r.err;
}

// What the pages store (WebKit's local storage, its caches) stays in the data
// directory, owner-only from the first start even under a lax umask; nothing goes to
// WebKit's default folders under ~/.local/share or ~/.cache.
TEST(AppProgram, ThePagesStorageIsOwnerOnlyInTheDataDirectory) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  const mode_t before = ::umask(022);
  auto running = home.start(release_app, {"pellum-app"},
                            {{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ::umask(before);
  ASSERT_GT(running.pid, 0);
  orvane::test_support::XcbClient client(x.display());
  const fs::path webkit = home.data() / "webkit";
  // WebKit's network process writes its first files (salts, the HSTS store) in both
  // folders as the main page loads.
  const auto holds_a_file = [](const fs::path& dir) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) return true;
    return false;
  };
  EXPECT_TRUE(wait_for([&] {
    return shows_program_window(client) && holds_a_file(webkit / "data") && holds_a_file(webkit / "cache");
  }));
  ::kill(running.pid, SIGTERM);
  const Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;

  for (const char* folder : {".local/share/pellum-app", ".cache/pellum-app"})
    EXPECT_FALSE(fs::exists(home.root() / folder)) << folder;
  EXPECT_EQ(mode_of(webkit), 0700u);
  EXPECT_EQ(mode_of(webkit / "data"), 0700u);
  EXPECT_EQ(mode_of(webkit / "cache"), 0700u);
  for (const auto& entry : fs::recursive_directory_iterator(webkit)) {
    if (entry.is_symlink()) continue;
    const unsigned mode = mode_of(entry.path());
    EXPECT_EQ(mode & 077, 0u) << entry.path() << " is " << std::oct << mode;
  }

}

// The close button hides the main window and the program keeps running; a later start
// hands its arguments to the running one and ends: without links it brings the same
// window back, with links they reach the links-opened event, as the first start's do.
TEST(AppProgram, ALaterStartReopensTheHiddenMainWindowOrHandsOverItsLinks) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", x.display()},
                                                                 {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  auto first = home.start(release_app, {"pellum-app", "pellum:first"}, env);
  ASSERT_GT(first.pid, 0);
  orvane::test_support::XcbClient client(x.display());
  std::optional<xcb_window_t> main_window;
  ASSERT_TRUE(wait_for([&] { return (main_window = program_window(client)).has_value(); }));

  ask_to_close(client, *main_window);
  EXPECT_TRUE(wait_for([&] { return !viewable(client, *main_window); }));
  EXPECT_TRUE(still_running(first.pid)) << "closing the main window does not quit";

  const Outcome reopen = home.run(release_app, {"pellum-app"}, env);
  EXPECT_EQ(reopen.code(), 0) << reopen.err;
  EXPECT_TRUE(wait_for([&] { return viewable(client, *main_window); })) << "the same window, shown again";

  const Outcome links =
      home.run(release_app, {"pellum-app", "https://meet.google.com/abc-defg-hij", "pellum:open"}, env);
  EXPECT_EQ(links.code(), 0) << links.err;
  EXPECT_TRUE(still_running(first.pid));

  ::kill(first.pid, SIGTERM);
  const Outcome r = first.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("[instance] a later start re-opens the main window\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[links] 1 link opened\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[links] 2 links opened\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("meet.google.com"), std::string::npos) << "links are not logged";
}

// The processing worker takes a queued recording to a note, on a random-weight Whisper
// model (its words are noise; the note's existence is what counts).
TEST(AppProgram, TheWorkerDrainsAQueuedRecording) {
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription());
  const fs::path meetings = home.meetings();
  const fs::path audio = home.root() / "call.wav";
  ASSERT_EQ(std::system(("espeak-ng -w '" + audio.string() + "' 'we agreed to ship on friday' 2>/dev/null").c_str()),
            0);
  {
    const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
    const orvane::test_support::ScopedEnv config("ORVANE_CONFIG_PATH", home.config().string());
    jobs::CaptureJobInfo info;
    info.audio_path = audio;
    info.title = "Friday plan";
    ASSERT_TRUE(jobs::enqueue_capture_job(info));
  }
  const Outcome r = home.run(release_app, {"pellum-app", "--process-queue-worker"});
  ASSERT_EQ(r.code(), 0) << r.err;
  bool note = false;
  for (const auto& entry : fs::recursive_directory_iterator(meetings))
    if (entry.path().extension() == ".md") note = true;
  EXPECT_TRUE(note) << r.err;
}

// A property of `window` as bytes; empty when it is not set.
std::string property(orvane::test_support::XcbClient& x, xcb_window_t window, const std::string& name,
                     xcb_atom_t type) {
  xcb_connection_t* c = x.connection();
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, x.atom(name), type, 0, 1 << 22), nullptr);
  std::string value;
  if (reply != nullptr)
    value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return value;
}

// The sizes in a _NET_WM_ICON value: width, height and the pixels, one icon after another.
std::vector<std::uint32_t> icon_sizes(const std::string& value) {
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> cards(value.size() / 4);
  std::memcpy(cards.data(), value.data(), cards.size() * 4);
  for (std::size_t at = 0; at + 2 <= cards.size();) {
    const std::uint32_t width = cards[at], height = cards[at + 1];
    if (width != height) break;
    sizes.push_back(width);
    at += 2 + std::size_t{width} * height;
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// The user's keys, as XTest types them into the focused window: `keysyms` pressed in
// order and released in reverse.
void type_keys(orvane::test_support::XcbKeyboard& x, xcb_window_t window, const std::vector<std::uint32_t>& keysyms) {
  xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  for (const std::uint32_t keysym : keysyms) ASSERT_NE(x.keycode(keysym), 0) << keysym;
  x.chord(keysyms);
}

// Types `keysyms` until `done`, again only after a patience that grows (the first keys
// may arrive before the page's view is ready to pass them on).
template <class P>
bool type_until(orvane::test_support::XcbKeyboard& x, xcb_window_t window, const std::vector<std::uint32_t>& keysyms,
                P done) {
  return testing::act_until([&] { type_keys(x, window, keysyms); }, done);
}

constexpr std::uint32_t control_key = 0xffe3, escape_key = 0xff1b;

// Whether the child has ended, without reaping it (its status is read later).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 1, 2, " Z") == 0;
}

// The main window as window managers and panels show it: its title, and its icon at
// each size they ask for; the first start puts the program in the applications menu.
TEST(AppProgram, TheMainWindowHasItsTitleAndIconAndTheFirstStartAddsTheLauncher) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  auto running = home.start(dev_app, {"pellum-app-dev"},
                            {{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_GT(running.pid, 0);
  orvane::test_support::XcbClient client(x.display());
  std::optional<xcb_window_t> main_window;
  ASSERT_TRUE(wait_for([&] { return (main_window = program_window(client)).has_value(); }));
  EXPECT_EQ(property(client, *main_window, "_NET_WM_NAME", client.atom("UTF8_STRING")), "Pellum");
  EXPECT_EQ(icon_sizes(property(client, *main_window, "_NET_WM_ICON", XCB_ATOM_CARDINAL)),
            (std::vector<std::uint32_t>{16, 22, 24, 32, 48, 64, 128, 256}));
  ::kill(running.pid, SIGTERM);
  const Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;

  const fs::path share = home.root() / ".local" / "share";
  const std::string entry = slurp(share / "applications" / "pellum-app-dev.desktop");
  EXPECT_NE(entry.find("\nName=Pellum Dev\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=\"" + fs::canonical(dev_app).string() + "\" %u\nIcon=pellum-app-dev\n"), std::string::npos)
      << entry;
  EXPECT_EQ(slurp(share / "icons" / "pellum-app-dev.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_FALSE(fs::exists(share / "applications" / "pellum-app.desktop")) << "the release entry is not touched";

  // Only the first start writes it: an entry the user removed stays removed.
  fs::remove(share / "applications" / "pellum-app-dev.desktop");
  ASSERT_EQ(home.run(dev_app, {"pellum-app-dev"}).code(), 101);
  EXPECT_FALSE(fs::exists(share / "applications" / "pellum-app-dev.desktop"));
}

// Without a tray the main window still has its ways out: Ctrl+W and Escape the page
// leaves hide it (a later start brings it back), and Ctrl+Q quits through the graceful
// path, with status 0.
TEST(AppProgram, CtrlWAndEscapeHideTheMainWindowAndCtrlQQuits) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", x.display()},
                                                                 {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  auto running = home.start(release_app, {"pellum-app"}, env);
  ASSERT_GT(running.pid, 0);
  orvane::test_support::XcbKeyboard client(x.display());
  std::optional<xcb_window_t> main_window;
  ASSERT_TRUE(wait_for([&] { return (main_window = program_window(client)).has_value(); }));
  const auto hidden = [&] { return !viewable(client, *main_window); };

  for (const std::vector<std::uint32_t>& keys : {std::vector<std::uint32_t>{control_key, 'w'}, {escape_key}}) {
    EXPECT_TRUE(type_until(client, *main_window, keys, hidden)) << keys.back();
    EXPECT_TRUE(still_running(running.pid)) << "hiding does not quit";
    ASSERT_EQ(home.run(release_app, {"pellum-app"}, env).code(), 0);
    ASSERT_TRUE(wait_for([&] { return viewable(client, *main_window); }));
  }

  EXPECT_TRUE(type_until(client, *main_window, {control_key, 'q'}, [&] { return ended(running.pid); }));
  const Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
}

}  // namespace
}  // namespace orvane::desktop_app

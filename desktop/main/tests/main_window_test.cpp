// The main window and the quit path over an in-memory shell: windows brought back from
// wherever they are, and quits that stop a recording once, exit once, and never wait
// for a recording that is not there.
#include "orvane/desktop_main/main_window.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_main {
namespace {

using desktop_test_support::FakeShell;
using namespace std::chrono_literals;

int count(const std::vector<std::string>& calls, std::string_view call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Waits for the shell's exit request, as a loaded machine may take its time.
std::optional<int> wait_for_exit(const FakeShell& shell) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!shell.exit_code() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return shell.exit_code();
}

TEST(MainWindow, BuildsTheMainWindowOnceWithItsSize) {
  FakeShell shell;
  int refreshed = 0;
  const commands::MainWindowServices services{[] { return false; }, [&] { ++refreshed; }};
  desktop_main::commands::show_main_window(shell, services);
  desktop_main::commands::show_main_window(shell, services);
  const auto window = shell.window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.page, "pellum.html");
  EXPECT_EQ(window->spec.width, 1040);
  EXPECT_EQ(window->spec.height, 780);
  EXPECT_EQ(window->spec.min_width, 760);
  EXPECT_EQ(window->spec.min_height, 560);
  EXPECT_FALSE(window->spec.hidden_from_screen_share);
  EXPECT_EQ(count(shell.calls(), "create main"), 1);
  EXPECT_EQ(count(shell.calls(), "show application"), 2);
  EXPECT_EQ(refreshed, 2);
}

TEST(MainWindow, AMinimizedWindowOnNoMonitorComesBackCenteredAndFocused) {
  FakeShell shell;
  desktop_main::commands::show_main_window(shell, {});
  shell.set_window("main", /*minimized=*/true, /*on_a_monitor=*/false);
  const auto before = shell.calls().size();
  desktop_main::commands::show_main_window(shell, {});
  const auto calls = shell.calls();
  const std::vector<std::string> steps(calls.begin() + static_cast<long>(before), calls.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"show application", "unminimize main", "center main", "show main",
                                             "focus main"}));
  EXPECT_FALSE(shell.window("main")->minimized);
  EXPECT_TRUE(shell.window("main")->on_a_monitor);
  EXPECT_TRUE(shell.window("main")->visible);
}

TEST(MainWindow, AWindowThatCannotBeBuiltEndsTheStepsAndANewNoteIsStillAsked) {
  FakeShell shell;
  shell.fail_label("main");
  desktop_main::commands::request_new_note(shell, {});
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show application", "create main"}));
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].event, "note:requested");
}

TEST(MainWindow, TheMeetingPromptIsClosedOnlyWhenThere) {
  FakeShell shell;
  desktop_main::commands::close_meeting_prompt_window(shell);
  EXPECT_TRUE(shell.calls().empty());
  desktop_state::WindowSpec prompt;
  prompt.label = "meeting-prompt";
  ASSERT_TRUE(shell.create_window(prompt));
  desktop_main::commands::close_meeting_prompt_window(shell);
  EXPECT_FALSE(shell.has_window("meeting-prompt"));
}

struct Recording {
  std::atomic<bool> running{false};
  std::atomic<int> stops{0};
  std::atomic<int> coach_stops{0};
  bool refuse = false;
};

commands::QuitServices services_for(commands::QuitState& state, Recording& recording) {
  commands::QuitServices services;
  services.state = &state;
  services.recording_running = [&] { return recording.running.load(); };
  services.request_recording_stop = [&]() -> std::expected<void, desktop_state::DesktopError> {
    ++recording.stops;
    if (recording.refuse) return desktop_state::desktop_error("Not recording");
    return {};
  };
  services.stop_coach = [&] { ++recording.coach_stops; };
  services.poll_interval = 5ms;
  return services;
}

TEST(GracefulQuit, IdleQuitsAtOnceWithTheCode) {
  FakeShell shell;
  commands::QuitState state;
  Recording recording;
  desktop_main::commands::graceful_quit(shell, 3, services_for(state, recording));
  EXPECT_EQ(shell.exit_code(), 3);
  EXPECT_EQ(recording.stops, 0);
  EXPECT_EQ(recording.coach_stops, 1);
}

TEST(GracefulQuit, TwoQuitsWhileRecordingStopOnceAndExitOnce) {
  FakeShell shell;
  commands::QuitState state;
  Recording recording;
  recording.running = true;
  const auto services = services_for(state, recording);
  desktop_main::commands::graceful_quit(shell, 0, services);
  desktop_main::commands::graceful_quit(shell, 0, services);
  EXPECT_EQ(recording.stops, 1);
  EXPECT_FALSE(shell.exit_code()) << "quit before the recording stopped";
  recording.running = false;
  EXPECT_EQ(wait_for_exit(shell), 0);
  EXPECT_EQ(count(shell.calls(), "exit 0"), 1);
  EXPECT_EQ(recording.coach_stops, 1);
}

TEST(GracefulQuit, ARefusedStopKeepsRunningAndLetsALaterQuitThrough) {
  FakeShell shell;
  commands::QuitState state;
  Recording recording;
  recording.running = true;
  recording.refuse = true;
  const auto services = services_for(state, recording);
  desktop_main::commands::graceful_quit(shell, 0, services);
  EXPECT_FALSE(shell.exit_code());
  recording.refuse = false;
  desktop_main::commands::graceful_quit(shell, 0, services);
  EXPECT_EQ(recording.stops, 2);
  recording.running = false;
  EXPECT_EQ(wait_for_exit(shell), 0);
}

TEST(GracefulQuit, ARecordingThatNeverStopsIsLeftAtTheDeadline) {
  FakeShell shell;
  commands::QuitState state;
  Recording recording;
  recording.running = true;
  auto services = services_for(state, recording);
  services.release_deadline = 50ms;
  desktop_main::commands::graceful_quit(shell, 0, services);
  EXPECT_EQ(wait_for_exit(shell), 0);
}

// A recording that died leaves its pid file behind; the quit must not wait for it.
TEST(GracefulQuit, AStalePidFileIsNoRecording) {
  const auto path = storage::pid::recording_pid_path();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << orvane::test_support::dead_pid();
  EXPECT_FALSE(commands::live_recording_owner());

  FakeShell shell;
  commands::QuitState state;
  commands::QuitServices services;
  services.state = &state;
  services.recording_running = commands::live_recording_owner;
  services.request_recording_stop = []() -> std::expected<void, desktop_state::DesktopError> {
    ADD_FAILURE() << "asked a dead recording to stop";
    return {};
  };
  desktop_main::commands::graceful_quit(shell, 0, services);
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST(GracefulQuit, ALiveOwnerIsARecording) {
  ASSERT_TRUE(storage::pid::create().has_value());
  EXPECT_TRUE(commands::live_recording_owner());
  ASSERT_TRUE(storage::pid::remove().has_value());
  EXPECT_FALSE(commands::live_recording_owner());
}

// The real pieces: this process records, the quit asks it to stop through its flags
// and ends once `recording.pid` is gone.
TEST(GracefulQuit, OwnRecordingStopsThroughItsFlagsAndTheQuitFollowsItsEnd) {
  ASSERT_TRUE(storage::pid::create().has_value());
  auto recording = std::make_shared<std::atomic<bool>>(true);
  auto stop_requested = std::make_shared<std::atomic<bool>>(false);
  commands::QuitState state;
  auto services = commands::quit_services_for(recording, stop_requested);
  services.state = &state;
  services.poll_interval = 5ms;
  FakeShell shell;
  desktop_main::commands::graceful_quit(shell, 0, services);
  EXPECT_TRUE(stop_requested->load());
  EXPECT_FALSE(shell.exit_code());
  ASSERT_TRUE(storage::pid::remove().has_value());
  EXPECT_EQ(wait_for_exit(shell), 0);
}

}  // namespace
}  // namespace orvane::desktop_main

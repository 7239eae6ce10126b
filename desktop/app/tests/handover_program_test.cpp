// The `pellum` the desktop program puts on PATH, run while `pellum-app` runs: it works
// in the program's home and says so, and its `record` hands the recording over to the
// running program, which records, stops on `pellum stop` and writes the note into its
// own Library. Under Xvfb with a session bus and a private sound server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "installed_tree.hpp"
#include "orvane/desktop_setup/cli_install.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
namespace cli_setup = desktop_setup::cli_setup;
using testing::AppHome;
using testing::slurp;
using testing::wait_for;
using namespace std::chrono_literals;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::optional<std::uint32_t> heartbeat_pid(const AppHome& home) {
  const auto status = nlohmann::json::parse(slurp(home.data() / "desktop-control/desktop-app.json"), nullptr, false);
  if (!status.is_object() || !status["pid"].is_number_unsigned()) return std::nullopt;
  return status["pid"].get<std::uint32_t>();
}

bool has_note(const fs::path& meetings) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(meetings, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".md") return true;
  return false;
}

TEST(HandOverProgram, ThePellumOnPathWorksInTheProgramsHomeAndHandsItTheRecording) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"));
  // The programs where `make install` puts them: `pellum-app` and `pellum` in one `bin`.
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "opt/pellum", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  const fs::path bin = tree.app.parent_path();
  // The link the About card's install makes: ~/.local/bin/pellum to the `pellum`
  // beside the running `pellum-app`.
  const auto bundled = cli_setup::find_bundled_cli(cli_setup::program_folder(bin.parent_path()));
  ASSERT_TRUE(bundled);
  const auto linked = cli_setup::install_symlink(*bundled, home.root());
  ASSERT_TRUE(linked);
  const std::string on_path = linked->link;
  ASSERT_EQ(on_path, (home.root() / ".local/bin/pellum").string());

  auto app = home.start((bin / "pellum-app").c_str(), {"pellum-app"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const bool up = wait_for([&] { return heartbeat_pid(home) == static_cast<std::uint32_t>(app.pid); }, 90s);
  const auto stop_app = [&] {
    ::kill(app.pid, SIGTERM);
    return app.finish().err;
  };
  if (!up) FAIL() << "no heartbeat from the program: " << stop_app();

  const std::map<std::string, std::optional<std::string>> terminal = {{"PULSE_SERVER", pulse.server()}};
  const auto paths = home.run(on_path.c_str(), {"pellum", "paths"}, terminal);
  EXPECT_EQ(paths.code(), 0) << paths.err;
  EXPECT_TRUE(has(paths.out, "config_path: " + home.config().string() + "\norvane_dir: " + home.data().string() + "\n"))
      << paths.out;
  EXPECT_TRUE(has(paths.err, "pellum paths: the desktop program's home " + home.data().string() +
                                 ": this pellum is installed beside " + (bin / "pellum-app").string()))
      << paths.err;

  const auto speech = pulse.speech_file("We agreed to ship the budget on Friday.", "speech");
  auto playing = pulse.play(speech, "micsink");
  // Bounded: a `record` that records in the terminal instead would run until stopped.
  auto recording = home.start(on_path.c_str(), {"pellum", "record", "--title", "Handed over"}, terminal);
  const auto ended = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(recording.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == recording.pid;
  };
  const bool returned = wait_for(ended, 60s);
  if (!returned) ::kill(recording.pid, SIGINT);
  const auto record = recording.finish();
  EXPECT_TRUE(returned) << "`pellum record` recorded in the terminal: " << record.err;
  EXPECT_EQ(record.code(), 0) << record.err;
  EXPECT_TRUE(has(record.err, "Recording request accepted by the running Pellum desktop app.")) << record.err;
  EXPECT_EQ(record.out, "");
  // The program holds the recording slot, not the terminal's command.
  EXPECT_TRUE(has(slurp(home.data() / "recording.pid"), std::to_string(app.pid))) << slurp(home.data() / "recording.pid");
  // Spoken whole, twice, once the program's capture holds its first second: on a busy
  // machine the capture starts a while after it took the slot.
  EXPECT_TRUE(wait_for([&] {
    std::error_code ec;
    const auto bytes = fs::file_size(home.data() / "current.wav", ec);
    return !ec && bytes > 44 + 32'000;
  })) << "the program's capture recorded nothing";
  for (int i = 0; i < 2; ++i) pulse.play(speech, "micsink")->wait();
  const auto stopped = home.run(on_path.c_str(), {"pellum", "stop"}, terminal);
  EXPECT_EQ(stopped.code(), 0) << stopped.err;
  const bool noted = wait_for([&] { return has_note(home.meetings()); }, 120s);
  const std::string app_err = stop_app();
  EXPECT_TRUE(noted) << record.err << stopped.err << app_err;
  EXPECT_FALSE(fs::exists(home.root() / ".orvane")) << "one library: nothing went to the command line's default";
}

}  // namespace
}  // namespace orvane::desktop_app

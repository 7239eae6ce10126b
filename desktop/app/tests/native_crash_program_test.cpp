// The release program killed during a recording on the native road: with its recorder
// helper found where `make install` puts it, the tray's Start Recording records through
// `sysrec` into `native-captures`; `kill -9` of the program leaves the call's movie and
// stems there, the helper stops once its owner is gone, and the next start files the
// call with both stems into `failed-captures`, remembers it and offers it back: the
// main window's card recovers it with one click. Under Xvfb with a session bus, its
// accessibility bus and a private sound server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "installed_tree.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::desktop_app {
namespace native_crash {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The bytes of the stems of `kind` ("voice", "system") in `folder`.
std::uintmax_t stem_bytes(const fs::path& folder, std::string_view kind) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  const std::string suffix = std::string(".") + std::string(kind) + ".wav";
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().ends_with(suffix)) bytes += entry.file_size(ec);
  return bytes;
}

// The names of `folder`'s files.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The audio of the calls in `folder`: movies and stems.
std::vector<std::string> call_audio_in(const fs::path& folder) {
  std::vector<std::string> audio;
  for (const std::string& name : names_in(folder))
    if (name.ends_with(".mov") || name.ends_with(".voice.wav") || name.ends_with(".system.wav")) audio.push_back(name);
  return audio;
}

// `file` of process `pid` in /proc; empty once the process is gone, as reading a
// vanished process's file fails.
std::string proc_text(pid_t pid, std::string_view file) {
  try {
    return testing::slurp(fs::path("/proc") / std::to_string(pid) / file);
  } catch (const std::exception&) {
    return {};
  }
}

// The recorder helpers running under `app`; the program's other children come and go
// while its family is read, so a read that lost one is read again.
std::vector<pid_t> recorders_of(pid_t app) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    try {
      std::vector<pid_t> found;
      for (const pid_t pid : testing::family_of(app))
        if (proc_text(pid, "comm") == "sysrec\n") found.push_back(pid);
      return found;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  return {};
}

// Running, not a zombie waiting for the killed program's reaper.
bool alive(pid_t pid) {
  const std::string stat = proc_text(pid, "stat");
  return ::kill(pid, 0) == 0 && !stat.empty() && !stat.contains(") Z ");
}

std::optional<testing::Shown> tray_entry(const testing::Bus& bus, const std::string& owner, std::string_view label) {
  for (const auto& entry : bus.menu_of(owner))
    if (entry.label == label) return entry;
  return std::nullopt;
}

// A job naming `audio` (any job when empty), by its record in `jobs/` or its archive.
bool job_queued_for(const testing::AppHome& home, const std::string& audio = {}) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home.data() / "jobs", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".json" && testing::slurp(it->path()).contains(audio)) return true;
  return false;
}

// The installed program on a private sound server, desktop and session bus, recording
// from the tray through its recorder.
class NativeCrashProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_SKIP_PULSE_UNDER_TSAN();
    ASSERT_FALSE(tree.app.empty()) << why;
    ASSERT_EQ(atspi.status(), 0);
    home.use_cores(1);
    ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n"));
  }

  testing::AppHome home;
  std::string why;
  testing::ProgramTree tree;
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  testing::AtspiClient atspi;
  std::string session = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  fs::path native = home.data() / "native-captures";
  fs::path failed = home.meetings() / "failed-captures";

  NativeCrashProgram() : tree(testing::installed_tree(home, home.root() / "prefix", why)) {}

  testing::AppHome::Running start() const {
    return home.start(tree.app.c_str(), {"pellum-app"},
                      {{"DISPLAY", desktop.display()},
                       {"DBUS_SESSION_BUS_ADDRESS", session},
                       {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                       {"PULSE_SERVER", pulse.server()}});
  }

  // Both stems hold a few seconds.
  bool recorded() const { return stem_bytes(native, "voice") > 500'000 && stem_bytes(native, "system") > 500'000; }

  // Starts a recording from the tray of `app` and waits until both stems hold a few
  // seconds; the recorder helpers then running under it (none when it never recorded).
  std::vector<pid_t> record_from_the_tray(pid_t app) const {
    testing::Bus bus(session);
    std::optional<std::string> owner;
    if (!testing::wait_for([&] { return (owner = bus.tray_owner(app)).has_value(); })) return {};
    for (const auto until = std::chrono::steady_clock::now() + 90s;
         !recorded() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1s))
      if (const auto record = tray_entry(bus, *owner, "Start Recording"); record && record->enabled)
        bus.click(*owner, record->id);
    return recorded() ? recorders_of(app) : std::vector<pid_t>{};
  }
};

TEST_F(NativeCrashProgram, ACallKilledWithTheProgramIsOfferedBackWhereMakeInstallPutsIt) {
  auto first = start();
  ASSERT_GT(first.pid, 0);
  testing::EndsWithTheTest first_ends{first.pid};
  const auto recorders = record_from_the_tray(first.pid);
  ASSERT_EQ(recorders.size(), 1u) << "the tray's Start Recording never recorded through sysrec: "
                                  << ::testing::PrintToString(names_in(native));
  ::kill(first.pid, SIGKILL);
  first.finish();
  first_ends.pid = -1;
  // Its owner gone, the recorder closes its files and ends.
  const bool recorder_ended = testing::wait_for([&] { return !alive(recorders.front()); }, 60s);
  if (!recorder_ended) ::kill(recorders.front(), SIGKILL);
  ASSERT_TRUE(recorder_ended) << "sysrec kept recording after the program was killed";
  ASSERT_FALSE(call_audio_in(native).empty()) << "the killed recording left nothing behind";

  // The next start files the call with both stems, remembers it and offers it back.
  auto second = start();
  ASSERT_GT(second.pid, 0);
  testing::EndsWithTheTest second_ends{second.pid};
  const fs::path pointer = home.data() / "abandoned-capture";
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(pointer); }, 90s))
      << "no abandoned capture remembered; failed-captures holds " << ::testing::PrintToString(names_in(failed));
  const fs::path movie = testing::slurp(pointer);
  EXPECT_EQ(movie.parent_path(), failed);
  EXPECT_EQ(movie.extension(), ".mov");
  fs::path base = movie;
  base.replace_extension();
  EXPECT_GT(fs::file_size(base.string() + ".voice.wav"), 500'000u);
  EXPECT_GT(fs::file_size(base.string() + ".system.wav"), 500'000u);
  EXPECT_TRUE(call_audio_in(native).empty()) << ::testing::PrintToString(names_in(native));

  std::string words;
  const bool offered = testing::wait_for(
      [&] {
        testing::press_accessible_named(second.pid, "Later");
        words = testing::accessible_words(second.pid);
        return words.contains("We found a recording that stopped unexpectedly. Recover it?");
      },
      90s);
  ASSERT_TRUE(offered) << words;
  const bool recovered = testing::wait_for(
      [&] {
        if (fs::exists(pointer)) testing::press_accessible_named(second.pid, "Recover recording");
        return !fs::exists(pointer) && job_queued_for(home, movie.string());
      },
      60s);
  EXPECT_TRUE(recovered) << "Recover recording queued nothing for " << movie;
  ::kill(second.pid, SIGTERM);
  second.finish();
  second_ends.pid = -1;
}

// The recorder killed while the program lives: the call it recorded is handed on, not
// lost, and nothing of it is left in `native-captures`.
TEST_F(NativeCrashProgram, ARecorderKilledDuringACallHandsItsCallOnWhereMakeInstallPutsIt) {
  auto app = start();
  ASSERT_GT(app.pid, 0);
  testing::EndsWithTheTest ends{app.pid};
  const auto recorders = record_from_the_tray(app.pid);
  ASSERT_EQ(recorders.size(), 1u) << ::testing::PrintToString(names_in(native));
  ::kill(recorders.front(), SIGKILL);

  // Queued as a job, or filed for the Recovery Center and offered back.
  const fs::path pointer = home.data() / "abandoned-capture";
  const auto handed_on = [&] {
    return call_audio_in(native).empty() && (job_queued_for(home) || fs::exists(pointer));
  };
  const bool done = testing::wait_for(handed_on, 60s);
  ::kill(app.pid, SIGTERM);
  const std::string err = app.finish().err;
  ends.pid = -1;
  EXPECT_TRUE(done) << "native-captures: " << ::testing::PrintToString(names_in(native))
                    << "\njobs: " << ::testing::PrintToString(names_in(home.data() / "jobs")) << "\n" << err;
}

}  // namespace native_crash
}  // namespace orvane::desktop_app

// The release program killed during a recording on the native road: with its recorder
// helper found where `make install` puts it, the tray's Start Recording records through
// `sysrec` into `native-captures`; `kill -9` of the program leaves the call's movie and
// stems there, the helper stops once its owner is gone, and the next start files the
// call with both stems into `failed-captures`, remembers it and offers it back: the
// main window's card recovers it with one click. A call the command line recorded and
// was killed is offered back so too, as that call. A quick thought killed so on the
// microphone's road is recovered as the quick thought it was, dated when it began, not
// as a meeting of the calendar event under way when it is filed. Each kind a user starts
// (a quick thought from its key, a live transcript from its shortcut, the command line's
// quick thought, live session and call), killed and not yet collected, is filed as the
// recording it was at the next start of `pellum-app`, every header whole, and offered back;
// the next `pellum live`, and the program's live transcript, file a killed live session
// before they record over it; and a filing killed at its writes is finished once by the
// next start. Under Xvfb
// with a session bus, its accessibility bus and a private sound server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/test_support/env.hpp"
#include "atspi_page.hpp"
#include "installed_tree.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/copied_home.hpp"
#include "orvane/test_support/kill_at_write.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"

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

// The data size a WAV's header states.
std::uintmax_t stated_data(const fs::path& wav) {
  const std::string bytes = testing::slurp(wav);
  if (bytes.size() < 44) return 0;
  std::uintmax_t size = 0;
  for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[40 + i]);
  return size;
}

constexpr std::string_view offer = "We found a recording that stopped unexpectedly. Recover it?";

std::uintmax_t size_of(const fs::path& file) {
  std::error_code ec;
  const auto bytes = fs::file_size(file, ec);
  return ec ? 0 : bytes;
}

// A file as a record of `data` names it: relative to the data directory when it lies in
// it, else absolute.
std::string named_by_record(const fs::path& data, const fs::path& file) {
  const fs::path relative = file.lexically_relative(data);
  return !relative.empty() && *relative.begin() != ".." ? relative.string() : file.string();
}

// The capture the `abandoned-capture` pointer in `data` names.
fs::path pointed_at(const fs::path& data) {
  const fs::path named = testing::slurp(data / "abandoned-capture");
  return named.is_relative() ? data / named : named;
}

// The job records naming `audio`, in `jobs/` or its archive.
std::size_t jobs_for(const fs::path& data, const fs::path& audio) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data / "jobs", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".json" && !it->path().filename().string().starts_with('.') &&
        testing::slurp(it->path()).contains("\"" + named_by_record(data, audio) + "\""))
      ++count;
  return count;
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
    if (it->path().extension() == ".json" &&
        testing::slurp(it->path()).contains(audio.empty() ? audio : named_by_record(home.data(), audio)))
      return true;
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

  // Quit from the tray of `app`, and how the program then ended.
  testing::Outcome quit_from_the_tray(testing::AppHome::Running& app) const {
    testing::Bus bus(session);
    const auto owner = bus.tray_owner(app.pid);
    EXPECT_TRUE(owner);
    const auto quit = owner ? tray_entry(bus, *owner, "Quit Pellum") : std::nullopt;
    EXPECT_TRUE(quit);
    if (owner && quit) bus.click(*owner, quit->id);
    return app.finish();
  }

  // Both stems hold a few seconds.
  bool recorded() const { return stem_bytes(native, "voice") > 500'000 && stem_bytes(native, "system") > 500'000; }

  // Starts a recording from the tray of `app` and waits until both stems hold a few
  // seconds; the recorder helpers then running under it (none when it never recorded).
  std::vector<pid_t> record_from_the_tray(pid_t app) const {
    testing::Bus bus(session);
    std::optional<std::string> owner;
    if (!testing::wait_for([&] { return (owner = bus.tray_owner(app)).has_value(); })) return {};
    testing::act_until(
        [&] {
          if (const auto record = tray_entry(bus, *owner, "Start Recording"); record && record->enabled)
            bus.click(*owner, record->id);
        },
        [&] { return recorded(); });
    return recorded() ? recorders_of(app) : std::vector<pid_t>{};
  }
};

// The same program with the quick-thought key and the live shortcut on, each of its
// recordings killed and left uncollected while the next start runs, as a launcher that
// collects its children late leaves them.
class KilledRecordingProgram : public NativeCrashProgram {
 protected:
  void SetUp() override {
    NativeCrashProgram::SetUp();
    std::ofstream(home.config(), std::ios::app)
        << "[live_transcript]\nmodel = \"test\"\nsave_wav = true\npromote_on_stop = \"preserve\"\n"
        << "shortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+L\"\n"
        << "[global_hotkey]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+M\"\n";
  }

  fs::path pointer = home.data() / "abandoned-capture";

  std::map<std::string, std::optional<std::string>> sound() const { return {{"PULSE_SERVER", pulse.server()}}; }

  // A program killed with SIGKILL once `act` made `file` hold some seconds of audio, not
  // yet collected: as a launcher that collects its children late leaves it, so the next
  // start comes while it is still there. Collected when the value goes.
  struct Killed {
    testing::AppHome::Running program;
    bool recorded = false;
    // Its streams are left unread: a helper it started may hold them open past its end.
    ~Killed() {
      ::close(program.out);
      ::close(program.err);
      ::waitpid(program.pid, nullptr, 0);
    }
  };
  template <class Act>
  std::unique_ptr<Killed> killed_once(testing::AppHome::Running program, const fs::path& file, Act&& act) const {
    auto killed = std::make_unique<Killed>();
    killed->program = program;
    killed->recorded = testing::act_until(act, [&] { return size_of(file) > 100'000; });
    ::kill(program.pid, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(program.pid), &info, WEXITED | WNOWAIT);
    EXPECT_TRUE(killed->recorded) << file << " never held audio";
    return killed;
  }

  // The command line's `args` killed once `file` holds some seconds of audio.
  std::unique_ptr<Killed> command_line_killed(const std::vector<std::string>& args, const fs::path& file) const {
    return killed_once(home.start(tree.pellum.c_str(), args, sound()), file, [] {});
  }

  // The next start of the desktop program: the capture it filed and remembered, checked
  // whole and offered back in its main window; it is ended before this returns.
  fs::path offered_at_the_next_start(const fs::path& folder) const {
    auto app = start();
    EXPECT_GT(app.pid, 0);
    testing::EndsWithTheTest ends{app.pid};
    const bool remembered = testing::wait_for([&] { return fs::exists(pointer); }, 90s);
    std::string words;
    const bool offered = remembered && testing::wait_for(
                                           [&] {
                                             testing::press_accessible_named(app.pid, "Later");
                                             words = testing::accessible_words(app.pid);
                                             return words.contains(offer);
                                           },
                                           90s);
    ::kill(app.pid, SIGTERM);
    const std::string said = app.finish().err;
    ends.pid = -1;
    EXPECT_TRUE(remembered) << "nothing remembered; " << folder << " holds "
                            << ::testing::PrintToString(names_in(folder)) << "\n" << said;
    EXPECT_TRUE(offered) << words;
    if (!remembered) return {};
    const fs::path filed = pointed_at(home.data());
    EXPECT_EQ(filed.parent_path(), folder);
    EXPECT_GT(size_of(filed), 100'000u) << filed;
    EXPECT_EQ(stated_data(filed), size_of(filed) - 44) << filed << "'s header is not whole";
    return filed;
  }

  // The kind its filing kept beside a filed capture.
  static std::string kept_kind(const fs::path& filed) {
    fs::path record = filed;
    record.replace_extension(".recording.json");
    return fs::exists(record) ? testing::slurp(record) : std::string();
  }
};


// A recording the program was killed in, whose pid another process holds when the
// program starts again: the program itself, started where `pellum-app & wait` in a pid
// namespace of its own starts it (pid 2 there at every start), a kernel thread, or a
// thread of a running `pellum watch`. The pid names no recording then: the next start
// files what the killed one left, offers it back once, and never shows a recording
// under way.
class HeldPidProgram : public NativeCrashProgram {
 protected:
  // The program as the namespace's second process, behind a shell (its first) that
  // outlives it so its recorder may close its files once its owner is gone. `app` is its
  // pid as this test sees it. The namespace and all in it end with the value.
  struct Namespaced {
    testing::AppHome::Running outer;
    pid_t app = -1;
    Namespaced() = default;
    Namespaced(Namespaced&& other) noexcept : outer(std::exchange(other.outer, {})), app(other.app) {}
    Namespaced& operator=(Namespaced&&) = delete;
    ~Namespaced() { end(); }
    void end() {
      if (outer.pid <= 0) return;
      // unshare ignores the termination signal while it waits; killed, it takes its
      // namespace's first process with it (--kill-child), and so everything in it.
      ::kill(outer.pid, SIGKILL);
      outer.finish();
      outer.pid = -1;
    }
  };
  Namespaced start_in_a_pid_namespace() const {
    Namespaced started;
    started.outer = home.start("/usr/bin/unshare",
                               {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "/bin/sh", "-c",
                                "\"$0\" & wait; sleep 60", tree.app},
                               {{"DISPLAY", desktop.display()},
                                {"DBUS_SESSION_BUS_ADDRESS", session},
                                {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                                {"PULSE_SERVER", pulse.server()}});
    std::error_code ec;
    const fs::path program = fs::canonical(tree.app, ec);
    testing::wait_for([&] {
      for (const pid_t pid : testing::family_of(started.outer.pid))
        if (fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec) == program) started.app = pid;
      return started.app > 0;
    });
    return started;
  }

  static bool namespaces_available() {
    const int status = std::system("/usr/bin/unshare --pid --fork --mount-proc /bin/true > /dev/null 2>&1");
    return status == 0;
  }

  // Records from the tray of `app`, kills it outright once both stems hold a few seconds
  // and waits for its recorder to close its files; what `recording.pid` then holds.
  std::string killed_while_recording(pid_t app) const {
    const auto recorders = record_from_the_tray(app);
    EXPECT_EQ(recorders.size(), 1u) << "the tray's Start Recording never recorded through sysrec";
    const std::string named = testing::slurp(home.data() / "recording.pid");
    ::kill(app, SIGKILL);
    for (const pid_t recorder : recorders) {
      const bool ended = testing::wait_for([&] { return !alive(recorder); }, 60s);
      if (!ended) ::kill(recorder, SIGKILL);
      EXPECT_TRUE(ended) << "sysrec kept recording after the program was killed";
    }
    EXPECT_FALSE(call_audio_in(native).empty()) << "the killed recording left nothing behind";
    return named;
  }

  // The next start, `app`: what the killed recording left is filed and remembered once,
  // offered back in the main window, and nothing says a recording is under way (no
  // "Back to recording", Start Recording in the tray, `pellum status` not recording).
  void files_and_offers_once(pid_t app) const {
    const fs::path pointer = home.data() / "abandoned-capture";
    ASSERT_TRUE(testing::wait_for([&] { return fs::exists(pointer); }, 90s))
        << "nothing filed; native-captures holds " << ::testing::PrintToString(names_in(native));
    const fs::path movie = pointed_at(home.data());
    EXPECT_EQ(movie.parent_path(), failed);
    bool back_to_recording = false;
    std::string words;
    const bool offered = testing::wait_for(
        [&] {
          testing::press_accessible_named(app, "Later");
          words = testing::accessible_words(app);
          back_to_recording = back_to_recording || words.contains("Back to recording");
          return words.contains(offer);
        },
        90s);
    EXPECT_TRUE(offered) << words;
    EXPECT_FALSE(back_to_recording) << "the next start showed the killed recording as under way";
    std::size_t movies = 0;
    for (const std::string& name : call_audio_in(failed)) movies += name.ends_with(".mov");
    EXPECT_EQ(movies, 1u) << ::testing::PrintToString(names_in(failed));
    EXPECT_TRUE(call_audio_in(native).empty()) << ::testing::PrintToString(names_in(native));

    testing::Bus bus(session);
    const auto owner = bus.tray_owner(app);
    ASSERT_TRUE(owner);
    const auto record = tray_entry(bus, *owner, "Start Recording");
    EXPECT_TRUE(record && record->enabled) << "the tray does not offer to start a recording";
    const auto status = home.run(tree.pellum.c_str(), {"pellum", "status"});
    const auto said = nlohmann::json::parse(status.out, nullptr, false);
    EXPECT_TRUE(said.is_object() && said.value("recording", true) == false) << status.out << status.err;
  }
};

TEST_F(HeldPidProgram, AStartHandedTheKilledProgramsPidFilesWhatItLeftOnce) {
  if (!namespaces_available()) GTEST_SKIP() << "no pid namespace may be made here";
  auto first = start_in_a_pid_namespace();
  ASSERT_GT(first.app, 0) << "the program did not start in its namespace";
  EXPECT_EQ(killed_while_recording(first.app), "2") << "the program was not pid 2 in its namespace";
  first.end();

  auto second = start_in_a_pid_namespace();
  ASSERT_GT(second.app, 0) << "the program did not start in its namespace";
  files_and_offers_once(second.app);
  second.end();
}

// Whether the program records is its lock's answer, wherever it runs: started in a pid
// namespace of its own, recording from its tray, it is seen recording from outside and
// `pellum stop` from a terminal stops it; the tray then offers Start Recording again, and
// Quit ends the program, which lets its files go.
TEST_F(HeldPidProgram, InAPidNamespaceItIsSeenAndStoppedFromOutsideAndQuits) {
  if (!namespaces_available()) GTEST_SKIP() << "no pid namespace may be made here";
  auto running = start_in_a_pid_namespace();
  ASSERT_GT(running.app, 0) << "the program did not start in its namespace";
  const auto recorders = record_from_the_tray(running.app);
  ASSERT_EQ(recorders.size(), 1u) << "the tray's Start Recording never recorded through sysrec";
  EXPECT_EQ(testing::slurp(home.data() / "recording.pid"), "2") << "the program was not pid 2 in its namespace";

  const auto status = nlohmann::json::parse(home.run(tree.pellum.c_str(), {"pellum", "status"}).out, nullptr, false);
  EXPECT_TRUE(status.is_object() && status.value("recording", false)) << status.dump();
  auto stopping = home.start(tree.pellum.c_str(), {"pellum", "stop"});
  const bool stopped = testing::wait_for([&] { return !alive(stopping.pid); }, 90s);
  if (!stopped) ::kill(stopping.pid, SIGKILL);
  const auto said = stopping.finish();
  EXPECT_TRUE(stopped) << "pellum stop did not return\n" << said.err;
  EXPECT_EQ(said.code(), 0) << said.err;
  EXPECT_TRUE(testing::wait_for([&] { return !alive(recorders.front()); }, 60s)) << "the recording went on";

  testing::Bus bus(session);
  const auto owner = bus.tray_owner(running.app);
  ASSERT_TRUE(owner);
  EXPECT_TRUE(testing::wait_for([&] {
    const auto record = tray_entry(bus, *owner, "Start Recording");
    return record && record->enabled;
  })) << "the tray did not follow the stop";
  const auto after = nlohmann::json::parse(home.run(tree.pellum.c_str(), {"pellum", "status"}).out, nullptr, false);
  EXPECT_TRUE(after.is_object() && !after.value("recording", true)) << after.dump();

  const auto quit = tray_entry(bus, *owner, "Quit Pellum");
  ASSERT_TRUE(quit);
  bus.click(*owner, quit->id);
  EXPECT_TRUE(testing::wait_for([&] { return !alive(running.app); }, 60s)) << "Quit did not end the program";
  EXPECT_FALSE(fs::exists(home.data() / "recording.pid"));
  running.end();
}

// A copy of the data directory: each pid file names a running Pellum process of this
// user that holds none of them (a `pellum watch`). None is a running activity: the
// program starts, offers Start Recording, records from its tray and stops from it, and
// Quit ends it; the process the files named runs on.
TEST_F(HeldPidProgram, OverACopiedDataDirectoryItStartsRecordsAndQuits) {
  testing::AppHome other;
  fs::create_directories(other.root() / "inbox");
  auto watch = other.start(tree.pellum.c_str(), {"pellum", "watch", (other.root() / "inbox").string()});
  ASSERT_GT(watch.pid, 0);
  ASSERT_TRUE(testing::wait_for([&] { return alive(watch.pid); }));
  fs::create_directories(home.data());
  for (const auto name : base::data_files::pid_files)
    std::ofstream(home.data() / name, std::ios::trunc) << watch.pid;

  auto app = start();
  ASSERT_GT(app.pid, 0);
  testing::EndsWithTheTest ends{app.pid};
  const auto recorders = record_from_the_tray(app.pid);
  EXPECT_EQ(recorders.size(), 1u) << "the tray's Start Recording never recorded through sysrec";
  testing::Bus bus(session);
  const auto owner = bus.tray_owner(app.pid);
  ASSERT_TRUE(owner);
  testing::act_until(
      [&] {
        if (const auto stop = tray_entry(bus, *owner, "Stop Recording"); stop && stop->enabled) bus.click(*owner, stop->id);
      },
      [&] {
        const auto record = tray_entry(bus, *owner, "Start Recording");
        return record && record->enabled;
      });
  for (const pid_t recorder : recorders)
    EXPECT_TRUE(testing::wait_for([&] { return !alive(recorder); }, 60s)) << "the recording went on";
  const auto outcome = quit_from_the_tray(app);
  ends.pid = -1;
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
  EXPECT_TRUE(alive(watch.pid)) << "the process the copied pid files named was ended";
  ::kill(watch.pid, SIGTERM);
  watch.finish();
}

// The records of `data`'s jobs still waiting or under way.
std::size_t active_jobs(const fs::path& data) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "jobs", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".json") && !name.starts_with('.') && !name.ends_with(".live.json") && !name.ends_with(".join.json"))
      ++count;
  }
  return count;
}

// A `cp -r` copy of a home in which a recording waits in the queue (its record as this
// version writes it) and a capture filed after a crash waits to be recovered (its
// pointer as an older version wrote it, by the original's absolute path): the program
// started on the copy offers the capture back, its Recover hands the queue to its
// worker, which processes the copy's job into the copy's meetings folder; the files of
// the original, its failed-captures among them, stay as they were.
TEST_F(NativeCrashProgram, OverACopiedHomeItWorksOnlyOnTheCopysFiles) {
  testing::AppHome original;
  ASSERT_TRUE(original.use_test_transcription());
  // Settings that name the home's own folders, as "~/" does wherever the home is.
  std::ofstream(original.config(), std::ios::trunc)
      << "output_dir = \"~/.pellum/meetings\"\n[consent]\nmode = \"off\"\n[transcription]\nmodel = \"test\"\n"
      << "model_path = \"~/models\"\nvad_model = \"\"\nmin_words = 0\n[diarization]\nengine = \"none\"\n";
  const std::string id = "job-20270104120000000-1-1";
  fs::create_directories(original.data() / "jobs");
  std::ofstream(original.data() / "jobs" / (id + ".wav"), std::ios::binary) << test_support::tone_wav();
  std::ofstream(original.data() / "jobs" / (id + ".live.json")) << R"({"version":1,"fed_ms":0})";
  std::ofstream(original.data() / "jobs" / (id + ".json"))
      << nlohmann::json{{"id", id},           {"mode", "meeting"},
                        {"content_type", "meeting"}, {"title", "Original"},
                        {"audio_path", "jobs/" + id + ".wav"}, {"state", "queued"},
                        {"created_at", "2027-01-04T12:00:00+00:00"}, {"retry_count", 0}}
             .dump(2);
  const fs::path filed = original.meetings() / "failed-captures" / "2027-01-04-110000-capture.wav";
  fs::create_directories(filed.parent_path());
  std::ofstream(filed, std::ios::binary) << test_support::tone_wav();
  std::ofstream(fs::path(filed).replace_extension(".recording.json"))
      << R"({"mode":"meeting","started_at":"2027-01-04T11:00:00+00:00","title":"Filed"})";
  std::ofstream(original.data() / "abandoned-capture") << filed.string();
  const auto before = test_support::files_of(original.root());

  fs::copy(original.root(), home.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  auto app = start();
  ASSERT_GT(app.pid, 0);
  testing::EndsWithTheTest ends{app.pid};
  // The program's start hands the waiting job to its worker.
  const fs::path archived = home.data() / "jobs" / "archive" / (id + ".json");
  const bool queue_done = testing::wait_for([&] { return fs::exists(archived); }, 120s);
  EXPECT_TRUE(queue_done) << "the copy's job was not processed";
  // Its outcome's card dismissed, the capture is offered back and recovered.
  const fs::path pointer = home.data() / "abandoned-capture";
  std::string words;
  // The offer comes once no other card shows; its own card has a Dismiss too, so only
  // a card that is not the offer is dismissed.
  const bool offered = queue_done && testing::wait_for(
                                         [&] {
                                           words = testing::accessible_words(app.pid);
                                           if (words.contains(offer)) return true;
                                           if (words.contains("Dismiss")) testing::press_accessible_named(app.pid, "Dismiss");
                                           return false;
                                         },
                                         90s);
  EXPECT_TRUE(offered) << "pointer " << (fs::exists(pointer) ? testing::slurp(pointer) : "gone") << "\n" << words;
  const bool processed = offered && testing::wait_for(
                                        [&] {
                                          if (fs::exists(pointer)) testing::press_accessible_named(app.pid, "Recover recording");
                                          return !fs::exists(pointer) && active_jobs(home.data()) == 0 &&
                                                 names_in(home.data() / "jobs" / "archive").size() >= 2;
                                        },
                                        120s);
  ::kill(app.pid, SIGTERM);
  const std::string said = app.finish().err;
  ends.pid = -1;
  EXPECT_TRUE(processed) << "the recovered capture was not processed\n" << said;
  EXPECT_EQ(test_support::files_of(original.root()), before) << "the copy changed the original's files";
  // The copy's job read the copy's audio, wherever its note then keeps it.
  const auto job = nlohmann::json::parse(testing::slurp(archived), nullptr, false);
  const fs::path audio = job.is_object() ? job.value("audio_path", "") : "";
  EXPECT_TRUE(audio.is_relative() || audio.string().starts_with(home.root().string())) << job.dump();
}

// A job left waiting gets its worker from the program's start, and a worker killed
// while the program follows it is followed by the next: the job is taken to its end
// without another recording or a hand-run `pellum process-queue`, and Quit ends it.
TEST_F(HeldPidProgram, AWorkerKilledUnderTheProgramIsFollowedByTheNext) {
  const fs::path audio = home.root() / "waiting.wav";
  ASSERT_EQ(std::system(("espeak-ng -w '" + audio.string() +
                         "' 'we agreed to ship on friday, and to look at the numbers again next week' 2>/dev/null")
                            .c_str()),
            0);
  const test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  jobs::CaptureJobInfo info;
  info.audio_path = audio;
  info.title = "Waiting";
  const auto job = jobs::enqueue_capture_job(info);
  ASSERT_TRUE(job);
  const std::string id = job->id;

  auto app = start();
  ASSERT_GT(app.pid, 0);
  testing::EndsWithTheTest ends{app.pid};
  std::uint32_t first = 0;
  ASSERT_TRUE(testing::wait_for(
      [&] {
        const auto now = jobs::load_job(id);
        first = now && now->owner_pid ? *now->owner_pid : 0;
        return first != 0 || fs::exists(jobs::job_archive_path(id));
      },
      90s))
      << "the start left the job waiting with no worker";
  ASSERT_NE(first, 0u) << "the worker ended the job before it could be killed";
  ::kill(static_cast<pid_t>(first), SIGKILL);
  EXPECT_TRUE(testing::wait_for([&] { return fs::exists(jobs::job_archive_path(id)); }, 90s))
      << "the killed worker's job waits for good";
  const auto ended = jobs::load_job(id);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->retry_count, 1u) << "the job was not taken again after its worker died";
  EXPECT_NE(ended->owner_pid, std::optional<std::uint32_t>(first));

  const auto outcome = quit_from_the_tray(app);
  ends.pid = -1;
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

TEST_F(HeldPidProgram, AKilledRecordingWhosePidIsAThreadIsFiledAtTheNextStart) {
  struct Row {
    std::string name;
    std::function<std::string()> holder;  // the pid another process now holds
  };
  std::optional<testing::AppHome::Running> watch;
  const Row rows[] = {
      {"a kernel thread",
       [] { return testing::slurp("/proc/2/comm") == "kthreadd\n" ? std::string("2") : std::string(); }},
      {"a thread of a running pellum watch",
       [&] {
         fs::create_directories(home.root() / "inbox");
         watch = home.start(tree.pellum.c_str(), {"pellum", "watch", (home.root() / "inbox").string()});
         std::string thread;
         testing::wait_for([&] {
           std::error_code ec;
           for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(watch->pid) / "task", ec))
             if (task.path().filename() != std::to_string(watch->pid)) thread = task.path().filename().string();
           return !thread.empty();
         });
         return thread;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string holder = row.holder();
    if (holder.empty()) continue;
    for (const fs::path& left : {failed, home.data() / "abandoned-capture"}) fs::remove_all(left);
    auto first = start();
    ASSERT_GT(first.pid, 0);
    killed_while_recording(first.pid);
    first.finish();
    std::ofstream(home.data() / "recording.pid", std::ios::trunc) << holder;

    auto next = start();
    ASSERT_GT(next.pid, 0);
    testing::EndsWithTheTest ends{next.pid};
    files_and_offers_once(next.pid);
    ::kill(next.pid, SIGTERM);
    next.finish();
    ends.pid = -1;
  }
  if (watch) {
    ::kill(watch->pid, SIGTERM);
    watch->finish();
  }
}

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
  const fs::path movie = pointed_at(home.data());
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

// The quick-thought key, the program killed a few seconds in, a meeting of the
// calendar beginning after that: the next start offers it back, and Recover makes the
// note of a quick thought dated when it began, with no meeting of the calendar, saved
// with a warning (no summariser answers) and recorded as the first note saved.
TEST_F(NativeCrashProgram, AQuickThoughtKilledWithTheProgramIsRecoveredAsTheQuickThoughtItWas) {
  std::ofstream(home.config(), std::ios::app)
      << "[global_hotkey]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+M\"\n"
      << "[summarization]\nengine = \"ollama\"\nollama_url = \"http://127.0.0.1:9\"\n"
      << "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n";
  auto first = start();
  ASSERT_GT(first.pid, 0);
  testing::EndsWithTheTest first_ends{first.pid};
  const fs::path capture = home.data() / "current.wav";
  const auto size = [&] {
    std::error_code ec;
    const auto bytes = fs::file_size(capture, ec);
    return ec ? 0 : bytes;
  };
  // A tap of the quick-thought key, again until the key is registered and a thought records.
  test_support::XcbKeyboard keys(desktop.display());
  const auto clicked = std::chrono::system_clock::now();
  ASSERT_TRUE(testing::act_until([&] { keys.chord({0xffe3, 0xffe1, 'm'}); }, [&] { return size() > 100'000; }))
      << "the quick-thought key recorded nothing";
  ::kill(first.pid, SIGKILL);
  first.finish();
  first_ends.pid = -1;
  const auto killed = std::chrono::system_clock::now();

  // A meeting under way from just after the kill: the one a recovery at filing time took.
  const auto stamp = [](std::chrono::system_clock::time_point t) {
    return base::timefmt::format_rfc3339_z(base::timefmt::to_utc(std::chrono::time_point_cast<base::timefmt::Clock::duration>(t)));
  };
  ASSERT_FALSE(home.program_with_calendar_event(tree.app.c_str(),
                                                {{"id", "board"},
                                                 {"title", "Board review"},
                                                 {"start", stamp(killed + 2s)},
                                                 {"end", stamp(killed + 2h)},
                                                 {"attendees", {"Maya Chen"}}})
                   .empty());
  std::this_thread::sleep_until(killed + 3s);

  auto second = start();
  ASSERT_GT(second.pid, 0);
  testing::EndsWithTheTest second_ends{second.pid};
  const fs::path pointer = home.data() / "abandoned-capture";
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(pointer); }, 90s)) << "no abandoned capture remembered";
  std::string words;
  ASSERT_TRUE(testing::wait_for(
      [&] {
        testing::press_accessible_named(second.pid, "Later");
        words = testing::accessible_words(second.pid);
        return words.contains("We found a recording that stopped unexpectedly. Recover it?");
      },
      90s))
      << words;
  std::optional<fs::path> note;
  const bool recovered = testing::wait_for(
      [&] {
        if (fs::exists(pointer)) testing::press_accessible_named(second.pid, "Recover recording");
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home.meetings(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
          if (it->path().extension() == ".md") note = it->path();
        const auto activation = nlohmann::json::parse(testing::slurp(home.data() / "activation-state.json"), nullptr, false);
        return note.has_value() && activation.is_object() && activation.value("firstArtifactSavedAt", nlohmann::json()).is_string();
      },
      120s);
  ::kill(second.pid, SIGTERM);
  const std::string err = second.finish().err;
  second_ends.pid = -1;
  ASSERT_TRUE(note) << "Recover recording made no note\n" << err;
  const std::string text = testing::slurp(*note);
  EXPECT_TRUE(text.contains("type: memo")) << text;
  EXPECT_TRUE(text.contains("step: summarize")) << "not saved with the summary's warning: " << text;
  EXPECT_FALSE(text.contains("Board review")) << text;
  EXPECT_FALSE(text.contains("Maya Chen")) << text;
  const auto at = text.find("\ndate: ");
  ASSERT_NE(at, std::string::npos) << text;
  std::string date = text.substr(at + 7, text.find('\n', at + 1) - at - 7);
  std::erase(date, '\'');
  std::erase(date, '"');
  const auto parsed = base::timefmt::parse_rfc3339(date);
  ASSERT_TRUE(parsed) << date;
  const auto began = base::timefmt::to_time_point(*parsed);
  EXPECT_TRUE(began >= clicked - 2s && began <= killed) << "dated " << date << ", not when it began";
  EXPECT_TRUE(recovered) << "the recovered note, saved with a warning, is not recorded as the first note saved: "
                         << testing::slurp(home.data() / "activation-state.json");
}

// A call the command line recorded (the microphone and the output's monitor in process,
// as two stems and their mix), killed outright: the program's next start files the mix
// with both stems, every header made whole and what the call was beside them, and its
// card recovers it as that call.
TEST_F(NativeCrashProgram, ACallTheCommandLineRecordedIsOfferedBackAsThatCall) {
  const std::map<std::string, std::optional<std::string>> sound = {{"PULSE_SERVER", pulse.server()}};
  auto call = home.start(tree.pellum.c_str(),
                         {"pellum", "record", "--call", "--title", "Weekly sync", "--skip-audio-probe", "a quiet call"},
                         sound);
  ASSERT_GT(call.pid, 0);
  testing::EndsWithTheTest call_ends{call.pid};
  const auto holds = [&](const char* name) {
    std::error_code ec;
    return fs::file_size(home.data() / name, ec) > 100'000 && !ec;
  };
  const bool recorded = testing::wait_for(
      [&] { return holds("current.wav") && holds("current.voice.wav") && holds("current.system.wav"); }, 60s);
  ::kill(call.pid, SIGKILL);
  const std::string said = call.finish().err;
  call_ends.pid = -1;
  ASSERT_TRUE(recorded) << said;

  auto app = start();
  ASSERT_GT(app.pid, 0);
  testing::EndsWithTheTest app_ends{app.pid};
  const fs::path pointer = home.data() / "abandoned-capture";
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(pointer); }, 90s)) << ::testing::PrintToString(names_in(failed));
  const fs::path mix = pointed_at(home.data());
  EXPECT_EQ(mix.parent_path(), failed);
  fs::path base = mix;
  base.replace_extension();
  for (const fs::path& wav : {mix, fs::path(base.string() + ".voice.wav"), fs::path(base.string() + ".system.wav")}) {
    ASSERT_TRUE(fs::exists(wav)) << wav << " " << ::testing::PrintToString(names_in(failed));
    EXPECT_GT(fs::file_size(wav), 100'000u) << wav;
    EXPECT_EQ(stated_data(wav), fs::file_size(wav) - 44) << wav << "'s header is not whole";
  }
  EXPECT_TRUE(testing::slurp(base.string() + ".recording.json").contains("Weekly sync"));
  for (const char* left : {"current.wav", "current.voice.wav", "current.system.wav"})
    EXPECT_FALSE(fs::exists(home.data() / left)) << left;

  std::string words;
  ASSERT_TRUE(testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        words = testing::accessible_words(app.pid);
        return words.contains("We found a recording that stopped unexpectedly. Recover it?");
      },
      90s))
      << words;
  const auto queued_as_the_call = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home.data() / "jobs", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".json") {
        const std::string job = testing::slurp(it->path());
        if (job.contains("\"" + named_by_record(home.data(), mix) + "\"") && job.contains("\"title\": \"Weekly sync\""))
          return true;
      }
    return false;
  };
  const bool recovered = testing::wait_for(
      [&] {
        if (fs::exists(pointer)) testing::press_accessible_named(app.pid, "Recover recording");
        return !fs::exists(pointer) && queued_as_the_call();
      },
      60s);
  EXPECT_TRUE(recovered) << "Recover recording did not queue the call as Weekly sync";
  ::kill(app.pid, SIGTERM);
  app.finish();
  app_ends.pid = -1;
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

TEST_F(KilledRecordingProgram, AQuickThoughtFromItsKeyIsOfferedBackAtTheNextStart) {
  auto app = start();
  ASSERT_GT(app.pid, 0);
  test_support::XcbKeyboard keys(desktop.display());
  const auto killed = killed_once(app, home.data() / "current.wav", [&] { keys.chord({0xffe3, 0xffe1, 'm'}); });
  ASSERT_TRUE(fs::exists(home.data() / "current.wav"));

  const fs::path filed = offered_at_the_next_start(failed);
  EXPECT_TRUE(kept_kind(filed).contains("quick")) << kept_kind(filed);
  EXPECT_FALSE(fs::exists(home.data() / "current.wav")) << "left in the next recording's way";
}

TEST_F(KilledRecordingProgram, ALiveTranscriptFromItsShortcutIsOfferedBackAtTheNextStart) {
  auto app = start();
  ASSERT_GT(app.pid, 0);
  test_support::XcbKeyboard keys(desktop.display());
  const auto killed = killed_once(app, home.data() / "live-transcript.wav", [&] { keys.chord({0xffe3, 0xffe1, 'l'}); });

  const fs::path filed = offered_at_the_next_start(home.data() / "live-sessions");
  fs::path transcript = filed;
  EXPECT_TRUE(fs::exists(transcript.replace_extension(".jsonl"))) << ::testing::PrintToString(names_in(filed.parent_path()));
  EXPECT_FALSE(fs::exists(home.data() / "live-transcript.wav"));
}

TEST_F(KilledRecordingProgram, AQuickThoughtAndALiveSessionTheCommandLineRecordedAreOfferedBack) {
  const struct {
    std::vector<std::string> args;
    fs::path file;
    fs::path folder;
  } rows[] = {
      {{"pellum", "record", "--mode", "quick-thought"}, home.data() / "current.wav", failed},
      {{"pellum", "live"}, home.data() / "live-transcript.wav", home.data() / "live-sessions"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    fs::remove(pointer);
    const auto killed = command_line_killed(row.args, row.file);
    const fs::path filed = offered_at_the_next_start(row.folder);
    if (row.args.back() == "quick-thought") {
      EXPECT_TRUE(kept_kind(filed).contains("quick")) << kept_kind(filed);
    }
    EXPECT_FALSE(fs::exists(row.file));
  }
}

// The next `pellum live` files the killed session's audio and transcript before it
// records over them, says where, and records its own.
TEST_F(KilledRecordingProgram, TheNextLiveSessionFilesAKilledOneBeforeItRecordsOverIt) {
  const fs::path wav = home.data() / "live-transcript.wav";
  const auto killed = command_line_killed({"pellum", "live"}, wav);
  const std::uintmax_t killed_bytes = size_of(wav);
  ASSERT_GT(killed_bytes, 100'000u);

  auto next = home.start(tree.pellum.c_str(), {"pellum", "live"}, sound());
  testing::EndsWithTheTest ends{next.pid};
  std::string said;
  const bool told = testing::read_until(
      next.err, said, [](const std::string& seen) { return seen.contains("An earlier live session ended"); }, 90s);
  const bool recording = testing::wait_for([&] { return size_of(wav) > 50'000; }, 90s);
  ::kill(next.pid, SIGINT);
  said += next.finish().err;
  ends.pid = -1;
  ASSERT_TRUE(told) << said;
  EXPECT_TRUE(recording) << said;
  const auto at = said.find("its audio is kept at ");
  ASSERT_NE(at, std::string::npos) << said;
  const auto start = at + std::string_view("its audio is kept at ").size();
  const fs::path filed = said.substr(start, said.find_first_of(" ,\n", start) - start);
  EXPECT_EQ(filed.parent_path(), home.data() / "live-sessions");
  EXPECT_EQ(size_of(filed), killed_bytes) << "the killed session's audio was not kept whole";
  EXPECT_EQ(stated_data(filed), killed_bytes - 44);
  fs::path transcript = filed;
  EXPECT_TRUE(fs::exists(transcript.replace_extension(".jsonl")));
  // The next session kept its own recording apart.
  std::size_t sessions = 0;
  for (const std::string& name : names_in(home.data() / "live-sessions")) sessions += name.ends_with(".wav");
  EXPECT_EQ(sessions, 2u) << ::testing::PrintToString(names_in(home.data() / "live-sessions"));
}

// The live transcript records where `pellum live` does: a session the command line left
// killed while the program runs (so its start filed nothing) is filed first, its audio
// whole in live-sessions/, and never written over.
TEST_F(KilledRecordingProgram, TheLiveTranscriptFilesAKilledLiveSessionBeforeItRecordsOverIt) {
  auto app = start();
  ASSERT_GT(app.pid, 0);
  testing::EndsWithTheTest ends{app.pid};
  testing::Bus bus(session);
  ASSERT_TRUE(testing::wait_for([&] { return bus.tray_owner(app.pid).has_value(); }));
  const fs::path wav = home.data() / "live-transcript.wav";
  const fs::path sessions = home.data() / "live-sessions";
  std::uintmax_t killed_bytes = 0;
  {
    const auto killed = command_line_killed({"pellum", "live"}, wav);
    killed_bytes = size_of(wav);
  }
  ASSERT_GT(killed_bytes, 100'000u);
  const auto kept_whole = [&] {
    for (const std::string& name : names_in(sessions))
      if (name.ends_with(".wav") && size_of(sessions / name) == killed_bytes) return true;
    return false;
  };
  test_support::XcbKeyboard keys(desktop.display());
  const bool filed = testing::act_until([&] { keys.chord({0xffe3, 0xffe1, 'l'}); },
                                        [&] { return kept_whole() && size_of(wav) > 50'000; });
  ::kill(app.pid, SIGTERM);
  const std::string said = app.finish().err;
  ends.pid = -1;
  EXPECT_TRUE(filed) << "live-sessions holds " << ::testing::PrintToString(names_in(sessions)) << "; "
                     << wav.filename() << " holds " << size_of(wav) << " bytes\n" << said;
  for (const std::string& name : names_in(sessions))
    if (name.ends_with(".wav") && size_of(sessions / name) == killed_bytes)
      EXPECT_EQ(stated_data(sessions / name), killed_bytes - 44) << name << "'s header is not whole";
}

// The environment a user's `pellum` runs in here, for a process that becomes it.
std::vector<std::string> user_environment(const testing::AppHome& home, const std::string& sound) {
  return {"HOME=" + home.root().string(),
          "PATH=/usr/bin:/bin",
          "XDG_CONFIG_HOME=" + (home.root() / ".config").string(),
          "XDG_DATA_HOME=" + (home.root() / ".local/share").string(),
          "XDG_RUNTIME_DIR=" + home.runtime_dir().string(),
          "SPDLOG_LEVEL=off",
          "PULSE_SERVER=" + sound};
}

// A call the command line recorded, killed; then the next `pellum record --call` killed
// in turn while it files the first, at one of its filing's writes: the start after it
// (the desktop program, or the command line's next call) finishes the filing once.
TEST_F(KilledRecordingProgram, AFilingKilledAtItsWritesIsFinishedOnceByTheNextStart) {
  const fs::path data = home.data();
  const std::vector<std::string> call = {"pellum", "record", "--call", "--title", "Weekly sync", "--skip-audio-probe",
                                         "a quiet call"};
  struct KillPoint {
    const char* name;
    std::function<bool(const std::string&)> at;
    bool next_is_the_command_line;
  };
  const KillPoint rows[] = {
      {"the mix half copied", [](const std::string& c) { return c.starts_with("write ") && c.ends_with("-capture.wav.filing"); },
       false},
      {"every file copied, the mix still in place",
       [](const std::string& c) { return c.starts_with("unlink ") && c.ends_with("/.pellum/current.wav"); }, false},
      {"the record half kept", [](const std::string& c) { return c.starts_with("rename ") && c.ends_with(".recording.json"); },
       false},
      {"the mix half copied, the next call after it", [](const std::string& c) {
         return c.starts_with("write ") && c.ends_with("-capture.wav.filing");
       },
       true},
  };
  for (const KillPoint& row : rows) {
    SCOPED_TRACE(row.name);
    for (const fs::path& left : {failed, data / "jobs", pointer}) fs::remove_all(left);
    command_line_killed(call, data / "current.wav").reset();
    ASSERT_GT(size_of(data / "current.voice.wav"), 100'000u);

    const auto env = user_environment(home, pulse.server());
    const auto killed = test_support::run_killed_when(
        [&](const std::string& c, std::size_t) { return row.at(c); },
        [&] {
          std::vector<char*> argv, envp;
          std::vector<std::string> args = call, vars = env;
          for (auto& a : args) argv.push_back(a.data());
          for (auto& v : vars) envp.push_back(v.data());
          argv.push_back(nullptr);
          envp.push_back(nullptr);
          const int quiet = ::open("/dev/null", O_WRONLY);
          ::dup2(quiet, STDOUT_FILENO);
          ::dup2(quiet, STDERR_FILENO);
          ::execve(tree.pellum.c_str(), argv.data(), envp.data());
          return 127;
        },
        home.root(), 120s);
    ASSERT_TRUE(killed.killed) << "the filing's write was never reached: "
                               << ::testing::PrintToString(killed.calls);

    fs::path filed;
    if (row.next_is_the_command_line) {
      auto next = home.start(tree.pellum.c_str(), call, sound());
      testing::EndsWithTheTest ends{next.pid};
      std::string said;
      const bool told = testing::read_until(
          next.err, said, [](const std::string& seen) { return seen.contains("Its audio is kept at "); }, 90s);
      ::kill(next.pid, SIGINT);
      said += next.finish().err;
      ends.pid = -1;
      ASSERT_TRUE(told) << said;
      EXPECT_TRUE(said.contains("recovered as the meeting \"Weekly sync\"")) << said;
      const auto at = said.find("Its audio is kept at ") + std::string_view("Its audio is kept at ").size();
      filed = said.substr(at, said.find(".\n", at) - at);
      EXPECT_EQ(jobs_for(data, filed), 1u) << "not queued once";
      // Queued, the job holds what the recording was; nothing of it stays beside.
      EXPECT_EQ(kept_kind(filed), "") << "the record stays behind its queued capture";
    } else {
      filed = offered_at_the_next_start(failed);
      ASSERT_FALSE(filed.empty());
      EXPECT_TRUE(kept_kind(filed).contains("Weekly sync")) << kept_kind(filed);
    }
    ASSERT_FALSE(filed.empty());
    fs::path base = filed;
    base.replace_extension();
    for (const fs::path& stem : {fs::path(base.string() + ".voice.wav"), fs::path(base.string() + ".system.wav")}) {
      EXPECT_GT(size_of(stem), 100'000u) << stem;
      EXPECT_EQ(stated_data(stem), size_of(stem) - 44) << stem;
    }
    // Filed once, nothing half done beside it.
    std::size_t mixes = 0;
    for (const std::string& name : names_in(failed)) {
      EXPECT_FALSE(name.starts_with('.')) << name << " is left half done";
      mixes += name.ends_with("-capture.wav") || (name.contains("-capture-") && name.ends_with(".wav") &&
                                                   !name.ends_with(".voice.wav") && !name.ends_with(".system.wav"));
    }
    EXPECT_EQ(mixes, 1u) << ::testing::PrintToString(names_in(failed));
    EXPECT_FALSE(fs::exists(data / "recovery-filing.json"));
  }
}

}  // namespace native_crash
}  // namespace orvane::desktop_app

// The five ways a recording ends, on each road the command line records from, through
// the release program on a private sound server: `pellum stop`; Ctrl-C and a closed
// terminal, as a terminal sends them to a recording it runs; the termination signal, as
// a logout or a service manager sends it; and a kill. Each of the first four leaves one
// job of that recording with every header whole; a killed recording is recovered by
// the next start as the recording it was, its capture and stems filed together with
// their headers whole, and that next recording starts clean and keeps its own.
//
// A call is recorded on every capture back-end the settings offer (a monitor named, the
// default output's monitor followed, the tap over the default output), after the
// readiness probe, whose reader leaving lets the output render ahead, so the far side's
// stream begins late. Its two stems share one clock however they end: a tone stopped
// on both sides at one instant stops at one place in both, and a stem that begins after
// the other is named in the note. Each ends where the recording was stopped, with what
// was captured up to then: the sound server is held up across the stop, so that audio
// arrives only after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_home.hpp"
#include "program.hpp"
#include "recording_audio.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app::recording_endings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using test_support::PulseServer;

enum class Ending { Stop, CtrlC, Terminate, HangUp, Kill };

struct Case {
  std::string name;
  Road road;
  Ending ending;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Without reaping it, so its status is still there to collect.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The data size a WAV's header states; none for a file too short to hold one.
std::optional<std::uint32_t> stated_data(const fs::path& wav) {
  const std::string bytes = slurp(wav);
  if (bytes.size() < 44 || !bytes.starts_with("RIFF")) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[40 + i]);
  return size;
}

// Audio past its header, and a header that says how much.
void expect_whole(const fs::path& wav) {
  ASSERT_TRUE(fs::exists(wav)) << wav;
  const auto size = fs::file_size(wav);
  EXPECT_GT(size, 32'000u) << wav << " holds under a second";
  EXPECT_EQ(stated_data(wav), std::optional<std::uint32_t>(size - 44)) << wav << "'s header is not whole";
}

fs::path stem_of(const fs::path& audio, const char* kind) {
  fs::path stem = audio;
  stem.replace_extension(fmt::format("{}.wav", kind));
  return stem;
}

// The job records of the home, by title.
std::map<std::string, nlohmann::json> jobs_by_title(const Home& home) {
  std::map<std::string, nlohmann::json> jobs;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home.data() / "jobs", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() != ".json" || name.ends_with(".live.json")) continue;
    const auto job = nlohmann::json::parse(slurp(it->path()), nullptr, false);
    if (job.is_object() && job.contains("audio_path"))
      jobs[job["title"].is_string() ? job["title"].get<std::string>() : "(none)"] = with_files_opened(job, home);
  }
  return jobs;
}

// Nothing of a recording left where the next one records, nothing set aside beside it.
void expect_clean(const Home& home) {
  for (const auto& entry : fs::directory_iterator(home.data())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("current.")) << name << " was left behind";
    EXPECT_EQ(name.find(".earlier-"), std::string::npos) << name << " was set aside";
  }
}

// The two sides of a call: a tone into the microphone and another on the speakers, each
// stopped by its player's end.
constexpr double near_tone = 300;
constexpr double far_tone = 700;
// What each side plays after that, to the end.
constexpr double near_end_tone = 400;
constexpr double far_end_tone = 900;

// Whether a stem's last 300 ms hold the tone: the recording's end reached that side.
bool ends_with(const fs::path& stem, double frequency) {
  const auto levels = tone_levels(stem, frequency);
  return levels.size() >= 3 && std::all_of(levels.end() - 3, levels.end(), [](double level) { return level > tone_floor; });
}

class RecordingEndings : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ORVANE_SKIP_PULSE_UNDER_TSAN();
    home.write_config("[consent]\nmode = \"off\"\n" + GetParam().road.settings);
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Only the test holds the terminal's other side: closing it is the window closing.
    ASSERT_EQ(::fcntl(master, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(slave, F_SETFD, FD_CLOEXEC), 0);
  }
  void TearDown() override {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }

  bool call() const { return GetParam().road.name != "Microphone"; }

  // A call's two sides play before it starts, so the probe hears the far one.
  void play_both() {
    if (!call()) return;
    near = server.play(tone(server, near_tone), "micsink");
    far = server.play(tone(server, far_tone), "speakers");
  }

  // Both sides' tones stop at one instant once both stems hold them, and once the stems
  // have grown past it, each side plays its end tone to the end.
  void stop_both_and_play_to_the_end() {
    const auto voice = capture(home, "voice");
    const auto system = capture(home, "system");
    ASSERT_TRUE(wait_until([&] { return holds(voice, near_tone) && holds(system, far_tone); }));
    ::kill(near->pid(), SIGKILL);
    ::kill(far->pid(), SIGKILL);
    (void)near->wait();
    (void)far->wait();
    ASSERT_TRUE(grows_by(voice, 1.5) && grows_by(system, 1.5));
    near = server.play(tone(server, near_end_tone), "micsink");
    far = server.play(tone(server, far_end_tone), "speakers");
    ASSERT_TRUE(wait_until([&] {
      return holds(voice, near_end_tone) && holds(system, far_end_tone);
    }));
  }

  // The stems of a call's audio: the tone both sides stopped at once stops at one place
  // in both; when it was stopped (not killed), a far side that began late is named in
  // the note, one that did not is not.
  void expect_one_clock(const fs::path& audio, const nlohmann::json& job, bool stopped) {
    const auto voice = stem_of(audio, "voice");
    const auto system = stem_of(audio, "system");
    const auto voice_stop = tone_stop(voice, near_tone);
    const auto system_stop = tone_stop(system, far_tone);
    ASSERT_TRUE(voice_stop && system_stop) << audio;
    EXPECT_NEAR(*voice_stop, *system_stop, 0.1) << "the voice stem stops at " << *voice_stop
                                                << " s, the system stem at " << *system_stop << " s";
    const auto voice_start = tone_start(voice, near_tone);
    const auto system_start = tone_start(system, far_tone);
    ASSERT_TRUE(voice_start && system_start) << audio;
    if (!stopped) return;
    const auto named = warnings_about(job, "system");
    const bool begins_late = std::ranges::count(named, "stem-begins-late") == 1;
    if (*system_start - *voice_start >= 0.7) EXPECT_TRUE(begins_late) << "begins " << *system_start << " s in";
    if (*system_start - *voice_start <= 0.3) EXPECT_FALSE(begins_late) << "begins " << *system_start << " s in";
  }

  // A recording of `title` on the case's road, holding a few seconds on each file it
  // writes when it returns; after a kill, once it has filed and queued what the killed
  // recording `recovered` left (its files are copied, so a filed name shows before the
  // killed files go), so the files read are its own.
  Running record(const std::string& title, const std::optional<std::string>& recovered = std::nullopt) {
    std::vector<std::string> args = GetParam().road.args;
    args.insert(args.end(), {"--title", title});
    // The recording alone runs on the terminal: `stop` and `status` come from elsewhere.
    home.run_on_terminal(master >= 0 ? slave : -1);
    auto running = home.start(args, {{"PULSE_SERVER", server.server()}});
    home.run_on_terminal(-1);
    // Its own files, not what a recording before it left: the slot is its.
    if (!wait_until([&] { return slurp(home.data() / "recording.pid").starts_with(std::to_string(running.pid)); }))
      ADD_FAILURE() << "the recording never took the slot";
    if (recovered && !wait_until([&] { return jobs_by_title(home).contains(*recovered); }))
      ADD_FAILURE() << "the killed recording was never filed and queued";
    std::vector<fs::path> files{capture(home)};
    if (call()) files.insert(files.end(), {capture(home, "voice"), capture(home, "system")});
    for (const fs::path& file : files)
      if (!wait_until([&] { return seconds_in(file) > 1.5; })) ADD_FAILURE() << file << " never held audio";
    return running;
  }

  // Ends the recording as the case says, a call's sound server held up across the end
  // (its streams deliver what they captured before it only after it); its outcome.
  Outcome end(Running& running) {
    const bool held = call() && GetParam().ending != Ending::Kill;
    if (held) ::kill(server.pid(), SIGSTOP);
    std::optional<Running> stopping;
    switch (GetParam().ending) {
      case Ending::Stop:
        stopping = home.start({"stop"}, {{"PULSE_SERVER", server.server()}});
        break;
      case Ending::CtrlC:
        EXPECT_EQ(::write(master, "\x03", 1), 1);
        break;
      case Ending::Terminate:
        ::kill(running.pid, SIGTERM);
        break;
      case Ending::HangUp:
        ::close(std::exchange(master, -1));
        break;
      case Ending::Kill:
        ::kill(running.pid, SIGKILL);
        break;
    }
    if (held) {
      std::this_thread::sleep_for(700ms);
      ::kill(server.pid(), SIGCONT);
    }
    if (stopping) {
      const Outcome stopped = stopping->finish();
      EXPECT_EQ(stopped.code(), 0) << stopped.err;
    }
    return finish(running);
  }

  // A recording that does not end is killed, so a failure cannot hang the test.
  static Outcome finish(Running& running) {
    const bool ended = wait_until([&] { return has_exited(running.pid); }, 120s);
    if (!ended) ::kill(running.pid, SIGKILL);
    Outcome outcome = running.finish();
    EXPECT_TRUE(ended) << "the recording did not end\n" << outcome.err;
    return outcome;
  }

  // The worker the recording started has run every job to its end (this home has no
  // model, so each fails with its audio kept).
  void wait_for_the_worker() const {
    EXPECT_TRUE(wait_until([&] {
      const auto status = nlohmann::json::parse(home.run({"status"}).out, nullptr, false);
      return status.is_object() && status.value("processing", true) == false;
    }, 60s));
  }

  // The job of `title`, its audio and (on a call's road) both stems whole, on one clock;
  // `stopped`: it was stopped (not killed), and both stems reach where it was.
  void expect_job_of(const std::string& title, bool stopped = false) {
    const auto jobs = jobs_by_title(home);
    const auto job = jobs.find(title);
    ASSERT_NE(job, jobs.end()) << "no job of " << title << ": " << ::testing::PrintToString(jobs.size());
    const fs::path audio = job->second.value("audio_path", std::string());
    expect_whole(audio);
    for (const char* kind : {"voice", "system"}) {
      if (call())
        expect_whole(stem_of(audio, kind));
      else
        EXPECT_FALSE(fs::exists(stem_of(audio, kind))) << "a stem of another recording was filed with " << title;
    }
    if (!call() || title != "Weekly sync") return;
    expect_one_clock(audio, job->second, stopped);
    if (!stopped) return;
    EXPECT_TRUE(ends_with(stem_of(audio, "voice"), near_end_tone)) << "the voice stem ends before the stop";
    EXPECT_TRUE(ends_with(stem_of(audio, "system"), far_end_tone)) << "the system stem ends before the stop";
    for (const char* stem : {"voice", "system"})
      EXPECT_EQ(std::ranges::count(warnings_about(job->second, stem), "stem-ends-early"), 0) << stem;
  }

  PulseServer server;
  std::unique_ptr<test_support::BackgroundProgram> near;
  std::unique_ptr<test_support::BackgroundProgram> far;
  Home home;
  int master = -1;
  int slave = -1;
};

TEST_P(RecordingEndings, LeaveThatRecordingOrItsRecovery) {
  play_both();
  auto first = record("Weekly sync");
  if (call()) ASSERT_NO_FATAL_FAILURE(stop_both_and_play_to_the_end());
  const Outcome ended = end(first);
  if (GetParam().ending != Ending::Kill) {
    EXPECT_EQ(ended.code(), 0) << ended.err;
    EXPECT_NE(ended.err.find("Queued meeting processing for Weekly sync.\n"), std::string::npos) << ended.err;
    wait_for_the_worker();
    EXPECT_EQ(jobs_by_title(home).size(), 1u);
    expect_job_of("Weekly sync", true);
    expect_clean(home);
    return;
  }
  ASSERT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL) << ended.status;

  // The next start recovers it as the recording it was and records its own afresh.
  if (master >= 0) ::close(std::exchange(master, -1));
  auto next = record("Retro", "Weekly sync");
  const Outcome stopped = home.run({"stop"}, {{"PULSE_SERVER", server.server()}});
  EXPECT_EQ(stopped.code(), 0) << stopped.err;
  const Outcome second = finish(next);
  EXPECT_EQ(second.code(), 0) << second.err;
  EXPECT_NE(second.err.find("[pellum] An earlier recording ended before it was stopped; it is recovered as the "
                            "meeting \"Weekly sync\" begun "),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("refusing to overwrite"), std::string::npos) << second.err;
  wait_for_the_worker();
  const auto jobs = jobs_by_title(home);
  EXPECT_EQ(jobs.size(), 2u);
  expect_job_of("Weekly sync");
  expect_job_of("Retro");
  const fs::path recovered = jobs.count("Weekly sync") ? jobs.at("Weekly sync").value("audio_path", "") : "";
  EXPECT_EQ(fs::path(recovered).parent_path().filename(), "failed-captures") << recovered;
  expect_clean(home);
}

// The microphone alone, and a call on each back-end: a monitor named, the default
// output's monitor followed, the tap over the default output.
const Road roads[] = {
    {"Microphone", {"record"}, ""},
    {"Call", {"record", "--call"}, ""},
    {"CallOnANamedMonitor", {"record", "--call", "--source", "mic", "--source", "speakers.monitor"}, ""},
    {"CallOnTheTap", {"record"},
     "[recording]\ncapture_backend = \"core-audio-tap\"\n[recording.sources]\ncall = \"auto\"\n"},
};
const std::pair<const char*, Ending> endings[] = {{"Stop", Ending::Stop},
                                                  {"CtrlC", Ending::CtrlC},
                                                  {"Terminate", Ending::Terminate},
                                                  {"HangUp", Ending::HangUp},
                                                  {"Kill", Ending::Kill}};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Road& road : roads)
    for (const auto& [name, ending] : endings) all.push_back({road.name + name, road, ending});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordingEndings, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A recording killed outright whose pid another process holds by the time anyone looks
// is no recording: `status` says so, `stop` has nothing to wait for, and the next
// `record` recovers it. A `stop` waits while the recording's process lives, and no
// longer: one that does not answer and is then killed ends the wait with a sentence.
class HeldPid : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_SKIP_PULSE_UNDER_TSAN();
    home.write_config("[consent]\nmode = \"off\"\n");
  }

  // `record --title title`, once it holds the slot and a second and a half of its own
  // audio: a killed recording's capture stays where the next one records until that one
  // has filed it, and is known by its file and length.
  Running record(const std::string& title) {
    const auto left = identity(capture(home));
    auto running = home.start({"record", "--title", title}, {{"PULSE_SERVER", server.server()}});
    if (!wait_until([&] { return slurp(home.data() / "recording.pid") == std::to_string(running.pid); }))
      ADD_FAILURE() << "the recording never took the slot";
    if (!wait_until([&] {
          const auto now = identity(capture(home));
          return now && now != left && seconds_in(capture(home)) > 1.5;
        }))
      ADD_FAILURE() << "the recording holds no audio";
    return running;
  }

  static std::optional<std::pair<ino_t, off_t>> identity(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_ino, st.st_size};
  }

  // A program run that must end within `limit`: killed and failed otherwise.
  static Outcome ended_within(Running running, std::chrono::seconds limit) {
    const bool ended = wait_until([&] { return has_exited(running.pid); }, limit);
    if (!ended) ::kill(running.pid, SIGKILL);
    Outcome outcome = running.finish();
    EXPECT_TRUE(ended) << "still running after " << limit.count() << " s\n" << outcome.err;
    return outcome;
  }

  // The next recording recovers the killed "Weekly sync", and stops when asked.
  void next_recording_recovers() {
    auto next = record("Retro");
    const Outcome stopped = ended_within(home.start({"stop"}, {{"PULSE_SERVER", server.server()}}), 60s);
    EXPECT_EQ(stopped.code(), 0) << stopped.err;
    const Outcome second = ended_within(next, 60s);
    EXPECT_EQ(second.code(), 0) << second.err;
    EXPECT_NE(second.err.find("[pellum] An earlier recording ended before it was stopped; it is recovered as the "
                              "meeting \"Weekly sync\" begun "),
              std::string::npos)
        << second.err;
  }

  // The job of the recording titled `title` once a worker took it from the queue.
  std::optional<nlohmann::json> taken_job(const std::string& title) const {
    const auto jobs = nlohmann::json::parse(home.run({"jobs", "--all", "--json"}).out, nullptr, false);
    if (!jobs.is_array()) return std::nullopt;
    for (const auto& job : jobs)
      if (job.value("title", "") == title && job.value("state", "") != "queued") return job;
    return std::nullopt;
  }

  PulseServer server;
  Home home;
};

TEST_F(HeldPid, AKilledRecordingWhosePidAThreadHoldsIsNoRecording) {
  fs::create_directories(home.root() / "inbox");
  auto watch = home.start({"watch", (home.root() / "inbox").string()});
  std::string watch_thread;
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(watch.pid) / "task", ec))
      if (task.path().filename() != std::to_string(watch.pid)) watch_thread = task.path().filename().string();
    return !watch_thread.empty();
  })) << "pellum watch runs no second thread";
  struct Row {
    std::string name;
    std::string holder;
  };
  std::vector<Row> rows = {{"a thread of a running pellum watch", watch_thread}};
  if (slurp("/proc/2/comm") == "kthreadd\n") rows.push_back({"a kernel thread", "2"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto first = record("Weekly sync");
    ::kill(first.pid, SIGKILL);
    (void)first.finish();
    std::ofstream(home.data() / "recording.pid", std::ios::trunc) << row.holder;

    const auto status = nlohmann::json::parse(home.run({"status"}).out, nullptr, false);
    EXPECT_TRUE(status.is_object() && status.value("recording", true) == false) << status.dump();
    const Outcome stopped = ended_within(home.start({"stop"}), 30s);
    EXPECT_EQ(stopped.code(), 0) << stopped.err;
    EXPECT_NE(stopped.err.find("No recording or live transcript in progress."), std::string::npos) << stopped.err;
    next_recording_recovers();
  }
  ::kill(watch.pid, SIGTERM);
  (void)watch.finish();
}

// `status` says recording from the moment the slot is taken, so a stop may come while
// the recording still files what a killed one left: it ends the recording as a stop
// does, never as the signal's own end halfway through that filing.
TEST_F(HeldPid, AStopThatComesAsTheRecordingTakesTheSlotEndsItAsAStop) {
  auto first = record("Weekly sync");
  ::kill(first.pid, SIGKILL);
  (void)first.finish();
  auto next = home.start({"record", "--title", "Retro"}, {{"PULSE_SERVER", server.server()}});
  const auto slot_is = [&] { return slurp(home.data() / "recording.pid") == std::to_string(next.pid); };
  const auto end = std::chrono::steady_clock::now() + 40s;
  while (!slot_is() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200us);
  ASSERT_TRUE(slot_is()) << "the recording never took the slot";
  ::kill(next.pid, SIGTERM);  // as `pellum stop` signals the recording it finds
  const Outcome ended = ended_within(next, 60s);
  EXPECT_FALSE(WIFSIGNALED(ended.status)) << "ended by signal " << WTERMSIG(ended.status) << "\n" << ended.err;
  EXPECT_NE(ended.err.find("Stopping recording..."), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("[pellum] An earlier recording ended before it was stopped; it is recovered as the "
                           "meeting \"Weekly sync\" begun "),
            std::string::npos)
      << ended.err;
  const auto status = nlohmann::json::parse(home.run({"status"}).out, nullptr, false);
  EXPECT_TRUE(status.is_object() && status.value("recording", true) == false) << status.dump();
}

TEST_F(HeldPid, AStopWaitsNoLongerThanItsRecordingLives) {
  auto first = record("Weekly sync");
  // A recording that does not answer (stopped), then killed while `stop` waits for it.
  ::kill(first.pid, SIGSTOP);
  auto stopping = home.start({"stop"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(home.data() / "recording.stop"); })) << "stop asked nothing";
  ::kill(first.pid, SIGKILL);
  (void)first.finish();
  const Outcome stopped = ended_within(stopping, 30s);
  EXPECT_NE(stopped.code(), 0);
  EXPECT_NE(stopped.err.find(fmt::format("recording process (PID {}) ended without finishing; the next recording "
                                         "recovers what it left",
                                         first.pid)),
            std::string::npos)
      << stopped.err;
  next_recording_recovers();
}

// A stop run where the holder's process does not show (a container of its own, whose
// /proc holds none of the host's processes) asks the holder by the stop request alone,
// which reaches it wherever it runs, and says it stopped: the signal it cannot send is
// no failure. Every activity `stop` ends.
TEST_F(HeldPid, AStopFromWhereTheHolderDoesNotShowAsksItByTheRequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a pid namespace with a /proc of its own";
  const std::string made = set_up_engine_home(home);
  ASSERT_EQ(made, "") << made;
  std::ofstream(home.config(), std::ios::app) << "[consent]\nmode = \"off\"\n[live_transcript]\nmodel = \"test\"\n";
  struct Row {
    std::string name;
    std::function<Running()> start;  // once it holds its slot
    std::string said;                // by the stop, once its holder let the slot go
  };
  const Row rows[] = {
      {"a recording", [&] { return record("Board"); }, "\"status\": \"queued\""},
      {"a live transcript",
       [&] {
         auto live = home.start({"live"}, {{"PULSE_SERVER", server.server()}});
         if (!wait_until([&] { return slurp(home.data() / "live-transcript.pid") == std::to_string(live.pid); }))
           ADD_FAILURE() << "the live transcript never took its slot";
         return live;
       },
       "Live transcript stopped."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto running = row.start();
    home.run_in_own_pid_namespace(true);
    const Outcome stopped = ended_within(home.start({"stop"}), 60s);
    home.run_in_own_pid_namespace(false);
    EXPECT_EQ(stopped.code(), 0) << stopped.err;
    EXPECT_NE((stopped.out + stopped.err).find(row.said), std::string::npos) << stopped.out << stopped.err;
    const Outcome ended = ended_within(std::move(running), 60s);
    EXPECT_FALSE(WIFSIGNALED(ended.status)) << "ended by signal " << WTERMSIG(ended.status) << "\n" << ended.err;
  }
}

// A recording that a stop ends before it captured anything still leaves the recording
// it recovered queued with a worker to take it: the worker runs, and the job does not wait
// for some later recording.
TEST_F(HeldPid, ARecordingStoppedBeforeItsCaptureLeavesWhatItRecoveredToTheWorker) {
  auto first = record("Weekly sync");
  ::kill(first.pid, SIGKILL);
  (void)first.finish();
  auto next = home.start({"record", "--title", "Retro"}, {{"PULSE_SERVER", server.server()}});
  ASSERT_TRUE(wait_until([&] { return slurp(home.data() / "recording.pid") == std::to_string(next.pid); }))
      << "the recording never took the slot";
  ::kill(next.pid, SIGTERM);
  const Outcome ended = ended_within(next, 60s);
  EXPECT_NE(ended.err.find("it is recovered as the meeting \"Weekly sync\" begun "), std::string::npos) << ended.err;
  // Without a model the worker fails the job; that it left the queue is what shows it ran.
  std::optional<nlohmann::json> job;
  EXPECT_TRUE(wait_until([&] { return (job = taken_job("Weekly sync")).has_value(); }, 60s))
      << "the recovered recording waits with no worker";
}

// A killed recording that a live session files is queued as the recording it was, with
// the note given to it, and with a worker to take it; the note goes with it, into no
// other meeting.
TEST_F(HeldPid, ALiveSessionQueuesTheKilledRecordingItFilesWithItsNotes) {
  auto first = record("Weekly sync");
  const Outcome noted = home.run({"note", "pricing stays"});
  ASSERT_EQ(noted.code(), 0) << noted.err;
  ::kill(first.pid, SIGKILL);
  (void)first.finish();
  auto live = home.start({"live"}, {{"PULSE_SERVER", server.server()}});
  ASSERT_TRUE(wait_until([&] { return slurp(home.data() / "live-transcript.pid") == std::to_string(live.pid); }))
      << "the live session never took its slot";
  ::kill(live.pid, SIGTERM);
  const Outcome ended = ended_within(live, 60s);
  EXPECT_NE(ended.err.find("it is recovered as the meeting \"Weekly sync\" begun "), std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find("waits in the desktop app's Recovery Center"), std::string::npos) << ended.err;
  EXPECT_FALSE(fs::exists(home.data() / "current-notes.md")) << "the note stays for the next meeting";
  std::optional<nlohmann::json> job;
  ASSERT_TRUE(wait_until([&] { return (job = taken_job("Weekly sync")).has_value(); }, 60s))
      << "the filed recording was not queued, or waits with no worker";
  EXPECT_NE(job->value("user_notes", "").find("pricing stays"), std::string::npos) << job->dump();
}

}  // namespace
}  // namespace orvane::cli_app::recording_endings

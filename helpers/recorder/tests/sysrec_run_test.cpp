// The real `sysrec` against a private PulseAudio server: the line protocol of a run,
// speech in the right stem, server restarts and lost sources, start failures, a closed
// reader, the test signal, the inventory and the self-tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "movie.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/tone_levels.hpp"

namespace orvane::sysrec {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// One sysrec process: its standard output read line by line, standard error in a file.
class Sysrec {
 public:
  explicit Sysrec(const std::vector<std::string>& args, const fs::path& stderr_file, rlim_t file_limit = 0)
      : stderr_file_(stderr_file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(out[1], 1);
      const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) ::dup2(err, 2);
      if (file_limit > 0) {
        // Past the limit writes fail with EFBIG instead of killing the process.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{file_limit, file_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::vector<char*> argv{const_cast<char*>(SYSREC_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(SYSREC_PATH, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  ~Sysrec() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // The next line, or nothing at the deadline or the end of output.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (fd_ < 0 || left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads until an event of that name (and matching `also`) arrives; its record.
  std::optional<json> wait_for(const std::string& name, std::chrono::milliseconds limit = 10s,
                               const std::function<bool(const json&)>& also = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      if (*line == "ready") {
        if (name == "ready") return json("ready");
        continue;
      }
      auto record = json::parse(*line, nullptr, false);
      if (record.is_object() && record.value("event", "") == name && (!also || also(record))) return record;
    }
    return std::nullopt;
  }

  // Reads to the end and waits for the exit status (-signal when killed by one).
  int finish(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (next_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
    }
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return 1000;  // still running
  }

  void signal(int number) const { ::kill(pid_, number); }
  // Waits until the process blocks SIGTERM (its main has begun, its signal thread takes it).
  bool wait_term_blocked(std::chrono::milliseconds limit = 5s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1)))) {
          return true;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  void close_output() {
    ::close(fd_);
    fd_ = -1;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  std::string error_text() const {
    std::ifstream in(stderr_file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Position of the first line with this event, or -1.
  long index_of(const std::string& name) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      auto record = json::parse(lines_[i], nullptr, false);
      if (record.is_object() && record.value("event", "") == name) return static_cast<long>(i);
    }
    return -1;
  }
  std::vector<json> all(const std::string& name) const {
    std::vector<json> found;
    for (const auto& line : lines_) {
      auto record = json::parse(line, nullptr, false);
      if (record.is_object() && record.value("event", "") == name) found.push_back(record);
    }
    return found;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  fs::path stderr_file_;
};

struct Stem {
  int rate = 0;
  std::vector<float> samples;
  double rms(double from, double to) const {
    const auto a = static_cast<std::size_t>(std::max(0.0, from) * rate);
    const auto b = std::min(samples.size(), static_cast<std::size_t>(to * rate));
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += samples[i] * samples[i];
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0;
  }
  double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0; }
  // The first and last 20 ms window that is not near silence, in seconds.
  std::optional<std::pair<double, double>> speech() const {
    std::optional<std::pair<double, double>> found;
    for (double t = 0; t + 0.02 <= seconds(); t += 0.02) {
      if (rms(t, t + 0.02) < 0.01) continue;
      if (!found) found = std::pair(t, t);
      found->second = t + 0.02;
    }
    return found;
  }
};

Stem read_stem(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  Stem stem{info.samplerate, std::vector<float>(static_cast<std::size_t>(info.frames))};
  sf_readf_float(file, stem.samples.data(), info.frames);
  sf_close(file);
  return stem;
}

// Waits until a stream records from source `name`.
bool wait_for_readers(const test_support::PulseServer& server, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!server.recorded_from(name)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}


// A private server plus what the tests do to it.
class SysrecServer : public ::testing::Test {
 protected:
  fs::path out(const char* name) const { return dir_ / name; }
  fs::path err() const { return dir_ / "stderr.txt"; }

  // pactl through a second socket, so the clients' socket can be unloaded and reloaded.
  test_support::RunResult control(std::vector<std::string> args) {
    if (control_.empty()) {
      control_ = (server_.dir() / "control.sock").string();
      server_.load_module({"module-native-protocol-unix", "socket=" + control_, "auth-anonymous=1"});
    }
    args.insert(args.begin(), {"env", "PULSE_SERVER=unix:" + control_, "pactl"});
    return test_support::run_program(args);
  }

  std::string default_source() {
    std::string name = server_.pactl({"get-default-source"}).out;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  std::string module_index(const std::string& module, const std::string& argument) {
    const auto list = server_.pactl({"list", "short", "modules"}).out;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(module) != std::string::npos && line.find(argument) != std::string::npos) {
        return line.substr(0, line.find('\t'));
      }
    }
    return "";
  }

  // Clients see "Connection terminated"; the socket is back at once.
  void restart_client_socket(std::chrono::milliseconds gap) {
    const auto socket = server_.server().substr(5);
    const auto index = module_index("module-native-protocol-unix", "socket=" + socket);
    ASSERT_FALSE(index.empty());
    control({});  // the control socket exists before the clients' one goes away
    ASSERT_TRUE(control({"unload-module", index}).ok());
    std::this_thread::sleep_for(gap);
    ASSERT_TRUE(control({"load-module", "module-native-protocol-unix", "socket=" + socket, "auth-anonymous=1"}).ok());
  }

  test_support::PulseServer server_;
  test_support::TempDir temp_;
  fs::path dir_ = temp_.path();
  std::string control_;
};

TEST_F(SysrecServer, NormalRunPutsEachVoiceInItsStemAndStopsCleanly) {
  const auto speech = server_.speech_file("the quarterly numbers look good", "speech");
  Sysrec run({out("call.mov").string(), "--microphone-name", "mic"}, err());
  ASSERT_EQ(run.next_line(), "ready");
  EXPECT_EQ(json::parse(*run.next_line()), json::parse(R"({"event":"microphone_selected","name":"mic","configured":true})"));
  const auto stems = json::parse(*run.next_line());
  EXPECT_EQ(stems["event"], "stems");
  EXPECT_EQ(stems["voice_stem"], out("call.voice.wav").string());
  EXPECT_EQ(stems["system_stem"], out("call.system.wav").string());
  auto mic_format = run.wait_for("audio_format", 10s, [](const json& r) { return r["source"] == "microphone"; });
  ASSERT_TRUE(mic_format);
  EXPECT_EQ((*mic_format)["device_name"], "mic");
  EXPECT_EQ((*mic_format)["format_id"], "lpcm");

  // The sources deliver once both are live; then one phrase to the output, one into
  // the microphone.
  ASSERT_TRUE(run.wait_for("health", 5s, [](const json& r) { return r["call_audio_live"] == true && r["mic_live"] == true; }));
  server_.play(speech, "speakers")->wait();
  server_.play(speech, "micsink")->wait();
  std::this_thread::sleep_for(300ms);
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 0) << run.error_text();

  const auto closed = run.index_of("stems_closed");
  ASSERT_GE(closed, 0);
  EXPECT_LT(closed, run.index_of("stopCapture_returned"));
  EXPECT_LT(run.index_of("stopCapture_returned"), run.index_of("mov_finalized"));
  EXPECT_LT(run.index_of("mov_finalized"), run.index_of("finalize_complete"));
  EXPECT_EQ(run.all("mov_finalized")[0]["path"], out("call.mov").string());
  EXPECT_GE(run.all("finalizing").size(), 1u);

  const auto system = read_stem(out("call.system.wav"));
  const auto voice = read_stem(out("call.voice.wav"));
  EXPECT_EQ(system.rate, 48000);
  const auto system_speech = system.speech();
  const auto voice_speech = voice.speech();
  ASSERT_TRUE(system_speech) << "speech played to the output is in the system stem";
  ASSERT_TRUE(voice_speech) << "speech into the microphone is in the voice stem";
  EXPECT_GT(system_speech->second - system_speech->first, 1.0);
  EXPECT_GT(voice_speech->second - voice_speech->first, 1.0);
  EXPECT_GT(voice_speech->first, system_speech->second - 0.1) << "neither stem hears the other source";
  const auto record = run.all("stems_closed")[0];
  EXPECT_EQ(record["system_frames"].get<std::size_t>(), system.samples.size());
  EXPECT_EQ(record["voice_frames"].get<std::size_t>(), voice.samples.size());

  const auto movie = movieDuration(out("call.mov"));
  ASSERT_TRUE(movie);
  EXPECT_NEAR(*movie, system.seconds(), 0.25);
}

// Where a tone stops in a stem or track, in seconds from its start: the end of its last
// 10 ms that is not near silence.
std::optional<double> tone_stop(const Stem& stem) {
  for (double t = std::floor(stem.seconds() * 100) / 100; t >= 0.01; t -= 0.01)
    if (stem.rms(t - 0.01, t) > 0.05) return t;
  return std::nullopt;
}

// Track `track` of a movie (0 system, 1 microphone), decoded by ffmpeg.
Stem read_track(const fs::path& movie, int track, const fs::path& wav) {
  const auto decoded =
      test_support::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + movie.string(), "-map",
                                 fmt::format("0:a:{}", track), "-c:a", "pcm_f32le", "file:" + wav.string()});
  EXPECT_TRUE(decoded.ok()) << "ffmpeg";
  return read_stem(wav);
}

// The two stems and the movie's two tracks share one clock: a tone into the microphone
// and another on the output, stopped at one instant, stop within one 100 ms chunk of
// each other in all four. A reader of the output's monitor that came and went just
// before (a readiness check) leaves that output rendered ahead, so its stream delivers
// a second or so after the microphone's.
TEST_F(SysrecServer, BothStemsAndTracksShareOneClock) {
  std::vector<std::unique_ptr<test_support::BackgroundProgram>> players;
  for (const auto& [frequency, sink] : {std::pair(300, "micsink"), std::pair(700, "speakers")}) {
    const auto tone = dir_ / fmt::format("tone-{}.wav", frequency);
    ASSERT_TRUE(test_support::run_program({"sox", "-n", "-r", "48000", "-c", "1", tone.string(), "synth", "60", "sine",
                                           std::to_string(frequency), "vol", "0.5"})
                    .ok());
    players.push_back(server_.play(tone, sink));
  }
  {
    test_support::BackgroundProgram reader({"parec", "--latency-msec=20", "--device=speakers.monitor"});
    ASSERT_TRUE(wait_for_readers(server_, "speakers.monitor"));
    std::this_thread::sleep_for(500ms);  // the reader hears the output for a while
  }
  Sysrec run({out("call.mov").string(), "--microphone-name", "mic"}, err());
  ASSERT_EQ(run.next_line(), "ready");
  // Both tones heard for a second and more, stopped at one instant, and a second and a
  // half recorded after.
  const auto grown = [](const json& now, const json& then, std::uint64_t frames) {
    const auto more = [&](const char* key) {
      return now[key].get<std::uint64_t>() >= then[key].get<std::uint64_t>() + frames;
    };
    return more("mic_frames_written") && more("system_frames_written");
  };
  const auto heard = [](const json& r) {
    return r["mic_level"].get<int>() > 0 && r["call_audio_level"].get<int>() > 0;
  };
  const auto both = run.wait_for("health", 20s, heard);
  ASSERT_TRUE(both) << run.error_text();
  const auto playing = run.wait_for("health", 20s, [&](const json& r) { return heard(r) && grown(r, *both, 48'000); });
  ASSERT_TRUE(playing) << run.error_text();
  for (const auto& player : players) ::kill(player->pid(), SIGKILL);
  for (const auto& player : players) (void)player->wait();
  ASSERT_TRUE(run.wait_for("health", 20s, [&](const json& r) { return grown(r, *playing, 72'000); }))
      << run.error_text();
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 0) << run.error_text();

  const auto voice = tone_stop(read_stem(out("call.voice.wav")));
  const auto system = tone_stop(read_stem(out("call.system.wav")));
  const auto microphone_track = tone_stop(read_track(out("call.mov"), 1, out("track-1.wav")));
  const auto system_track = tone_stop(read_track(out("call.mov"), 0, out("track-0.wav")));
  ASSERT_TRUE(voice && system && microphone_track && system_track)
      << "a tone is missing: voice " << voice.has_value() << ", system " << system.has_value() << ", microphone track "
      << microphone_track.has_value() << ", system track " << system_track.has_value();
  EXPECT_NEAR(*voice, *system, 0.1) << "the voice stem stops at " << *voice << " s, the system stem at " << *system;
  EXPECT_NEAR(*microphone_track, *system_track, 0.1)
      << "the microphone's track stops at " << *microphone_track << " s, the system's at " << *system_track;
  EXPECT_NEAR(*microphone_track, *voice, 0.1) << "the movie and the stems begin together";
}

TEST_F(SysrecServer, HealthNeverComesBeforeReadyAndEveryLineIsJson) {
  Sysrec run({out("call.mov").string()}, err());
  ASSERT_EQ(run.next_line(), "ready");
  ASSERT_TRUE(run.wait_for("health", 3s, [](const json& r) { return r["call_audio_live"] == true; }));
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 0);
  for (std::size_t i = 1; i < run.lines().size(); ++i) {
    EXPECT_TRUE(json::parse(run.lines()[i], nullptr, false).is_object()) << run.lines()[i];
  }
  EXPECT_EQ(run.index_of("microphone_selected"), -1);
  EXPECT_EQ(run.index_of("microphone_fallback"), -1);
}

TEST_F(SysrecServer, MicrophoneChoice) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;  // the selection event, or "" for none
  };
  const std::vector<Case> cases = {
      {{"--microphone-name", "mic"}, R"({"event":"microphone_selected","name":"mic","configured":true})"},
      {{"--microphone-name", "MIC"},
       R"({"event":"microphone_fallback","name":"MIC","message":"configured mic not found, using default"})"},
      {{"--microphone-name", "mic", "--microphone-name", "other"},
       R"({"event":"microphone_selected","name":"mic","configured":true})"},
      {{"--microphone-name"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{out("call.mov").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    {
      Sysrec run(args, err());
      ASSERT_EQ(run.next_line(), "ready");
      const auto second = json::parse(*run.next_line());
      if (*c.expected != '\0') {
        EXPECT_EQ(second, json::parse(c.expected)) << c.args.back();
      } else {
        EXPECT_EQ(second["event"], "stems");
      }
      run.signal(SIGTERM);
      EXPECT_EQ(run.finish(), 0);
    }
    for (const auto* name : {"call.mov", "call.voice.wav", "call.system.wav"}) fs::remove(out(name));
  }
}

TEST_F(SysrecServer, ExistingStemOrMovieFailsTheStartUntouched) {
  for (const auto* existing : {"call.mov", "call.voice.wav", "call.system.wav"}) {
    { std::ofstream(out(existing)) << "kept from an earlier run"; }
    Sysrec run({out("call.mov").string()}, err());
    EXPECT_EQ(run.finish(), 1) << existing;
    EXPECT_TRUE(run.lines().empty()) << existing;
    EXPECT_NE(run.error_text().find("start failed: "), std::string::npos) << run.error_text();
    EXPECT_NE(run.error_text().find("File exists"), std::string::npos) << run.error_text();
    EXPECT_EQ(contents(out(existing)), "kept from an earlier run");
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) files += entry.path() != err();
    EXPECT_EQ(files, 1u) << existing << ": nothing else was created";
    fs::remove(out(existing));
  }
}

TEST_F(SysrecServer, ServerRestartResumesInANewSegmentJoinedAtStop) {
  Sysrec run({out("call.mov").string()}, err());
  ASSERT_EQ(run.next_line(), "ready");
  ASSERT_TRUE(run.wait_for("health", 3s, [](const json& r) { return r["call_audio_live"] == true; }));
  restart_client_socket(300ms);
  auto interrupted = run.wait_for("capture_interrupted");
  ASSERT_TRUE(interrupted);
  EXPECT_EQ((*interrupted)["will_retry"], true);
  EXPECT_EQ((*interrupted)["error_domain"], "PulseAudio");
  EXPECT_EQ((*interrupted)["error_code"], 11);
  EXPECT_EQ((*interrupted)["attempt"], 0);
  EXPECT_EQ((*interrupted)["reason"], "stream_error");
  auto resumed = run.wait_for("capture_resumed");
  ASSERT_TRUE(resumed) << run.error_text();
  EXPECT_GE((*resumed)["gap_ms"].get<std::int64_t>(), 250);
  EXPECT_GE(run.all("capture_recovery_attempt").size(), 1u);
  EXPECT_EQ(run.all("capture_recovery_attempt").back()["attempt"], (*resumed)["attempt"]);
  const auto part = dir_ / ("call.recovery-" + std::to_string((*resumed)["attempt"].get<int>()) + ".mov");
  EXPECT_TRUE(fs::exists(part));
  std::this_thread::sleep_for(1s);
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 0) << run.error_text();
  EXPECT_GE(run.index_of("mov_finalized"), 0);
  EXPECT_FALSE(fs::exists(part)) << "the segment was joined into the movie";

  const auto system = read_stem(out("call.system.wav"));
  const auto movie = movieDuration(out("call.mov"));
  ASSERT_TRUE(movie);
  EXPECT_NEAR(*movie, system.seconds(), 0.3) << "the joined movie spans the gap as the stem does";
  const auto closed = run.all("stems_closed")[0];
  EXPECT_GT(run.all("health").back()["system_frames_silenced"].get<std::uint64_t>(), 48000u / 5)
      << "the gap is silence in the stem";
  EXPECT_EQ(closed["system_frames"].get<std::size_t>(), system.samples.size());
}

TEST_F(SysrecServer, FailedJoinKeepsEverySegment) {
  Sysrec run({out("call.mov").string(), "--enable-recovery-test-signal"}, err());
  ASSERT_EQ(run.next_line(), "ready");
  ASSERT_TRUE(run.wait_for("health", 5s, [](const json& r) { return r["call_audio_live"] == true; }));
  run.signal(SIGUSR1);
  ASSERT_TRUE(run.wait_for("capture_resumed"));
  // Something else takes the segment's name: the join cannot read it.
  { std::ofstream(out("stranger.mov")) << "not a movie"; }
  fs::rename(out("stranger.mov"), out("call.recovery-1.mov"));
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 1);
  const auto failed = run.all("capture_recovery_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["reason"], "container_finalize");
  const auto mov = run.all("mov_failed");
  ASSERT_EQ(mov.size(), 1u);
  EXPECT_EQ(mov[0]["reason"], "container_finalize");
  EXPECT_GT(run.index_of("finalize_complete"), run.index_of("mov_failed"));
  EXPECT_TRUE(fs::exists(out("call.mov")));
  EXPECT_EQ(contents(out("call.recovery-1.mov")), "not a movie");
  ASSERT_TRUE(movieDuration(out("call.mov"))) << "the first segment's movie is intact";
}

TEST_F(SysrecServer, WholeServerRestartResumes) {
  Sysrec run({out("call.mov").string()}, err());
  ASSERT_EQ(run.next_line(), "ready");
  ASSERT_TRUE(run.wait_for("health", 3s, [](const json& r) { return r["call_audio_live"] == true; }));
  server_.stop();
  auto interrupted = run.wait_for("capture_interrupted");
  ASSERT_TRUE(interrupted);
  EXPECT_EQ((*interrupted)["will_retry"], true);
  test_support::BackgroundProgram restarted({"pulseaudio", "-n", "-F", (server_.dir() / "server.pa").string(),
                                        "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no"});
  ASSERT_TRUE(run.wait_for("capture_resumed", 10s)) << run.error_text();
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 0) << run.error_text();
  EXPECT_GE(run.index_of("mov_finalized"), 0);
}

TEST_F(SysrecServer, ServerThatNeverReturnsEndsAtTheRetryLimit) {
  Sysrec run({out("call.mov").string()}, err());
  ASSERT_EQ(run.next_line(), "ready");
  ASSERT_TRUE(run.wait_for("health", 3s, [](const json& r) { return r["call_audio_live"] == true; }));
  server_.stop();
  EXPECT_EQ(run.finish(), 1);
  std::vector<int> attempts;
  for (const auto& a : run.all("capture_recovery_attempt")) attempts.push_back(a["attempt"]);
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
  const auto failed = run.index_of("capture_recovery_failed");
  ASSERT_GE(failed, 0);
  EXPECT_EQ(run.all("capture_recovery_failed")[0]["reason"], "retry_limit");
  EXPECT_LT(failed, run.index_of("stems_closed"));
  EXPECT_GE(run.index_of("mov_finalized"), 0) << "what was recorded is still finalized";
  EXPECT_GT(read_stem(out("call.system.wav")).samples.size(), 0u);
}

TEST_F(SysrecServer, StopDuringARecoveryFinalizesWithStatusOne) {
  Sysrec run({out("call.mov").string()}, err());
  ASSERT_EQ(run.next_line(), "ready");
  ASSERT_TRUE(run.wait_for("health", 5s, [](const json& r) { return r["call_audio_live"] == true; }));
  server_.stop();
  ASSERT_TRUE(run.wait_for("capture_recovery_attempt"));
  run.signal(SIGTERM);
  run.signal(SIGTERM);  // a second request changes nothing
  EXPECT_EQ(run.finish(), 1) << "the interruption was still open";
  EXPECT_EQ(run.all("stems_closed").size(), 1u);
  EXPECT_EQ(run.all("stopCapture_returned").size(), 1u);
  EXPECT_EQ(run.all("mov_finalized").size(), 1u);
  EXPECT_EQ(run.index_of("mov_failed"), -1) << "the watchdog did not fire";
  EXPECT_GE(run.index_of("finalize_complete"), 0);
}

TEST_F(SysrecServer, NonRetryableErrorEndsTheRun) {
  // The movie cannot grow past 256 KiB: its write error is no sound-server error.
  Sysrec run({out("call.mov").string()}, err(), 256 * 1024);
  ASSERT_EQ(run.next_line(), "ready");
  auto interrupted = run.wait_for("capture_interrupted", 10s);
  ASSERT_TRUE(interrupted);
  EXPECT_EQ((*interrupted)["will_retry"], false);
  EXPECT_EQ((*interrupted)["error_domain"], "FFmpeg");
  EXPECT_EQ(run.finish(), 1);
  EXPECT_EQ(run.index_of("capture_recovery_attempt"), -1);
  EXPECT_GE(run.index_of("stems_closed"), 0);
  EXPECT_GE(run.index_of("finalize_complete"), 0);
}

std::vector<double> tone_levels(const Stem& stem, double frequency) {
  return test_support::tone_levels(stem.samples, stem.rate, frequency);
}

// Each 100 ms of a stem as a letter: 't' the tone, '.' near silence, '?' anything else.
std::string tone_pattern(const Stem& stem, double frequency) {
  std::string pattern;
  const auto tone = tone_levels(stem, frequency);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    const double rms = stem.rms(0.1 * static_cast<double>(i), 0.1 * static_cast<double>(i + 1));
    pattern += tone[i] > 0.05 ? 't' : rms < 1e-3 ? '.' : '?';
  }
  return pattern;
}

std::uint64_t frames_of(const json& health, const char* key) { return health[key].get<std::uint64_t>(); }

// A microphone that goes ends its own stream only: no interruption, the call's side
// records on, the voice stem (and the movie's microphone track) is silence while it is
// missing, and it is taken back when it returns and is made the default input, named
// in the arguments or not.
TEST_F(SysrecServer, AMicrophoneThatGoesIsSilenceUntilItIsBackAndTakenBack) {
  server_.load_module({"module-sine", "sink=micsink", "frequency=300"});
  server_.load_module({"module-sine", "sink=speakers", "frequency=700"});
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "the default input");
    std::vector<std::string> args{out("call.mov").string()};
    if (named) args.insert(args.end(), {"--microphone-name", "mic"});
    {
      Sysrec run(args, err());
      ASSERT_EQ(run.next_line(), "ready");
      const auto heard = run.wait_for("health", 20s, [](const json& r) {
        return r["mic_level"].get<int>() > 0 && frames_of(r, "mic_frames_written") >= 24'000;
      });
      ASSERT_TRUE(heard) << run.error_text();
      const auto index = module_index("module-remap-source", "source_name=mic");
      ASSERT_FALSE(index.empty());
      ASSERT_TRUE(server_.pactl({"unload-module", index}).ok());
      const auto missing = run.wait_for("microphone_missing", 20s);
      ASSERT_TRUE(missing) << run.error_text();
      EXPECT_EQ((*missing)["name"], "mic");
      const auto gone = frames_of(run.all("health").back(), "mic_frames_written");
      ASSERT_TRUE(run.wait_for("health", 20s, [&](const json& r) {
        return r["mic_live"] == false && r["call_audio_live"] == true && frames_of(r, "mic_frames_written") >= gone + 96'000;
      })) << "the voice stem did not go on as silence";
      const std::string input = default_source();
      ASSERT_TRUE(input.ends_with(".monitor")) << input;
      EXPECT_EQ(server_.readers_of(input), input == "speakers.monitor" ? 1 : 0)
          << "the default input, " << input << ", was taken for the microphone";

      server_.load_module({"module-remap-source", "master=micsink.monitor", "source_name=mic"});
      ASSERT_TRUE(server_.pactl({"set-default-source", "mic"}).ok());
      const auto restored = run.wait_for("microphone_restored", 20s);
      ASSERT_TRUE(restored) << run.error_text();
      EXPECT_EQ((*restored)["name"], "mic");
      const auto again = run.wait_for("health", 20s, [](const json& r) { return r["mic_level"].get<int>() > 0; });
      ASSERT_TRUE(again) << "the microphone was not heard again";
      ASSERT_TRUE(run.wait_for("health", 20s, [&](const json& r) {
        return frames_of(r, "mic_frames_written") >= frames_of(*again, "mic_frames_written") + 24'000;
      }));
      EXPECT_EQ(run.index_of("capture_interrupted"), -1) << "the call was interrupted for the microphone";
      // The stream that failed was the microphone's alone: the connection's own failure
      // is still heard, and the run resumes after it.
      ASSERT_NO_FATAL_FAILURE(restart_client_socket(300ms));
      EXPECT_TRUE(run.wait_for("capture_resumed", 20s)) << "a server restart after the microphone came back went unheard";
      EXPECT_TRUE(run.wait_for("health", 20s, [](const json& r) { return r["mic_level"].get<int>() > 0; }));
      run.signal(SIGTERM);
      EXPECT_EQ(run.finish(), 0) << run.error_text();
      EXPECT_EQ(run.index_of("microphone_disconnected") >= 0, named);

      const auto voice = read_stem(out("call.voice.wav"));
      const auto system = read_stem(out("call.system.wav"));
      EXPECT_NEAR(voice.seconds(), system.seconds(), 0.05) << "the voice stem keeps the call's whole time line";
      const std::string pattern = tone_pattern(voice, 300);
      const auto first = pattern.find('t'), last = pattern.rfind('t');
      ASSERT_NE(first, std::string::npos) << pattern;
      const auto hole = pattern.find("..........", first);
      EXPECT_TRUE(hole != std::string::npos && hole < last) << "tone, then silence, then tone again: " << pattern;
      for (const double level : tone_levels(voice, 700)) EXPECT_LT(level, 0.01) << "the speakers reached the voice stem";
      const auto track = read_track(out("call.mov"), 1, out("track-1.wav"));
      EXPECT_NEAR(track.seconds(), voice.seconds(), 0.1) << "the movie's microphone track keeps the time line";
      const auto track_hole = tone_pattern(track, 300).find("..........", first);
      EXPECT_LE(std::max(track_hole, hole) - std::min(track_hole, hole), 1u) << "the track is the stem";
    }
    for (const auto* name : {"call.mov", "call.voice.wav", "call.system.wav", "track-1.wav"}) fs::remove(out(name));
  }
}

// A run started with no microphone at all records the call's side, the voice stem
// silence from the start: the output's monitor the default input fell to is never
// taken for it, and the first microphone plugged in is.
TEST_F(SysrecServer, ARunStartedWithNoMicrophoneTakesTheFirstOnePluggedIn) {
  ASSERT_TRUE(server_.pactl({"unload-module", module_index("module-remap-source", "source_name=mic")}).ok());
  server_.load_module({"module-sine", "sink=speakers", "frequency=700"});
  const std::string input = default_source();
  ASSERT_TRUE(input.ends_with(".monitor")) << input;
  const int readers = server_.readers_of(input);
  Sysrec run({out("call.mov").string()}, err());
  ASSERT_EQ(run.next_line(), "ready");
  const auto missing = run.wait_for("microphone_missing", 20s);
  ASSERT_TRUE(missing) << run.error_text();
  EXPECT_EQ((*missing)["name"], "");
  EXPECT_EQ((*missing)["default_input"], input);
  ASSERT_TRUE(run.wait_for("health", 20s, [](const json& r) {
    return r["call_audio_level"].get<int>() > 0 && frames_of(r, "mic_frames_written") >= 96'000;
  })) << "the voice stem did not go on as silence";
  EXPECT_EQ(server_.readers_of(input), readers + (input == "speakers.monitor" ? 1 : 0))
      << "the default input was taken for the microphone";

  server_.load_module({"module-null-sink", "sink_name=usbsink", "rate=44100"});
  server_.load_module({"module-remap-source", "master=usbsink.monitor", "source_name=usbmic"});
  server_.load_module({"module-sine", "sink=usbsink", "frequency=300"});
  const auto restored = run.wait_for("microphone_restored", 20s);
  ASSERT_TRUE(restored) << run.error_text();
  EXPECT_EQ((*restored)["name"], "usbmic");
  const auto heard = run.wait_for("health", 20s, [](const json& r) { return r["mic_level"].get<int>() > 0; });
  ASSERT_TRUE(heard) << "the microphone plugged in was not heard";
  ASSERT_TRUE(run.wait_for("health", 20s, [&](const json& r) {
    return frames_of(r, "mic_frames_written") >= frames_of(*heard, "mic_frames_written") + 24'000;
  }));
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 0) << run.error_text();

  const auto voice = read_stem(out("call.voice.wav"));
  const auto system = read_stem(out("call.system.wav"));
  EXPECT_EQ(voice.rate, system.rate) << "the silent stem opened at the call's rate";
  EXPECT_NEAR(voice.seconds(), system.seconds(), 0.05);
  const std::string pattern = tone_pattern(voice, 300);
  ASSERT_NE(pattern.find('t'), std::string::npos) << pattern;
  EXPECT_LE(pattern.find('t') - pattern.find_first_not_of('.'), 1u) << "silence, then the microphone: " << pattern;
  EXPECT_GE(pattern.find('t'), 10u) << pattern;
  for (const double level : tone_levels(voice, 700)) EXPECT_LT(level, 0.01) << "the speakers reached the voice stem";
}

// At stop each stream is read until what it captured up to the stop has come, and what
// came after is left out: both stems end at the stop, and where each stream's audio
// began and ended is reported against it. A reader of the output just before leaves the
// output rendered ahead, so its first audio comes late (the sound server's, not the
// recorder's), and the report says where.
TEST_F(SysrecServer, EachStemHoldsWhatItsStreamCapturedUpToTheStop) {
  server_.load_module({"module-sine", "sink=micsink", "frequency=300"});
  server_.load_module({"module-sine", "sink=speakers", "frequency=700"});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      Sysrec run({out("call.mov").string(), "--microphone-name", "mic"}, err());
      ASSERT_EQ(run.next_line(), "ready");
      const auto both = run.wait_for("health", 20s, [](const json& r) {
        return r["mic_level"].get<int>() > 0 && r["call_audio_level"].get<int>() > 0;
      });
      ASSERT_TRUE(both) << run.error_text();
      ASSERT_TRUE(run.wait_for("health", 20s, [&](const json& r) {
        return frames_of(r, "system_frames_written") >= frames_of(*both, "system_frames_written") + 24'000;
      }));
      run.signal(SIGTERM);
      EXPECT_EQ(run.finish(), 0) << run.error_text();
      const auto coverage = run.all("stem_coverage");
      ASSERT_EQ(coverage.size(), 2u);
      EXPECT_LT(run.index_of("stem_coverage"), run.index_of("stems_closed"));
      for (const auto& stem : coverage) {
        SCOPED_TRACE(stem.dump());
        const auto read = read_stem(out(stem["source"] == "microphone" ? "call.voice.wav" : "call.system.wav"));
        EXPECT_LE(stem["trailing_ms"].get<int>(), 10) << "the stem closed before its stream delivered up to the stop";
        const auto speech = read.speech();
        ASSERT_TRUE(speech);
        EXPECT_NEAR(speech->first, stem["leading_ms"].get<int>() / 1000.0, 0.03) << "where its audio begins";
        EXPECT_NEAR(speech->second, read.seconds(), 0.03);
      }
    }
    for (const auto* name : {"call.mov", "call.voice.wav", "call.system.wav"}) fs::remove(out(name));
  }
}

// The microphone is silence for as long as the mute file is there, set before the run
// or lifted during it; the call's side records on.
TEST_F(SysrecServer, TheMicrophoneIsSilenceWhileTheMuteFileIsThere) {
  server_.load_module({"module-sine", "sink=micsink", "frequency=300"});
  server_.load_module({"module-sine", "sink=speakers", "frequency=700"});
  const fs::path mute = out("mic_mute");
  std::ofstream(mute).close();
  Sysrec run({out("call.mov").string(), "--microphone-name", "mic", "--mute-file", mute.string()}, err());
  ASSERT_EQ(run.next_line(), "ready");
  // A report once the call's side is heard too: its stream begins with the silence the
  // sound server rendered ahead, longer on a loaded machine than the microphone's first
  // second.
  const auto muted = run.wait_for("health", 20s, [](const json& r) {
    return r["mic_live"] == true && r["mic_frames_written"].get<std::uint64_t>() >= 48'000 &&
           r["call_audio_level"].get<int>() > 0;
  });
  ASSERT_TRUE(muted) << run.error_text();
  EXPECT_EQ((*muted)["mic_level"], 0);
  fs::remove(mute);
  const auto heard = run.wait_for("health", 10s, [](const json& r) { return r["mic_level"].get<int>() > 0; });
  ASSERT_TRUE(heard) << run.error_text();
  ASSERT_TRUE(run.wait_for("health", 10s, [&](const json& r) {
    return r["mic_frames_written"].get<std::uint64_t>() >= (*heard)["mic_frames_written"].get<std::uint64_t>() + 24'000;
  }));
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 0) << run.error_text();

  const auto voice = read_stem(out("call.voice.wav"));
  const double unmuted = static_cast<double>((*heard)["mic_frames_written"].get<std::uint64_t>()) / voice.rate;
  EXPECT_LT(voice.rms(0, static_cast<double>((*muted)["mic_frames_written"].get<std::uint64_t>()) / voice.rate), 1e-4);
  EXPECT_GT(voice.rms(unmuted, voice.seconds()), 0.01);
  // The call's side is recorded (after the silence until its stream began).
  const auto system = read_stem(out("call.system.wav"));
  EXPECT_GT(system.rms(0, system.seconds()), 0.01);
}

TEST_F(SysrecServer, ClosedReaderStopsTheRun) {
  Sysrec run({out("call.mov").string()}, err());
  ASSERT_EQ(run.next_line(), "ready");
  ASSERT_TRUE(run.wait_for("health", 5s, [](const json& r) { return r["call_audio_live"] == true; }));
  run.close_output();
  EXPECT_EQ(run.finish(10s), 0) << "an orderly stop, not a recording nobody follows";
  EXPECT_TRUE(fs::exists(out("call.mov")));
  const int fd = ::open(out("call.system.wav").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the stem was closed and unlocked";
  ::close(fd);
}

TEST_F(SysrecServer, TestSignalInjectsARecoverableInterruption) {
  Sysrec run({out("call.mov").string(), "--enable-recovery-test-signal"}, err());
  ASSERT_EQ(run.next_line(), "ready");
  ASSERT_TRUE(run.wait_for("health", 3s, [](const json& r) { return r["call_audio_live"] == true; }));
  run.signal(SIGUSR1);
  ASSERT_TRUE(run.wait_for("capture_test_interruption"));
  auto interrupted = run.wait_for("capture_interrupted");
  ASSERT_TRUE(interrupted);
  EXPECT_EQ((*interrupted)["error_code"], 11);
  EXPECT_EQ((*interrupted)["will_retry"], true);
  auto attempt = run.wait_for("capture_recovery_attempt");
  ASSERT_TRUE(attempt);
  EXPECT_EQ((*attempt)["attempt"], 1);
  ASSERT_TRUE(run.wait_for("capture_resumed"));
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 0) << run.error_text();
  EXPECT_FALSE(fs::exists(out("call.recovery-1.mov")));

  Sysrec plain({out("plain.mov").string()}, err());
  ASSERT_EQ(plain.next_line(), "ready");
  plain.signal(SIGUSR1);
  EXPECT_EQ(plain.finish(), -SIGUSR1) << "without the switch SIGUSR1 keeps its default action";
}

TEST_F(SysrecServer, SystemAudioFollowsTheDefaultOutput) {
  const auto speech = server_.speech_file("the system follows the headset", "speech");
  Sysrec run({out("call.mov").string()}, err());
  ASSERT_EQ(run.next_line(), "ready");
  ASSERT_TRUE(run.wait_for("health", 5s, [](const json& r) { return r["call_audio_live"] == true; }));
  server_.load_module({"module-null-sink", "sink_name=headset", "rate=44100"});
  ASSERT_TRUE(server_.pactl({"set-default-sink", "headset"}).ok());
  auto format = run.wait_for("audio_format", 5s, [](const json& r) { return r["sample_rate"] == 44100.0; });
  ASSERT_TRUE(format) << "the system stream moved to the new output's monitor";
  EXPECT_EQ((*format)["source"], "system");
  ASSERT_TRUE(run.wait_for("health", 5s, [](const json& r) { return r["call_audio_live"] == true; }));
  server_.play(speech, "headset")->wait();
  std::this_thread::sleep_for(300ms);
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 0) << run.error_text();
  EXPECT_EQ(run.index_of("capture_interrupted"), -1);
  const auto system = read_stem(out("call.system.wav"));
  EXPECT_EQ(system.rate, 48000) << "the stem keeps its first format";
  const auto speech_span = system.speech();
  ASSERT_TRUE(speech_span);
  EXPECT_GT(speech_span->second - speech_span->first, 1.0);
}

TEST_F(SysrecServer, StopWhileStartingEndsCleanly) {
  for (const auto delay : {0ms, 20ms, 60ms}) {
    {
      Sysrec run({out("call.mov").string()}, err());
      ASSERT_TRUE(run.wait_term_blocked());
      std::this_thread::sleep_for(delay);
      run.signal(SIGTERM);
      const int status = run.finish(10s);
      EXPECT_TRUE(status == 0 || status == 1) << status << " after " << delay.count() << " ms: " << run.error_text();
      if (run.lines().empty() || run.lines()[0] != "ready") {
        std::string seen;
        for (const auto& line : run.lines()) seen += line + "\n";
        EXPECT_EQ(run.index_of("stems"), -1) << "no stems line without ready:\n" << seen;
        EXPECT_EQ(run.index_of("audio_format"), -1);
      }
      if (status == 1 && run.lines().empty()) {
        EXPECT_NE(run.error_text().find("start failed: "), std::string::npos);
      }
    }
    for (const auto* name : {"call.mov", "call.voice.wav", "call.system.wav"}) fs::remove(out(name));
  }
}

TEST_F(SysrecServer, MicrophoneInventory) {
  Sysrec run({"--list-microphones"}, err());
  EXPECT_EQ(run.next_line(), R"({"devices":["mic"]})");
  EXPECT_EQ(run.finish(), 0);
}

TEST(SysrecProgram, WithoutAServer) {
  test_support::TempDir dir;
  test_support::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "nothing.sock").string());
  Sysrec inventory({"--list-microphones"}, dir / "err1");
  EXPECT_EQ(inventory.finish(), 1);
  EXPECT_TRUE(inventory.lines().empty());
  EXPECT_EQ(inventory.error_text().rfind("failed to list microphones: ", 0), 0u) << inventory.error_text();

  Sysrec recording({(dir / "call.mov").string()}, dir / "err2");
  EXPECT_EQ(recording.finish(), 1);
  EXPECT_TRUE(recording.lines().empty());
  EXPECT_EQ(recording.error_text().rfind("start failed: ", 0), 0u) << recording.error_text();
  EXPECT_FALSE(fs::exists(dir / "call.mov"));
  EXPECT_FALSE(fs::exists(dir / "call.voice.wav"));

  Sysrec usage({}, dir / "err3");
  EXPECT_EQ(usage.finish(), 1);
  EXPECT_TRUE(usage.lines().empty());
  EXPECT_EQ(usage.error_text(), "usage: sysrec <output.mov> [--microphone-name <exact name>] [--mute-file <path>]\n");
}

TEST(SysrecProgram, SelfTests) {
  test_support::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--self-test-capture-lifecycle", R"({"event":"capture_lifecycle_self_test","status":"ok","cases":4})"},
      {"--self-test-pcm-decoder", R"({"event":"pcm_decoder_self_test","status":"ok","cases":7,"frames_silenced":80})"},
      {"--self-test-stop-events", R"({"event":"stop_events_self_test","status":"ok","checks":8,"failed_checks":[]})"},
      {"--self-test-capture-recovery",
       R"({"event":"capture_recovery_self_test","status":"ok","checks":48,"failed_checks":[]})"},
  };
  for (const auto& [option, line] : cases) {
    Sysrec run({option}, dir / "err");
    EXPECT_EQ(run.next_line(), line) << option;
    EXPECT_EQ(run.finish(), 0) << option << run.error_text();
  }
}

TEST(SysrecProgram, RecoverySelfTestWithoutAFolderReportsCheck39) {
  test_support::TempDir dir;
  test_support::ScopedEnv tmp("TMPDIR", (dir / "missing").string());
  Sysrec run({"--self-test-capture-recovery"}, dir / "err");
  const auto line = json::parse(*run.next_line());
  EXPECT_EQ(line["status"], "failed");
  EXPECT_EQ(line["checks"], 40);
  EXPECT_EQ(line["failed_checks"], json::array({39}));
  EXPECT_EQ(run.finish(), 1);
  EXPECT_EQ(run.error_text().rfind("capture recovery self-test failed: ", 0), 0u);
}

}  // namespace
}  // namespace orvane::sysrec

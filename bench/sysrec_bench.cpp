// sysrec as a whole process against a private Pulse server with continuous 48 kHz
// sources (a sine into the default output, a sine source as microphone), beside a
// parecord pair capturing the same sources in the same run: CPU per second of audio,
// RSS growth after the first 30 s, silenced frames and zero runs in the stems, stem
// length against wall time, and the time from SIGTERM to `stems_closed`. Then the join
// of two 90-second segments against `ffmpeg -f concat -c copy` on the same parts.
// Usage: sysrec_bench [seconds]   (default 180)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "movie.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buffer;
};

Child spawn_sysrec(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(fds[1], 1);
    std::vector<char*> argv{const_cast<char*>(SYSREC_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SYSREC_PATH, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  child.out = fds[0];
  return child;
}

// The next line within `limit`, or empty.
std::string next_line(Child& child, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    if (const auto nl = child.buffer.find('\n'); nl != std::string::npos) {
      auto line = child.buffer.substr(0, nl);
      child.buffer.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{child.out, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[8192];
    const ssize_t n = ::read(child.out, chunk, sizeof chunk);
    if (n <= 0) return {};
    child.buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

struct StemStats {
  double seconds = 0;
  std::size_t longest_zero_run = 0;
};

StemStats stem_stats(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  StemStats stats{static_cast<double>(info.frames) / info.samplerate, 0};
  std::vector<float> block(48000);
  std::size_t run = 0;
  sf_count_t n;
  while ((n = sf_read_float(file, block.data(), static_cast<sf_count_t>(block.size()))) > 0) {
    for (sf_count_t i = 0; i < n; ++i) {
      run = block[static_cast<std::size_t>(i)] == 0.0f ? run + 1 : 0;
      stats.longest_zero_run = std::max(stats.longest_zero_run, run);
    }
  }
  sf_close(file);
  return stats;
}

std::uint64_t field(const std::string& line, const std::string& key) {
  const auto at = line.find("\"" + key + "\":");
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + key.size() + 3));
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void make_part(const fs::path& path, double seconds) {
  auto movie = orvane::sysrec::MovieWriter::create(path);
  if (!movie || !(*movie)->start({48000, 48000})) std::abort();
  std::vector<float> block(960);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.25f * std::sin(static_cast<float>(i) * 0.0576f);
  for (int i = 0; i < static_cast<int>(seconds * 50); ++i) {
    (void)(*movie)->write(0, block);
    (void)(*movie)->write(1, block);
  }
  (void)(*movie)->finish();
}

void bench_join(const fs::path& dir) {
  make_part(dir / "join.mov", 90);
  make_part(dir / "join.recovery-1.mov", 90);
  fs::copy_file(dir / "join.mov", dir / "a.mov");
  fs::copy_file(dir / "join.recovery-1.mov", dir / "b.mov");
  auto t0 = Clock::now();
  if (!orvane::sysrec::joinMediaParts({{dir / "join.mov", 0}, {dir / "join.recovery-1.mov", 90}}, dir / "join.mov")) {
    std::printf("join failed\n");
  }
  const double ours = seconds_since(t0);
  std::ofstream(dir / "list.txt") << "file '" << (dir / "a.mov").string() << "'\nfile '" << (dir / "b.mov").string()
                                  << "'\n";
  t0 = Clock::now();
  const auto ffmpeg = orvane::test_support::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "concat", "-safe",
                                                    "0", "-i", (dir / "list.txt").string(), "-map", "0", "-c", "copy",
                                                    (dir / "concat.mov").string()});
  const double theirs = seconds_since(t0);
  std::printf("join of two 90 s segments: %.3f s; ffmpeg concat copy: %.3f s%s; ratio %.2f (goal: <= 2)\n", ours,
              theirs, ffmpeg.ok() ? "" : " (ffmpeg failed)", theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const double run_seconds = argc > 1 ? std::atof(argv[1]) : 180.0;
  orvane::test_support::PulseServer server;
  orvane::test_support::TempDir dir;
  server.load_module({"module-sine", "sink=speakers", "frequency=440"});
  server.load_module({"module-sine-source", "source_name=sine", "rate=48000", "frequency=660"});

  Child sysrec = spawn_sysrec({(dir / "call.mov").string(), "--microphone-name", "sine"});
  orvane::test_support::BackgroundProgram parecord_system(
      {"parecord", "--device=speakers.monitor", "--file-format=wav", (dir / "p-system.wav").string()});
  orvane::test_support::BackgroundProgram parecord_mic(
      {"parecord", "--device=sine", "--file-format=wav", (dir / "p-mic.wav").string()});
  if (next_line(sysrec, std::chrono::seconds(10)) != "ready") {
    std::printf("sysrec did not become ready\n");
    return 1;
  }
  // Each source's clock starts with its own first frames written.
  Clock::time_point audio_start;
  std::optional<Clock::time_point> system_start, mic_start;
  std::uint64_t first_frames = 0;
  std::uint64_t first_mic_frames = 0;
  while (!system_start || !mic_start) {
    const auto line = next_line(sysrec, std::chrono::seconds(5));
    if (line.empty()) return 1;
    if (line.find("\"health\"") == std::string::npos) continue;
    if (!system_start && field(line, "system_frames_written") > 0) {
      system_start = Clock::now();
      first_frames = field(line, "system_frames_written");
    }
    if (!mic_start && field(line, "mic_frames_written") > 0) {
      mic_start = Clock::now();
      first_mic_frames = field(line, "mic_frames_written");
    }
  }
  audio_start = std::max(*system_start, *mic_start);
  const double cpu0 = cpu_seconds(sysrec.pid);
  const double pcpu0 = cpu_seconds(parecord_system.pid()) + cpu_seconds(parecord_mic.pid());
  long rss30 = 0;
  std::string last_health;
  while (seconds_since(audio_start) < run_seconds) {
    const auto line = next_line(sysrec, std::chrono::milliseconds(500));
    if (line.find("\"health\"") != std::string::npos) last_health = line;
    if (rss30 == 0 && seconds_since(audio_start) >= 30) rss30 = rss_kib(sysrec.pid);
  }
  const double audio_seconds = seconds_since(audio_start);
  const double cpu = cpu_seconds(sysrec.pid) - cpu0;
  const double pcpu = cpu_seconds(parecord_system.pid()) + cpu_seconds(parecord_mic.pid()) - pcpu0;
  const long rss_end = rss_kib(sysrec.pid);

  const auto term = Clock::now();
  ::kill(sysrec.pid, SIGTERM);
  double stems_closed_ms = -1;
  std::string closed;
  while (true) {
    const auto line = next_line(sysrec, std::chrono::seconds(20));
    if (line.empty()) break;
    if (closed.empty() && line.find("\"stems_closed\"") != std::string::npos) {
      stems_closed_ms = seconds_since(term) * 1000;
      closed = line;
    }
  }
  // Whole stems against the wall time from each source's first frames to the stop.
  auto wall_until_stop = [&](Clock::time_point from, std::uint64_t frames_then) {
    return std::chrono::duration<double>(term - from).count() + static_cast<double>(frames_then) / 48000.0;
  };
  const double system_wall = wall_until_stop(*system_start, first_frames);
  const double mic_wall = wall_until_stop(*mic_start, first_mic_frames);
  int status = 0;
  ::waitpid(sysrec.pid, &status, 0);
  parecord_system.stop();
  parecord_mic.stop();

  const auto system = stem_stats(dir / "call.system.wav");
  const auto voice = stem_stats(dir / "call.voice.wav");
  const double per_second_ms = cpu / audio_seconds * 1000.0;
  std::printf("audio: %.1f s; sysrec exit %d\n", audio_seconds, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::printf("parecord pair CPU: %.2f ms per audio second; sysrec/parecord ratio %.2f\n", pcpu / audio_seconds * 1000.0,
              pcpu > 0 ? cpu / pcpu : 0.0);
  if (rss30 > 0) std::printf("RSS growth after 30 s: %ld KiB (goal: < 2048)\n", rss_end - rss30);
  std::printf("frames silenced: system %llu, mic %llu (goal: 0); longest zero run: system %zu, mic %zu\n",
              static_cast<unsigned long long>(field(last_health, "system_frames_silenced")),
              static_cast<unsigned long long>(field(last_health, "mic_frames_silenced")), system.longest_zero_run,
              voice.longest_zero_run);
  std::printf("stem length vs wall: system %+.3f %%, mic %+.3f %% (goal: within 0.5 %%)\n",
              (system.seconds - system_wall) / system_wall * 100.0, (voice.seconds - mic_wall) / mic_wall * 100.0);
  std::printf("stems_closed after SIGTERM: %.0f ms (goal: < 200)\n", stems_closed_ms);
  const auto p_system = stem_stats(dir / "p-system.wav");
  const auto p_mic = stem_stats(dir / "p-mic.wav");
  std::printf("parecord lengths: system %.2f s, mic %.2f s; sysrec stems: system %.2f s, mic %.2f s\n",
              p_system.seconds, p_mic.seconds, system.seconds, voice.seconds);
  bench_join(dir.path());
  std::printf("sysrec_cpu_ms_per_audio_second: %.2f (goal: < 20)\n", per_second_ms);
  return 0;
}

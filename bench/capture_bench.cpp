// Dual-source recording from a private Pulse server (48 kHz sines on both sources)
// beside two parecord processes capturing the same sources, as a whole process. Reports
// overloads, slots missing from either source, exact-zero runs in the stems, RSS growth
// after the first 30 s, and CPU per second of audio against the parecord pair.
// CAPTURE_BENCH_SECONDS shortens the run (default 180).
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "orvane/capture/dual_source.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace {

using namespace std::chrono_literals;

double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double child_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Runs of at least 160 exact zeros (10 ms) in a stem.
std::size_t zero_runs(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return 0;
  std::vector<short> samples(static_cast<std::size_t>(info.frames));
  sf_read_short(file, samples.data(), info.frames);
  sf_close(file);
  std::size_t runs = 0, run = 0;
  for (short s : samples) {
    run = s == 0 ? run + 1 : 0;
    if (run == 160) ++runs;
  }
  return runs;
}

}  // namespace

int main() {
  const int seconds = std::getenv("CAPTURE_BENCH_SECONDS") ? std::atoi(std::getenv("CAPTURE_BENCH_SECONDS")) : 180;
  orvane::test_support::PulseServer server;
  orvane::test_support::TempDir home;
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (home / "data").string());
  server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  server.load_module({"module-sine", "sink=speakers", "frequency=500"});

  orvane::config::Config config;
  config.recording.sources = orvane::config::SourcesConfig{std::nullopt, std::string("speakers.monitor")};
  config.live_transcript.recording_sidecar = false;
  config.call_detection.apps = {};
  auto plan = orvane::capture::resolve_call_source(config);
  if (!plan) {
    std::fprintf(stderr, "capture_bench: %s\n", plan.error().text().c_str());
    return 1;
  }
  orvane::test_support::BackgroundProgram voice_rec({"parecord", "--device=mic", "--rate=48000", "--format=float32le",
                                                (home / "voice.wav").string()});
  orvane::test_support::BackgroundProgram system_rec({"parecord", "--device=speakers.monitor", "--rate=48000",
                                                 "--format=float32le", (home / "system.wav").string()});

  // The recorder's report lines go to a file we read afterwards.
  const int saved = ::dup(2);
  std::FILE* report = std::fopen((home / "report.txt").c_str(), "w");
  ::dup2(::fileno(report), 2);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  const double cpu0 = own_cpu_seconds();
  std::thread recorder([&] {
    (void)orvane::capture::record_dual_source(home / "bench.wav", stop, config,
                                              std::get<orvane::capture::DualSource>(*plan), std::nullopt);
  });
  std::this_thread::sleep_for(std::chrono::seconds(std::min(30, seconds)));
  const long rss30 = rss_kib();
  std::this_thread::sleep_for(std::chrono::seconds(std::max(0, seconds - 30)));
  const long rss_end = rss_kib();
  const double parecord_cpu = child_cpu_seconds(voice_rec.pid()) + child_cpu_seconds(system_rec.pid());
  stop->store(true);
  recorder.join();
  const double cpu = own_cpu_seconds() - cpu0;
  voice_rec.stop();
  system_rec.stop();
  std::fflush(stderr);
  ::dup2(saved, 2);
  std::fclose(report);

  const auto text = orvane::test_support::read_text(home / "report.txt");
  std::smatch m;
  unsigned long total = 0, both = 0, voice_only = 0, system_only = 0;
  if (std::regex_search(text, m, std::regex(R"((\d+) slots total, \d+% with both sources \((\d+) both, (\d+) voice-only, (\d+) system-only\))"))) {
    total = std::stoul(m[1]);
    both = std::stoul(m[2]);
    voice_only = std::stoul(m[3]);
    system_only = std::stoul(m[4]);
  }
  std::string log;
  if (std::filesystem::exists(home / "data/logs/orvane.log")) log = orvane::test_support::read_text(home / "data/logs/orvane.log");
  std::size_t overloads = 0;
  for (auto at = log.find("audio_input_overload"); at != std::string::npos; at = log.find("audio_input_overload", at + 1)) {
    ++overloads;
  }
  const double audio_secs = static_cast<double>(total) / 10.0;
  const double ms_per_sec = audio_secs > 0 ? cpu * 1000.0 / audio_secs : 0;
  const double parecord_ms = audio_secs > 0 ? parecord_cpu * 1000.0 / audio_secs : 0;
  std::printf("slots %lu (both %lu, voice-only %lu, system-only %lu)\n", total, both, voice_only, system_only);
  std::printf("overload reports %zu\n", overloads);
  std::printf("exact-zero runs: voice %zu, system %zu\n", zero_runs(home / "bench.voice.wav"),
              zero_runs(home / "bench.system.wav"));
  std::printf("RSS after 30 s %ld KiB, at the end %ld KiB, growth %ld KiB (goal: < 2048)\n", rss30, rss_end,
              rss_end - rss30);
  std::printf("parecord pair: %.2f ms CPU per second of audio\n", parecord_ms);
  std::printf("capture_bench: %.2f ms CPU per second of audio, %.1fx the parecord pair (goal: < 20 ms)\n", ms_per_sec,
              parecord_ms > 0 ? ms_per_sec / parecord_ms : 0.0);
  return 0;
}

// Call detection's cost: one detection pass (the settings file, the /proc walk, the
// attribution closure and one checker answer from its cache) on generated /proc folders
// of 500 and 2,000 processes, beside a bare walk that only reads each process's `stat`;
// the real `pellum-micprobe`'s "full" and "device" answers on a private PulseAudio server
// with a fake call application recording; and the CPU the loop takes over 60 s with its
// defaults on this machine (reported, no goal). This machine's own /proc is timed too, for
// scale: the kernel's files cost more to read than generated ones.
//
// Usage: call_detect_bench [--quick]   (--quick: a 5 s idle window)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "best_time.hpp"
#include "orvane/desktop_calls/call_detection.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace fs = std::filesystem;
namespace cd = orvane::desktop_calls::call_detect;
using namespace std::chrono_literals;

namespace {

// A /proc of `count` processes under init: mostly system programs, a few applications
// and a Zoom with helpers, each with `stat` and an `exe` link.
void make_proc(const fs::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    const int pid = 100 + i;
    const int ppid = i < 10 ? 1 : 100 + (i % 10);
    std::string exe = fmt::format("/usr/bin/tool-{}", i % 97);
    if (i % 50 == 0) exe = fmt::format("/opt/app-{}/app-{}", i, i);
    if (i == count / 2) exe = "/opt/zoom/zoom";
    const fs::path dir = root / std::to_string(pid);
    fs::create_directories(dir);
    std::ofstream(dir / "stat") << fmt::format("{} ({}) S {} {} {} 0 -1 4194560 1234 0 0 0 10 5 0 0 20 0 1 0 100\n",
                                               pid, fs::path(exe).filename().string().substr(0, 15), ppid, pid, pid);
    fs::create_symlink(exe, dir / "exe");
  }
}

// Only what any walk must do: list the folder and read each `stat`.
std::size_t bare_walk(const fs::path& root) {
  std::size_t bytes = 0;
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return 0;
  const int fd = ::dirfd(dir);
  char buffer[1024];
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int file = ::openat(fd, (std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) continue;
    const ssize_t n = ::read(file, buffer, sizeof buffer);
    if (n > 0) bytes += static_cast<std::size_t>(n);
    ::close(file);
  }
  ::closedir(dir);
  return bytes;
}

double cpu_seconds_self() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process from its `stat`, in seconds.
double cpu_seconds_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 0; rest >> field; ++i)
    if (i == 11 || i == 12) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct PassFigures {
  double pass_ms = 0;
  double walk_ms = 0;
};

// A folder in memory where the machine has one, as /proc is: a walk of a folder on disk
// would time the disk's cache, not the walk.
struct MemoryDir {
  MemoryDir() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "pellum-call-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~MemoryDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
  fs::path path;
};

PassFigures pass_at(int processes, const fs::path& micprobe) {
  MemoryDir dir;
  const fs::path proc = dir / "proc";
  make_proc(proc, processes);
  const fs::path config = dir / "config.toml";
  std::ofstream(config) << "[call_detection]\nenabled = true\n";
  cd::CallDetector detector({proc, micprobe, 100, 2s});
  cd::DetectionLoopServices services;
  services.settings = std::make_shared<const orvane::desktop_state::Settings>(config);
  services.offer_call_prompt = [](std::string, std::string, std::optional<std::string>) { return true; };
  cd::DetectionLoop loop(detector, services);
  // The first pass asks in full; the measured ones within 5 s answer from the cache.
  const auto t0 = std::chrono::steady_clock::now();
  (void)loop.pass(t0);
  int step = 0;
  constexpr int passes = 20;
  PassFigures figures;
  figures.pass_ms = orvane::bench::best_ms(5, [&] {
                      for (int i = 0; i < passes; ++i) (void)loop.pass(t0 + std::chrono::milliseconds(++step));
                    }) /
                    passes;
  figures.walk_ms = orvane::bench::best_ms(5, [&] {
                      for (int i = 0; i < passes; ++i) (void)bare_walk(proc);
                    }) /
                    passes;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const fs::path micprobe = MICPROBE_PATH;
  orvane::test_support::PulseServer server;
  orvane::test_support::LineProgram zoom({FAKE_CALL_APP});
  if (zoom.next_line() != "ready") {
    std::fprintf(stderr, "call_detect_bench: the fake call application did not start\n");
    return 1;
  }

  cd::MicprobeClient client(micprobe);
  (void)client.query(true);
  const double full_ms = orvane::bench::best_ms(20, [&] { (void)client.query(true); });
  const double device_ms = orvane::bench::best_ms(20, [&] { (void)client.query(false); });
  fmt::print("pellum-micprobe answers: full {:.2f} ms, device {:.2f} ms\n", full_ms, device_ms);

  const PassFigures small = pass_at(500, micprobe);
  fmt::print("call detection pass at 500 processes: {:.2f} ms, bare /proc walk {:.2f} ms\n", small.pass_ms,
             small.walk_ms);
  const PassFigures large = pass_at(2000, micprobe);
  fmt::print("call detection pass at 2,000 processes: {:.2f} ms, bare /proc walk {:.2f} ms\n", large.pass_ms,
             large.walk_ms);

  // The table alone on this machine's own /proc, for scale.
  const std::size_t here = cd::process_table().entries.size();
  const double table_ms = orvane::bench::best_ms(20, [] { (void)cd::process_table(); });
  const double here_walk_ms = orvane::bench::best_ms(20, [] { (void)bare_walk("/proc"); });
  fmt::print("this machine's /proc ({} processes): table {:.2f} ms, bare walk {:.2f} ms\n", here, table_ms,
             here_walk_ms);

  // The loop itself, as the program runs it, on this machine's /proc.
  {
    orvane::test_support::TempDir dir;
    const fs::path config = dir / "config.toml";
    std::ofstream(config) << "[call_detection]\nenabled = true\n";
    auto detector = std::make_shared<cd::CallDetector>(cd::DetectorSources{.micprobe = micprobe});
    cd::DetectionLoopServices services;
    services.settings = std::make_shared<const orvane::desktop_state::Settings>(config);
    services.first_pass_delay = 0ms;
    const auto window = quick ? 5s : 60s;
    const double before = cpu_seconds_self();
    cd::start_call_detection(detector, services);
    std::this_thread::sleep_for(window);
    const double ours = cpu_seconds_self() - before;
    const auto checker = detector->with_attribution([](cd::CallDetector::Attribution& a) { return a.client->pid(); });
    const double theirs = checker ? cpu_seconds_of(*checker) : 0.0;
    const auto seconds = static_cast<double>(window.count());
    fmt::print("idle loop over {} s: {:.2f}% of a core, pellum-micprobe {:.2f}%\n", window.count(),
               100.0 * ours / seconds, 100.0 * theirs / seconds);
  }

  fmt::print("call detection pass at 2,000 processes: {:.2f} ms, ratio {:.1f} to a bare /proc walk (goal: ≤ 5 ms, "
             "ratio ≤ 2)\n",
             large.pass_ms, large.pass_ms / large.walk_ms);
  std::fflush(stdout);
  // The loop's thread runs until the process ends.
  std::_Exit(0);
}

// What one settings file costs in memory beside its size: each case loads a file in a
// child of its own and reports the child's peak resident size, a default settings file
// first (the baseline every program pays), then files of a few bytes a value (one
// array of 2,000,000 integers in 4 MB, 200,000 keys, 200,000 table headers), which the
// reader refuses at its node limit. The headline is the worst case's peak above the
// baseline; unbounded, the array alone took some 950 MB.
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"

namespace {

namespace fs = std::filesystem;

// The peak resident size of this process in KiB, from /proc.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Loads `path` strictly in a child; its peak in KiB, or -1.
long child_peak(const fs::path& path) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    (void)orvane::config::Config::load_strict_from(path);
    const long peak = peak_kib();
    (void)!::write(fds[1], &peak, sizeof peak);
    ::_exit(0);
  }
  ::close(fds[1]);
  long peak = -1;
  if (pid < 0 || ::read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return peak;
}

std::string numbered(std::size_t count, const std::function<std::string(std::size_t)>& line) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += line(i);
  return out;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("pellum-config-memory-{}", ::getpid());
  fs::create_directories(dir);
  struct Case {
    std::string name;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"default settings", *orvane::config::write_document(orvane::config::Config{})});
  std::string array = "x = [";
  for (std::size_t i = 0; i < 2'000'000; ++i) array += "1,";
  cases.push_back({"one array of 2,000,000 integers", array + "1]\n"});
  cases.push_back({"200,000 keys", numbered(200'000, [](std::size_t i) { return fmt::format("k{} = 1\n", i); })});
  cases.push_back({"200,000 table headers", numbered(200'000, [](std::size_t i) { return fmt::format("[t{}]\n", i); })});

  long baseline = 0;
  long worst = 0;
  for (const Case& c : cases) {
    const fs::path file = dir / "config.toml";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    const long peak = child_peak(file);
    if (&c == &cases.front()) baseline = peak;
    const long above = peak - baseline;
    if (&c != &cases.front() && above > worst) worst = above;
    std::printf("%-34s %8.1f MB file  peak %8.1f MB  (%+.1f MB over the default file)\n", c.name.c_str(),
                static_cast<double>(c.text.size()) / 1e6, static_cast<double>(peak) / 1024.0,
                static_cast<double>(above) / 1024.0);
  }
  fs::remove_all(dir);
  std::printf("config_memory: %.1f MB above a default file's, the most any of these files takes (goal: under 64 MB)\n",
              static_cast<double>(worst) / 1024.0);
  return 0;
}

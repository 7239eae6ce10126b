// Whole-process start-up of `pellum` on a generated library: 1,000 notes (the demo
// corpus repeated with shifted dates and titles) and 1,000 archived jobs, beside `/bin/true` and `ls -l` of the
// same library. One run, medians of repeated starts, headline on the last line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/demo_corpus.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/jobs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int runs = 21;
constexpr int notes = 1000;

struct Timing {
  double median_ms = 0;
  int status = 0;
};

// Runs argv with standard output and error on /dev/null; the exit status of the last run.
Timing measure(const std::vector<std::string>& argv) {
  std::vector<double> samples;
  int status = 0;
  for (int i = 0; i < runs; ++i) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) return {0, -1};
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    posix_spawn_file_actions_destroy(&actions);
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  }
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], status};
}

// The corpus notes again and again, each copy a week later with its own title.
void generate_library(const fs::path& meetings) {
  fs::create_directories(meetings);
  const auto files = orvane::cli_app::demo_corpus_files();
  for (int i = 0; i < notes; ++i) {
    const auto& file = files[static_cast<std::size_t>(i) % files.size()];
    std::string text(file.text);
    const std::string year = std::to_string(2030 + i / 50);
    text.replace(text.find("date: ") + 6, 4, year);
    const auto title = text.find("title: ") + 7;
    text.insert(title, fmt::format("#{} ", i));
    std::ofstream(meetings / fmt::format("{}-{:04}-{}", year, i, file.name.substr(5))) << text;
  }
}

// Finished jobs in the archive, as a long-used library has them.
void generate_archive(const fs::path& data) {
  const fs::path archive = data / "jobs" / "archive";
  fs::create_directories(archive);
  for (int i = 0; i < 1000; ++i) {
    orvane::jobs::ProcessingJob job;
    job.id = fmt::format("job-2026031709{:07}-{}-1", i, 1000 + i);
    job.state = orvane::jobs::JobState::Complete;
    job.title = fmt::format("Meeting #{}", i);
    job.audio_path = data / "jobs" / (job.id + ".wav");
    job.created_at = orvane::base::timefmt::to_local(orvane::base::timefmt::Clock::now());
    (void)orvane::jobs::write_job_to(archive / (job.id + ".json"), job);
  }
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pellum-cli-bench-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  const fs::path meetings = home / "meetings";
  generate_library(meetings);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("ORVANE_HOME", (home / "data").c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", (home / "data").c_str(), 1);
  ::setenv("ORVANE_CONFIG_PATH", (home / "config.toml").c_str(), 1);
  std::ofstream(home / "config.toml") << "output_dir = \"" << meetings.string() << "\"\n";
  generate_archive(home / "data");

  struct Row {
    std::string name;
    std::vector<std::string> argv;
    std::string goal;
  };
  const std::vector<Row> rows = {
      {"/bin/true", {"/bin/true"}, ""},
      {"ls -l of the library", {"/bin/ls", "-l", meetings.string()}, ""},
      {"pellum --help", {PELLUM_BINARY, "--help"}, "<= 50 ms"},
      {"pellum paths", {PELLUM_BINARY, "paths"}, ""},
      {"pellum jobs --all --limit 10", {PELLUM_BINARY, "jobs", "--all", "--limit", "10"}, "<= 300 ms"},
      {"pellum list", {PELLUM_BINARY, "list"}, "<= 300 ms"},
  };
  double help_ms = 0;
  fmt::print("{:<32} {:>10}  {}\n", "command (1,000 notes and jobs)", "median ms", "goal");
  for (const auto& row : rows) {
    const Timing t = measure(row.argv);
    if (row.name == "pellum --help") help_ms = t.median_ms;
    const std::string note = t.status == 2 ? "  (not offered by this build)" : "";
    fmt::print("{:<32} {:>10.1f}  {}{}\n", row.name, t.median_ms, row.goal, note);
  }
  fs::remove_all(home);
  fmt::print("cli_start_bench: pellum --help {:.1f} ms (goal: <= 50 ms)\n", help_ms);
  return 0;
}

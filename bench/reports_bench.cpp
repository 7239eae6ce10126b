// The cross-meeting reports over a generated library of 50,000 notes (about 776 MB,
// audio sidecars beside the meetings): open actions, research on a word of middling
// frequency and the intent search, each the median of 3 runs, first with every note
// read again after the first scan (as the reports did) and then taken from the scan's
// own reading, each way in its own child process so that its peak RSS is its own.
// The answers of the two must be equal.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/search/reports.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::search::ReportReading;

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "pellum-reports-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// Three runs of one report; its answer as JSON text, to compare the two ways.
template <class Run>
double timed(Run run, std::string& answer, std::string& error) {
  std::vector<double> seconds;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    auto result = run();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!result) {
      error = result.error().text();
      return 0;
    }
    answer = orvane::json::write(*result).dump();
  }
  return median(seconds);
}

struct Figures {
  double actions = 0, research = 0, intents = 0;
  std::string answers, error;
  long peak_rss_mib = 0;
};

// One way, in a child; it sends back one line: the three medians, a hash and the length
// of the answers' JSON (enough to tell the two ways' answers apart), and any error.
Figures measure(ReportReading reading, const orvane::config::Config& config, const std::string& query) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    orvane::search::report_reading() = reading;
    Figures f;
    std::string actions, research, intents;
    f.actions = timed([&] { return orvane::search::find_open_actions(config, std::nullopt, false); }, actions, f.error);
    f.research = timed([&] { return orvane::search::cross_meeting_research(query, config, {}); }, research, f.error);
    f.intents = timed([&] { return orvane::search::search_intents(query, config, {}); }, intents, f.error);
    const std::string all = actions + "\n" + research + "\n" + intents;
    const std::string line = fmt::format("{} {} {} {:016x} {}|{}\n", f.actions, f.research, f.intents,
                                         std::hash<std::string>{}(all), all.size(), f.error);
    (void)!::write(pipe_fds[1], line.data(), line.size());
    ::_exit(f.error.empty() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string line;
  char chunk[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) line.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Figures f;
  f.peak_rss_mib = usage.ru_maxrss / 1024;
  char hash[17] = {};
  std::size_t size = 0;
  if (std::sscanf(line.c_str(), "%lf %lf %lf %16s %zu", &f.actions, &f.research, &f.intents, hash, &size) != 5)
    f.error = "the child reported nothing";
  else
    f.answers = fmt::format("{} ({} bytes)", hash, size);
  if (const auto bar = line.find('|'); bar != std::string::npos && bar + 2 < line.size())
    f.error = line.substr(bar + 1, line.size() - bar - 2);
  return f;
}

}  // namespace

int main() {
  TempRoot root;
  ::setenv("ORVANE_HOME", (root.path / "home").c_str(), 1);
  ::setenv("PELLUM_ISOLATED_STATE", "1", 1);
  fs::create_directories(root.path / "home");
  // The restricted and left-out notes are expected; REPORTS_BENCH_PHASES shows how long
  // each attempt's scan, body and rescan took.
  spdlog::set_level(std::getenv("REPORTS_BENCH_PHASES") != nullptr ? spdlog::level::debug : spdlog::level::err);

  const auto gen_start = Clock::now();
  const auto library = orvane::test_support::generate_library(root.path / "meetings", {.notes = 50'000, .audio_sidecars = true});
  fmt::print("library: {} notes, {:.0f} MB of text, generated in {:.1f} s\n", library.notes.size(), library.bytes / 1e6,
             std::chrono::duration<double>(Clock::now() - gen_start).count());
  orvane::config::Config config;
  config.output_dir = root.path / "meetings";
  const std::string query = library.words_by_rank[200];
  std::fflush(stdout);

  const Figures before = measure(ReportReading::Reread, config, query);
  const Figures after = measure(ReportReading::FirstScan, config, query);
  for (const Figures* f : {&before, &after})
    if (!f->error.empty()) fmt::print("error: {}\n", f->error);
  fmt::print("{:<36} {:>10} {:>10}\n", "median of 3, seconds", "re-read", "from scan");
  fmt::print("{:<36} {:>10.2f} {:>10.2f}\n", "find_open_actions", before.actions, after.actions);
  fmt::print("{:<36} {:>10.2f} {:>10.2f}\n", fmt::format("cross_meeting_research '{}'", query), before.research,
             after.research);
  fmt::print("{:<36} {:>10.2f} {:>10.2f}\n", fmt::format("search_intents '{}'", query), before.intents, after.intents);
  fmt::print("{:<36} {:>10} {:>10}\n", "peak RSS, MiB", before.peak_rss_mib, after.peak_rss_mib);
  fmt::print("answers equal: {} ({} / {})\n", before.answers == after.answers ? "yes" : "NO", before.answers,
             after.answers);
  const double worst = std::max({after.actions, after.research, after.intents});
  fmt::print("reports at 50,000 notes: slowest {:.2f} s, peak RSS {} MiB (goal: about 1 s; < 256 MiB)\n", worst,
             after.peak_rss_mib);
  return before.error.empty() && after.error.empty() && before.answers == after.answers ? 0 : 1;
}

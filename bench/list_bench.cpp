// Cost of `pellum list` (the ten newest notes) beside `ls -lR` of the same meetings
// folder, on generated libraries of 1,000, 10,000 and 50,000 notes in one run: both
// walk the whole folder and take every file's status, and the listing must read no
// more than what it shows and orders by. Each side runs as a whole process, warm, the
// best of a few runs; `pellum --version` shows what of it is the program's start.
// LIST_BENCH_SIZES (comma-separated note counts) narrows the run;
// LIST_BENCH_PELLUM names another `pellum` to measure instead; LIST_BENCH_EARLIER names
// an earlier build to measure beside this one, run for run on the same library, so a
// before and after share the machine's load.
#include <fcntl.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "run_program.hpp"
// Header-only; the bench's link line does not carry the test-support include folder.
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::size_t> sizes() {
  std::vector<std::size_t> out;
  const char* wanted = std::getenv("LIST_BENCH_SIZES");
  std::istringstream in(wanted != nullptr && *wanted != '\0' ? wanted : "1000,10000,50000");
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(std::stoul(item));
  return out;
}

// `pellum list` as a user runs it, in the bench's temporary home; standard output to
// `out` (the JSON of the listing) and standard error to /dev/null.
int run_list(const fs::path& home, const fs::path& out, const char* what = "list", const char* program = nullptr) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("ORVANE_HOME", (home / "data").c_str(), 1);
    ::setenv("ORVANE_DATA_DIR", (home / "data").c_str(), 1);
    ::setenv("ORVANE_CONFIG_PATH", (home / "config.toml").c_str(), 1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(devnull, STDERR_FILENO);
    ::dup2(file, STDOUT_FILENO);
    const char* other = program != nullptr ? program : std::getenv("LIST_BENCH_PELLUM");
    ::execl(other != nullptr && *other != '\0' ? other : PELLUM_BINARY, "pellum", what, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pellum-list-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  ::setenv("TZ", "UTC", 1);
  const char* earlier = std::getenv("LIST_BENCH_EARLIER");
  if (earlier != nullptr && *earlier == '\0') earlier = nullptr;
  double headline = 0, start_share = 0;
  bool have_headline = false;
  fmt::print("{:<28} {:>12} {:>12} {:>8} {:>14}\n", "library", "pellum list", "ls -lR", "ratio", "start alone");
  try {
    for (const std::size_t notes : sizes()) {
      const fs::path home = root / std::to_string(notes);
      fs::create_directories(home / "data");
      const auto generating = Clock::now();
      const auto library = orvane::test_support::generate_library(home / "meetings", {.notes = notes});
      std::ofstream(home / "config.toml") << fmt::format("output_dir = \"{}\"\n", (home / "meetings").string());
      fmt::print("generated {} notes, {:.0f} MB, in {:.1f} s\n", library.notes.size(), library.bytes / 1e6,
                 std::chrono::duration<double>(Clock::now() - generating).count());
      const fs::path listed = home / "listed.json";
      const int runs = notes > 20'000 ? 3 : 5;
      int status = 0;
      run_list(home, listed);  // warm: the page cache holds the notes for both sides
      double ours = 1e300, before = 1e300;
      if (earlier != nullptr) run_list(home, listed, "list", earlier);
      for (int run = 0; run < runs; ++run) {
        ours = std::min(ours, orvane::bench::best_ms(1, [&] { status = run_list(home, listed); }));
        if (status != 0) throw std::runtime_error(fmt::format("pellum list ended with status {}", status));
        if (earlier != nullptr)
          before = std::min(before,
                            orvane::bench::best_ms(1, [&] { run_list(home, home / "earlier.json", "list", earlier); }));
      }
      const std::string meetings = (home / "meetings").string();
      orvane::bench::run_program({"ls", "-lR", meetings}, "/dev/null");
      const double ls = orvane::bench::best_ms(runs, [&] {
        orvane::bench::run_program({"ls", "-lR", meetings}, "/dev/null");
      });
      // The program's own start, for reading the rows: `pellum --version` in the same home.
      const double start = orvane::bench::best_ms(runs, [&] { run_list(home, home / "version.txt", "--version"); });
      std::ifstream in(listed);
      const std::string json{std::istreambuf_iterator<char>(in), {}};
      const auto shown = std::count(json.begin(), json.end(), '{');
      fmt::print("{:<28} {:>9.0f} ms {:>9.0f} ms {:>7.2f}× {:>11.0f} ms  ({} shown)\n", fmt::format("{} notes", notes),
                 ours, ls, ours / ls, start, shown);
      if (earlier != nullptr)
        fmt::print("{:<28} {:>9.0f} ms {:>12} {:>7.2f}×\n", "  earlier build", before, "", before / ls);
      if (notes == 10'000) {
        headline = ours / ls;
        start_share = start / ls;
        have_headline = true;
      }
      fs::remove_all(home);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "list bench: %s\n", e.what());
    fs::remove_all(root);
    return 1;
  }
  fs::remove_all(root);
  if (have_headline)
    // The floor beside the figure: the program's start, which `ls` does not pay, and
    // per note five calls (an open that refuses links, a status of the descriptor, a
    // read of the front, the close, and the second scan's status of the path, which is
    // also the check that the note stayed the file read), where `ls -lR` takes one
    // status and two attribute reads.
    fmt::print("list: {:.2f}× ls -lR at 10,000 notes (goal: ≤ 1.25×; the program's start alone is {:.2f}×)\n",
               headline, start_share);
  else
    fmt::print("list: not measured at 10,000 notes (goal: ≤ 1.25×)\n");
  return 0;
}

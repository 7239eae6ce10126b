// Cost of one question to the people graph: run_policy_projection_worker for "people"
// (limit 25, commitments and statistics) on generated libraries of 1,000 and 50,000
// notes with 5,000 people, with 0 and 5,000 vocabulary persons, beside a plain
// single-threaded loop that reads every note once and parses its front matter. The
// projection reads the corpus several times (capture, two checks before publication)
// and parses each note more than once, so the goal is a ratio, not parity. Each side
// runs in a forked child, so its peak RSS is its own. Then the head-room left in every
// budget, and the note count at which each would be reached if use grows with notes.
#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/graph_projection/bounded_projection.hpp"
#include "orvane/graph_projection/graph_worker.hpp"
#include "orvane/graph_projection/inputs.hpp"
#include "orvane/graph_projection/projection_database.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
// Header-only; the bench's link line does not carry the test-support include folder.
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orvane;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "pellum-graph-bench-XXXXXX").string();
  return fs::canonical(::mkdtemp(pattern.data()));
}

struct ChildResult {
  std::string text;
  long peak_rss_kib = 0;
  bool ok = false;
};

// Runs `body` in a forked child; its printed line and the child's own peak RSS.
ChildResult in_child(const std::function<std::string()>& body) {
  std::fflush(stdout);  // the child must not write the parent's buffered lines again
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = body();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.peak_rss_kib = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The correction home with `persons` person entries in its vocabulary.
fs::path correction_home(const fs::path& root, const std::vector<std::string>& people, std::size_t persons) {
  const fs::path home = root / fmt::format("home-{}", persons);
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  if (persons == 0) return home;
  std::ofstream out(home / "vocabulary.toml");
  for (std::size_t i = 0; i < persons; ++i) {
    const std::string name = i < people.size() ? people[i] : fmt::format("Vocabulary Person {}", i);
    out << "[[entries]]\nkind = \"person\"\ncanonical = " << toml_string(name) << "\naliases = []\n";
  }
  return home;
}

// What the plain loop read: every note once, its front matter parsed.
struct PlainPass {
  std::size_t files = 0, directories = 0, parsed = 0;
  std::uint64_t bytes = 0;
};

PlainPass plain_loop(const fs::path& corpus) {
  PlainPass pass;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.is_directory()) {
      ++pass.directories;
      continue;
    }
    ++pass.files;
    if (entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pass.bytes += text.size();
    const auto split = note::markdown::split_frontmatter(text);
    if (note::markdown::read_frontmatter(split.frontmatter)) ++pass.parsed;
  }
  return pass;
}

graph_projection::PolicyProjectionRequest people_request(bool commitments = true) {
  return {graph_projection::PolicyProjectionRequest::People{25, commitments, true}};
}

// One whole projection as a caller runs it.
ChildResult projection(const fs::path& corpus, const fs::path& home, bool commitments) {
  return in_child([&] {
    ::setenv("ORVANE_HOME", home.c_str(), 1);
    config::Config config;
    config.output_dir = corpus;
    const auto start = Clock::now();
    auto answer = graph_projection::graph_worker::run_policy_projection_worker(config, people_request(commitments));
    const double ms = ms_since(start);
    if (!answer) return fmt::format("error {}", answer.error().text());
    const auto& people = std::get<graph::PolicyPeopleProjection>(answer->value);
    return fmt::format("{:.1f} {} {}", ms, people.people.size(), people.stats ? people.stats->meeting_count : 0);
  });
}

// The budgets a projection charges, as used by one capture and one run.
std::string headroom(const fs::path& corpus, const fs::path& home, std::size_t notes, const PlainPass& pass,
                     bool commitments) {
  const auto line = [notes](std::string_view name, std::uint64_t used, std::uint64_t limit) {
    const double left = limit == 0 ? 0 : 100.0 * (1.0 - static_cast<double>(used) / static_cast<double>(limit));
    const std::string reached =
        used == 0 ? "not reached"
                  : fmt::format("reached near {:.0f} notes", static_cast<double>(notes) * limit / static_cast<double>(used));
    return fmt::format("  {:<34} {:>12} of {:>12}  {:5.1f}% left, {}\n", name, used, limit, left, reached);
  };
  auto result = in_child([&] {
    ::setenv("ORVANE_HOME", home.c_str(), 1);
    auto inputs = graph_projection::capture_projection_inputs(corpus);
    if (!inputs) return fmt::format("  capture failed: {}\n", inputs.error().text());
    const graph_projection::ProjectionBudget captured = inputs->budget;
    const std::uint64_t passes = inputs->passes.count;
    graph_projection::BoundedProjectionUsage usage;
    auto answer = graph_projection::run_bounded_projection(std::move(inputs->sources), inputs->corrections.people,
                                                inputs->corrections.correction_revision, people_request(commitments), &usage);
    if (!answer) return fmt::format("  run failed: {}\n", answer.error().text());
    std::string out;
    out += line("corpus pass: files", pass.files, 65'536);
    out += line("corpus pass: directories", pass.directories, 8'192);
    out += line("corpus pass: bytes", pass.bytes, 1ull << 30);
    out += line("capture: items", captured.items, graph_projection::projection_item_limit);
    out += line("capture: retained paths", captured.retained_path_bytes, graph_projection::retained_path_limit);
    out += line("capture: entity strings", captured.entity_string_bytes, graph_projection::entity_string_limit);
    out += line("run: items", usage.budget.items, graph_projection::projection_item_limit);
    out += line("run: retained paths", usage.budget.retained_path_bytes, graph_projection::retained_path_limit);
    out += line("run: entity strings", usage.budget.entity_string_bytes, graph_projection::entity_string_limit);
    out += line("run: main database pages", static_cast<std::uint64_t>(usage.main_pages),
                graph_projection::projection_main_pages);
    out += fmt::format("  passes used by the capture: {} of {}\n", passes, graph_projection::projection_pass_limit);
    return out;
  });
  return result.text;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);  // the rebuild's own summary line is not the bench's
  std::vector<std::size_t> sizes = {1'000, 50'000};
  if (argc > 1) sizes = {static_cast<std::size_t>(std::stoul(argv[1]))};
  const fs::path root = make_temp_dir();
  double last_ratio = 0;
  long last_peak_kib = 0;  // the measured projection's own peak RSS
  std::string failure;
  std::size_t last_size = 0;
  for (const std::size_t notes : sizes) {
    const fs::path corpus = root / fmt::format("meetings-{}", notes);
    test_support::LibraryShape shape;
    shape.notes = notes;
    shape.people = 5'000;
    shape.entity_links = true;
    const auto start = Clock::now();
    const auto library = test_support::generate_library(corpus, shape);
    std::printf("library of %zu notes, %.0f MiB, generated in %.1f s\n", notes,
                static_cast<double>(library.bytes) / (1 << 20), ms_since(start) / 1000);

    PlainPass pass;
    auto plain = in_child([&] {
      const auto t = Clock::now();
      const PlainPass p = plain_loop(corpus);
      return fmt::format("{:.1f} {} {} {} {}", ms_since(t), p.files, p.directories, p.parsed, p.bytes);
    });
    double plain_ms = 0;
    std::sscanf(plain.text.c_str(), "%lf %zu %zu %zu %lu", &plain_ms, &pass.files, &pass.directories, &pass.parsed,
                &pass.bytes);
    std::printf("  plain loop: %.1f ms, %zu notes parsed, peak RSS %ld MiB\n", plain_ms, pass.parsed,
                plain.peak_rss_kib / 1024);

    double worst = 0;
    long worst_peak_kib = 0;
    failure.clear();
    for (const std::size_t persons : {std::size_t{0}, std::size_t{5'000}}) {
      const fs::path home = correction_home(root, library.people, persons);
      // A request that fails is measured again without commitments, so the cost of the
      // rest still shows; the headline keeps the failure.
      for (const bool commitments : {true, false}) {
        auto run = projection(corpus, home, commitments);
        double ms = 0;
        std::size_t people = 0, meetings = 0;
        const char* what = commitments ? "" : " (no commitments)";
        if (run.text.starts_with("error") ||
            std::sscanf(run.text.c_str(), "%lf %zu %zu", &ms, &people, &meetings) != 3) {
          std::printf("  projection%s, %zu vocabulary persons, failed: %s\n", what, persons, run.text.c_str());
          failure = run.text;
          continue;
        }
        const double ratio = plain_ms > 0 ? ms / plain_ms : 0;
        std::printf("  projection%s, %zu vocabulary persons: %.1f ms (%zu people, %zu meetings), ratio %.2f, "
                    "peak RSS %ld MiB\n",
                    what, persons, ms, people, meetings, ratio, run.peak_rss_kib / 1024);
        if (commitments) worst = std::max(worst, ratio);
        if (commitments) worst_peak_kib = std::max(worst_peak_kib, run.peak_rss_kib);
        break;
      }
    }
    last_ratio = worst;
    last_peak_kib = worst_peak_kib;
    last_size = notes;
    std::printf("  head-room with 5,000 vocabulary persons%s:\n%s", failure.empty() ? "" : " (no commitments)",
                headroom(corpus, correction_home(root, library.people, 5'000), notes, pass, failure.empty()).c_str());
    std::error_code ec;
    fs::remove_all(corpus, ec);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  // The capture keeps of each note only what the rebuild reads (its front matter and
  // each transcript speaker's first line) with the whole text's digest; the worker's
  // snapshot reads each note again as it frames it. The peak follows the number of
  // notes and the size of their front matter, not the library's text.
  if (!failure.empty())
    std::printf("graph_projection: %s at %zu notes (goal: ratio <= 6 at 50,000)\n", failure.c_str(), last_size);
  else
    std::printf("graph_projection: ratio %.2f at %zu notes, peak RSS %ld MiB (goal: ratio <= 6 at 50,000; peak within "
                "the 256 MiB the search keeps)\n",
                last_ratio, last_size, last_peak_kib / 1024);
  return 0;
}

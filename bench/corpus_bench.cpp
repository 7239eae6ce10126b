// Cost of reading the meetings folder as a whole: the stable scan search takes before
// and after every query, and the saved-note lookup the desktop runs on an event pick.
// Its own main: the small-folder timings first, then generated libraries of 10,000 and
// 50,000 notes, each scanned in a re-executed child (so peak RSS is the scan's alone)
// beside a floor that reads every note once on the same number of threads.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "orvane/note/corpus.hpp"
#include "orvane/note/saved_lookup.hpp"
// Header-only; the bench's link line does not carry the test-support include folder.
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "pellum-bench-XXXXXX").string();
  return fs::canonical(::mkdtemp(pattern.data()));
}

// A folder of `count` 4 KiB meeting notes in 20 subfolders, removed at exit.
class NoteFolder {
 public:
  explicit NoteFolder(int count) : root_(make_temp_dir()) {
    const std::string body(4096, 'x');
    for (int i = 0; i < count; ++i) {
      const fs::path dir = root_ / ("month-" + std::to_string(i % 20));
      fs::create_directories(dir);
      std::ofstream(dir / ("note-" + std::to_string(i) + ".md"))
          << "---\ntitle: Note " << i << "\ntype: meeting\ncalendar_association:\n  id: evt-" << i
          << "\n  account: me\n  calendar_id: work\n  start: '2026-03-02T09:00:00Z'\n---\n\n## Summary\n"
          << body << "\n";
    }
  }
  ~NoteFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void BM_ScanActiveCorpus(benchmark::State& state) {
  NoteFolder folder(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(orvane::note::markdown::scan_active_corpus(folder.root(),
                                                                  orvane::note::markdown::ActiveCorpusBudget::standard()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanActiveCorpus)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FindSavedNote(benchmark::State& state) {
  NoteFolder folder(static_cast<int>(state.range(0)));
  const orvane::note::markdown::CalendarAssociation wanted{"evt-7", "me", "work", "2026-03-02T09:00:00Z"};
  for (auto _ : state) benchmark::DoNotOptimize(orvane::note::markdown::find_saved_note_for_event(folder.root(), wanted));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindSavedNote)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

constexpr int runs = 5;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The floor: every note of the listing read once, on as many threads as the scan uses.
double read_once_ms(const std::vector<fs::path>& notes) {
  const unsigned threads = std::min<long>(8, std::max<long>(1, ::sysconf(_SC_NPROCESSORS_ONLN)));
  const auto start = Clock::now();
  std::atomic<std::size_t> next = 0;
  std::atomic<std::uint64_t> total = 0;
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        std::vector<char> piece(16u << 10);
        std::uint64_t bytes = 0;
        for (std::size_t i = next++; i < notes.size(); i = next++) {
          const int fd = ::open(notes[i].c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          for (ssize_t n; (n = ::read(fd, piece.data(), piece.size())) > 0;) bytes += static_cast<std::uint64_t>(n);
          ::close(fd);
        }
        total += bytes;
      });
  }
  benchmark::DoNotOptimize(total.load());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// In the child: the median scan and the median floor, in milliseconds, on stdout.
int scan_child(const fs::path& root) {
  namespace md = orvane::note::markdown;
  std::vector<fs::path> notes;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".md") notes.push_back(entry.path());
  read_once_ms(notes);  // warm the page cache
  std::vector<double> scans, floors;
  std::size_t recorded = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto revision = md::scan_active_corpus(root, md::ActiveCorpusBudget::standard());
    scans.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!revision) {
      std::fprintf(stderr, "scan failed: %s\n", std::string(md::active_corpus_error_text(revision.error())).c_str());
      return 1;
    }
    recorded = revision->files.size();
    floors.push_back(read_once_ms(notes));
  }
  std::printf("%.1f %.1f %zu\n", median(scans), median(floors), recorded);
  return 0;
}

struct Figures {
  double scan_ms = 0;
  double floor_ms = 0;
  std::size_t recorded = 0;
  long peak_rss_kib = 0;
  bool ok = false;
};

Figures scan_in_child(const fs::path& root) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    ::execl(self.c_str(), self.c_str(), "--scan-child", root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  Figures figures;
  figures.peak_rss_kib = usage.ru_maxrss;
  figures.ok = std::sscanf(text.c_str(), "%lf %lf %zu", &figures.scan_ms, &figures.floor_ms, &figures.recorded) == 3;
  return figures;
}

// Generated libraries of realistic shape (about 15.5 KB a note with audio sidecars).
double generated_library_scans() {
  double at_50k = 0;
  for (std::size_t notes : {std::size_t{10'000}, std::size_t{50'000}}) {
    const fs::path root = make_temp_dir();
    const auto start = Clock::now();
    const auto library =
        orvane::test_support::generate_library(root, orvane::test_support::LibraryShape{.notes = notes, .audio_sidecars = true});
    const double generated_s = std::chrono::duration<double>(Clock::now() - start).count();
    const Figures figures = scan_in_child(root);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!figures.ok) {
      std::printf("generated %zu notes: the scan failed\n", notes);
      return -1;
    }
    std::printf("generated %zu notes (%.0f MB, %.1f s to write): scan median of %d %.1f ms, read-once floor %.1f ms, "
                "%zu recorded, peak RSS %.1f MiB\n",
                notes, static_cast<double>(library.bytes) / 1e6, generated_s, runs, figures.scan_ms, figures.floor_ms,
                figures.recorded, static_cast<double>(figures.peak_rss_kib) / 1024.0);
    at_50k = figures.scan_ms;
  }
  return at_50k;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--scan-child") return scan_child(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double at_50k = generated_library_scans();
  if (at_50k < 0) return 1;
  std::printf("corpus_scan_50k: %.0f ms (goal: 150 ms)\n", at_50k);
  return 0;
}

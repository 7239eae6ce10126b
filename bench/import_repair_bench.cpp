// `pellum import-repair --dry-run` on a generated library of 50,000 notes, a tenth of
// them Granola imports that an earlier version wrote (a placeholder title, no
// duration, an outdated file name), beside one raw read of every `.md` below the same
// folder: the floor of a repair that has to read each note once. The raw read lists
// the folder tree on one thread (as the repair's walk does), then opens and reads
// every `.md` whole, links not followed, on as many threads as the repair may use
// (the cores this process may run on, at most 8); it reads more bytes than the repair,
// which stops after the first page of a note that is no import, and starts no
// program. The same read on one thread is shown beside it. Both warm, best of three;
// the headline on the last line.
//   IMPORT_REPAIR_BENCH_NOTES=5000 import_repair_bench   (a quick run; default 50000)
//   IMPORT_REPAIR_BENCH_REPORT=/tmp/r.json                 (keeps the report, to compare builds)
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "best_time.hpp"
#include "run_program.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int rounds = 3;

std::size_t notes_wanted() {
  const char* value = std::getenv("IMPORT_REPAIR_BENCH_NOTES");
  const std::size_t n = value ? std::strtoul(value, nullptr, 10) : 0;
  return n >= 10 ? n : 50'000;
}

// What an earlier import wrote for meeting `i`: organized notes under a provenance
// line without the source title, and a transcript of a few kilobytes.
void write_import(const fs::path& folder, std::size_t i) {
  std::string transcript;
  for (int line = 0; line < 60; ++line)
    transcript += fmt::format("We went through item {} of the plan and agreed on the next step for it.\n", line);
  std::ofstream(folder / fmt::format("2025-{:02}-{:02}-untitled-{}.md", 1 + i % 12, 1 + i % 28, i), std::ios::binary)
      << fmt::format("---\ntitle: Untitled\ntype: meeting\ndate: 2025-{:02}-{:02}T{:02}:30:00+01:00\nduration: \"\"\n"
                     "source: granola\nsource_id: \"id-{:06}\"\nsource_sha256: \"{:064}\"\n---\n"
                     "## Imported notes\n\n*Imported from Granola, kept as Granola wrote it.*\n\n"
                     "### Roadmap review {}\n\n- Ship the importer fixes\n- Plan the next quarter\n\n"
                     "## Transcript\n\n{}",
                     1 + i % 12, 1 + i % 28, 8 + i % 10, i, i, i, transcript);
}

// The cores this process may run on, at most 8: as many threads as the repair uses.
std::size_t reader_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<std::size_t>(std::clamp(cores, 1, 8));
}

// Every `.md` below the folder opened and read whole once, links not followed, the
// files shared out among `threads` readers.
std::uint64_t read_every_note(const fs::path& root, std::size_t threads) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".md") paths.push_back(entry.path().native());
  std::atomic<std::uint64_t> bytes = 0;
  std::atomic<std::size_t> next = 0;
  const auto read = [&] {
    std::string buffer(1 << 16, '\0');
    std::uint64_t mine = 0;
    for (std::size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) {
      const int fd = ::open(paths[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) mine += static_cast<std::uint64_t>(n);
      ::close(fd);
    }
    bytes += mine;
  };
  {
    std::vector<std::jthread> readers;
    for (std::size_t i = 1; i < threads; ++i) readers.emplace_back(read);
    read();
  }
  return bytes;
}

}  // namespace

int main() {
  const std::size_t notes = notes_wanted();
  const std::size_t imports = notes / 10;
  orvane::test_support::TempDir dir;
  const fs::path meetings = dir.path() / "meetings";
  // The program runs in a home of its own, so nothing of the user's is read.
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", (dir.path() / "data").c_str(), 1);
  ::setenv("ORVANE_HOME", (dir.path() / "data").c_str(), 1);
  ::setenv("ORVANE_CONFIG_PATH", (dir.path() / "config.toml").c_str(), 1);

  const auto made = std::chrono::steady_clock::now();
  orvane::test_support::LibraryShape shape;
  shape.notes = notes - imports;
  const auto library = orvane::test_support::generate_library(meetings, shape);
  fs::create_directories(meetings / "granola");
  for (std::size_t i = 0; i < imports; ++i) write_import(meetings / "granola", i);
  fmt::print("library: {} notes ({} Granola imports), {:.0f} MB of generated notes; made in {:.1f} s\n", notes, imports,
             static_cast<double>(library.bytes) / 1e6,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

  const std::string report = (dir.path() / "report.json").string();
  const auto repair = [&] {
    const int status = orvane::bench::run_program({PELLUM_BINARY, "import-repair", "--dry-run", "--dir", meetings.string()},
                                                  report.c_str());
    if (status != 0) fmt::print("pellum import-repair exited with {}\n", status);
  };
  const std::size_t threads = reader_threads();
  std::uint64_t bytes = read_every_note(meetings, threads);  // warm
  repair();
  const double one_thread_ms = orvane::bench::best_ms(rounds, [&] { bytes = read_every_note(meetings, 1); });
  const double raw_ms = orvane::bench::best_ms(rounds, [&] { bytes = read_every_note(meetings, threads); });
  const double repair_ms = orvane::bench::best_ms(rounds, repair);

  // The report's own counts, to show the run planned what it should.
  std::ifstream in(report, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (const char* keep = std::getenv("IMPORT_REPAIR_BENCH_REPORT")) std::ofstream(keep, std::ios::binary) << text;
  const auto scanned = text.find("\"scanned\": ");
  fmt::print("report: {} bytes, scanned {}\n", text.size(),
             scanned == std::string::npos ? "?" : text.substr(scanned + 11, text.find(',', scanned) - scanned - 11));
  fmt::print("raw read of every .md: {:.0f} ms on {} threads, {:.0f} ms on one ({:.0f} MB); "
             "import-repair --dry-run: {:.0f} ms (best of {})\n",
             raw_ms, threads, one_thread_ms, static_cast<double>(bytes) / 1e6, repair_ms, rounds);
  fmt::print("import-repair --dry-run at {} notes: {:.0f} ms, ratio {:.2f} to one raw read (goal: ratio ≤ 1.5)\n",
             fmt::group_digits(notes), repair_ms, repair_ms / raw_ms);
  return 0;
}

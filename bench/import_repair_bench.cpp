// `pellum import-repair --dry-run` on a generated library of 50,000 notes, a tenth of
// them Granola imports that an earlier version wrote (a placeholder title, no
// duration, an outdated file name), beside one raw read of every `.md` below the same
// folder: the floor of a repair that has to read each note once. Both warm, best of
// three; the headline on the last line.
//   IMPORT_REPAIR_BENCH_NOTES=5000 import_repair_bench   (a quick run; default 50000)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "best_time.hpp"
#include "run_program.hpp"
#include "support/env.hpp"
#include "support/library_generator.hpp"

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

// Every `.md` below the folder opened and read whole once, links not followed.
std::uint64_t read_every_note(const fs::path& root) {
  std::uint64_t bytes = 0;
  std::string buffer(1 << 16, '\0');
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".md") continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes += static_cast<std::uint64_t>(n);
    ::close(fd);
  }
  return bytes;
}

}  // namespace

int main() {
  const std::size_t notes = notes_wanted();
  const std::size_t imports = notes / 10;
  orvane::testing::TempDir dir;
  const fs::path meetings = dir.path() / "meetings";
  // The program runs in a home of its own, so nothing of the user's is read.
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", (dir.path() / "data").c_str(), 1);
  ::setenv("ORVANE_HOME", (dir.path() / "data").c_str(), 1);
  ::setenv("ORVANE_CONFIG_PATH", (dir.path() / "config.toml").c_str(), 1);

  const auto made = std::chrono::steady_clock::now();
  orvane::testing::LibraryShape shape;
  shape.notes = notes - imports;
  const auto library = orvane::testing::generate_library(meetings, shape);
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
  std::uint64_t bytes = read_every_note(meetings);  // warm
  repair();
  const double raw_ms = orvane::bench::best_ms(rounds, [&] { bytes = read_every_note(meetings); });
  const double repair_ms = orvane::bench::best_ms(rounds, repair);

  // The report's own counts, to show the run planned what it should.
  std::ifstream in(report, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto scanned = text.find("\"scanned\": ");
  fmt::print("report: {} bytes, scanned {}\n", text.size(),
             scanned == std::string::npos ? "?" : text.substr(scanned + 11, text.find(',', scanned) - scanned - 11));
  fmt::print("raw read of every .md: {:.0f} ms ({:.0f} MB), import-repair --dry-run: {:.0f} ms (best of {})\n", raw_ms,
             static_cast<double>(bytes) / 1e6, repair_ms, rounds);
  fmt::print("import-repair --dry-run at {} notes: {:.0f} ms, ratio {:.2f} to one raw read (goal: ratio ≤ 1.5)\n",
             fmt::group_digits(notes), repair_ms, repair_ms / raw_ms);
  return 0;
}

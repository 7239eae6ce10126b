// The import preview as the desktop runs it: a generated Granola export of 5,000 rows
// previewed against a generated library of 50,000 notes (2,500 of them earlier imports
// of rows in the export), beside `grep -rl source_id` over the same folder, the floor
// of reading every note once. Both run warm, best of three; headline on the last line.
//   import_bench [notes]   (default 50000)
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/agents_import/import_preview.hpp"
#include "orvane/config/config.hpp"
#include "run_program.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t export_rows = 5000;
constexpr std::size_t already_imported = 2500;
constexpr int rounds = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string export_text() {
  std::string text = "document_id,document_title,document_created,summary,notes,transcript\n";
  for (std::size_t i = 0; i < export_rows; ++i) {
    std::string notes = "\"## Agenda\n- item " + std::to_string(i) + " with \"\"quotes\"\", commas\n";
    for (int line = 0; line < 12; ++line) notes += "- a line of the notes that a person typed in the meeting\n";
    notes += "\"";
    text += fmt::format("id-{:06},Meeting {},2025-{:02}-{:02}T{:02}:30:00+01:00,,{},\n", i, i % 700, 1 + i % 12,
                        1 + i % 28, 8 + i % 10, notes);
  }
  return text;
}

// What an earlier import wrote for row `i`: its source keys, another digest (so the
// row plans as a conflict), in a folder of its own.
void write_imported(const fs::path& folder, std::size_t i) {
  std::ofstream(folder / fmt::format("2025-01-01-imported-{}.md", i), std::ios::binary)
      << fmt::format("---\ntitle: \"Meeting {}\"\ntype: meeting\ndate: 2025-01-01T09:30:00+01:00\n"
                     "source: granola\nsource_id: \"id-{:06}\"\nsource_sha256: \"{:064}\"\n---\n\nnotes\n",
                     i % 700, i, i);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t notes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50'000;
  orvane::test_support::TempDir dir;
  orvane::config::Config config;
  config.output_dir = dir.path() / "meetings";

  auto start = Clock::now();
  orvane::test_support::LibraryShape shape;
  shape.notes = notes - already_imported;
  auto library = orvane::test_support::generate_library(config.output_dir, shape);
  fs::create_directories(config.output_dir / "imported");
  for (std::size_t i = 0; i < already_imported; ++i) write_imported(config.output_dir / "imported", i * 2);
  const fs::path export_path = dir.path() / "granola-export.csv";
  std::ofstream(export_path, std::ios::binary) << export_text();
  fmt::print("library: {} notes, {:.0f} MB, export {} rows, {:.1f} MB; made in {:.1f} s\n", notes,
             static_cast<double>(library.bytes) / 1e6, export_rows,
             static_cast<double>(fs::file_size(export_path)) / 1e6, seconds_since(start));

  const std::string null_out = "/dev/null";
  orvane::bench::run_program({"grep", "-rl", "source_id", config.output_dir.string()}, null_out.c_str());  // warm
  double grep_best = 1e9, preview_best = 1e9;
  orvane::agents_import::ImportPreview preview;
  for (int round = 0; round < rounds; ++round) {
    start = Clock::now();
    int status = orvane::bench::run_program({"grep", "-rl", "source_id", config.output_dir.string()}, null_out.c_str());
    grep_best = std::min(grep_best, seconds_since(start));
    if (status != 0) fmt::print("grep exited with {}\n", status);
    start = Clock::now();
    preview = orvane::agents_import::preview({export_path}, config);
    preview_best = std::min(preview_best, seconds_since(start));
  }
  fmt::print("preview: {} items ({} new, {} conflicts), {} problems\n", preview.counts.total, preview.counts.new_,
             preview.counts.conflicts, preview.counts.problems);
  fmt::print("grep -rl source_id: {:.3f} s, import preview: {:.3f} s (best of {})\n", grep_best, preview_best, rounds);
  fmt::print("import preview / grep floor: {:.2f}× (goal: ≤ 3)\n", preview_best / grep_best);
  return 0;
}

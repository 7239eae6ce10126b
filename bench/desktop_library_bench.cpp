// The library's commands on a generated library of 10,000 notes, each beside the search
// it rests on: the list of the newest 100 (every listed note read three more times for
// its badges, origin and calendar link) beside the search's list mode, and one meeting's
// detail (four attendees, three decisions: three profiles and two topic researches)
// beside one query of the search.
#include <fmt/core.h>

#include <cstdio>
#include <fstream>

#include "best_time.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop/meeting_detail.hpp"
#include "orvane/desktop/meeting_library.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
namespace dc = orvane::desktop::commands;
using orvane::bench::best_ms;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;

constexpr std::size_t note_count = 10'000;
constexpr int runs = 3;

}  // namespace

int main() {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv orvane_home("ORVANE_HOME", (dir / "home").string());
  ScopedEnv data("ORVANE_DATA_DIR", (dir / "data").string());
  ScopedEnv isolated("PELLUM_ISOLATED_STATE", "1");
  const fs::path meetings = dir / "meetings";
  const fs::path config_path = dir / "config.toml";
  fs::create_directories(meetings);
  fs::create_directories(dir / "home");
  std::ofstream(config_path) << "output_dir = \"" << meetings.string() << "\"\n";

  orvane::test_support::LibraryShape shape;
  shape.notes = note_count;
  shape.entity_links = true;
  const auto library = orvane::test_support::generate_library(meetings / "gen", shape);
  const fs::path detailed = meetings / "detailed.md";
  std::ofstream(detailed) << "---\ntitle: Quarterly planning\ntype: meeting\ndate: 2026-03-05T09:00:00Z\n"
                          << "attendees: [\"" << library.people[0] << "\", \"" << library.people[1] << "\", \""
                          << library.people[2] << "\", \"" << library.people[3] << "\"]\n"
                          << "decisions:\n  - text: Ship\n    topic: " << library.words_by_rank[40]
                          << "\n  - text: Hire\n    topic: " << library.words_by_rank[80]
                          << "\n  - text: Wait\n    topic: " << library.words_by_rank[120] << "\n---\n\n## Summary\nPlans.\n";
  const orvane::config::Config config = orvane::config::Config::load_from(config_path);
  const orvane::search::SearchFilters filters{};
  using orvane::search::SearchMode;

  // A first run of each builds the search's index; the figures are the warm ones.
  (void)orvane::search::search_with_mode("", config, filters, SearchMode::Auto);
  std::size_t listed = 0;
  const double list_mode = best_ms(runs, [&] {
    auto hits = orvane::search::search_with_mode("", config, filters, SearchMode::Auto);
    if (!hits) std::fprintf(stderr, "list mode failed: %s\n", hits.error().text().c_str());
  });
  const double listing = best_ms(runs, [&] {
    auto items = dc::meeting_inventory(config_path, 100, false);
    if (!items) std::fprintf(stderr, "listing failed: %s\n", items.error().c_str());
    listed = items ? items->size() : 0;
  });
  const double one_search = best_ms(runs, [&] {
    auto hits = orvane::search::search_with_mode(library.words_by_rank[40], config, filters, SearchMode::Auto);
    if (!hits) std::fprintf(stderr, "search failed: %s\n", hits.error().text().c_str());
  });
  const double detail = best_ms(runs, [&] {
    auto d = dc::meeting_detail(detailed, config);
    if (!d) std::fprintf(stderr, "detail failed: %s\n", d.error().c_str());
  });

  fmt::print("notes: {} ({} MB)\n", library.notes.size(), library.bytes >> 20);
  fmt::print("cmd_list_meetings limit 100: {:.1f} ms ({} items); search list mode: {:.1f} ms; ratio {:.2f}\n", listing,
             listed, list_mode, listing / list_mode);
  fmt::print("snapshot save beside 5,000 snapshots: not measured, the snapshot store is not in this build\n");
  fmt::print("meeting detail at 10,000 notes: {:.3f} s, ratio {:.2f} to one search (goal: ratio ≤ 1.5; listing ≤ 1.2 × "
             "list mode)\n",
             detail / 1000.0, detail / one_search);
  return 0;
}

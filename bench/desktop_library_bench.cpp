// The library's commands on generated libraries of 10,000 and 50,000 notes, each beside
// the search it rests on: the list of the newest 100 (every listed note read three more
// times for its badges, origin and calendar link) beside the search's list mode, and
// one meeting's detail (four attendees, three decisions: three profiles and two topic
// researches) beside one query of the search. Then a document's save while the snapshot
// folder holds 5,000 snapshots of 250 files, beside the plain durable write it ends in.
#include <fmt/core.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "best_time.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/meeting_detail.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_main/text_files.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
namespace dc = orvane::desktop_main::commands;
using orvane::bench::best_ms;
using orvane::search::SearchMode;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;

constexpr int runs = 3;

struct LibraryFigures {
  std::size_t notes = 0;
  std::size_t megabytes = 0;
  std::size_t listed = 0;
  double listing = 0, list_mode = 0, detail = 0, one_search = 0;
};

// Its own library, configuration and search index under `root`.
LibraryFigures library_figures(const fs::path& root, std::size_t note_count) {
  const fs::path meetings = root / "meetings";
  const fs::path config_path = root / "config.toml";
  fs::create_directories(meetings);
  std::ofstream(config_path) << "output_dir = \"" << meetings.string() << "\"\n";
  ScopedEnv data("ORVANE_DATA_DIR", (root / "data").string());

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

  LibraryFigures f;
  f.notes = library.notes.size();
  f.megabytes = library.bytes >> 20;
  // A first run of each builds the search's index; the figures are the warm ones.
  (void)orvane::search::search_with_mode("", config, filters, SearchMode::Auto);
  f.list_mode = best_ms(runs, [&] {
    auto hits = orvane::search::search_with_mode("", config, filters, SearchMode::Auto);
    if (!hits) std::fprintf(stderr, "list mode failed: %s\n", hits.error().text().c_str());
  });
  const orvane::desktop_state::Settings settings(config_path);
  f.listing = best_ms(runs, [&] {
    auto items = orvane::desktop_library::commands::meeting_inventory(settings, 100, false);
    if (!items) std::fprintf(stderr, "listing failed: %s\n", items.error().text().c_str());
    f.listed = items ? items->size() : 0;
  });
  f.one_search = best_ms(runs, [&] {
    auto hits = orvane::search::search_with_mode(library.words_by_rank[40], config, filters, SearchMode::Auto);
    if (!hits) std::fprintf(stderr, "search failed: %s\n", hits.error().text().c_str());
  });
  f.detail = best_ms(runs, [&] {
    auto d = orvane::desktop_library::commands::meeting_detail(detailed, config);
    if (!d) std::fprintf(stderr, "detail failed: %s\n", d.error().text().c_str());
  });
  fs::remove_all(meetings);
  return f;
}

struct SnapshotFigures {
  std::size_t snapshots = 0;
  double save = 0, plain = 0;
};

SnapshotFigures snapshot_figures(const fs::path& root) {
  ScopedEnv data("ORVANE_DATA_DIR", (root / "data").string());
  const fs::path docs = root / "docs";
  fs::create_directories(docs);
  const std::string text(16 * 1024, 'x');
  std::vector<fs::path> files;
  for (int i = 0; i < 250; ++i) {
    files.push_back(fs::canonical(docs) / fmt::format("doc-{:03}.md", i));
    std::ofstream(files.back()) << "first\n";
  }
  for (const fs::path& file : files)
    for (std::size_t save = 0; save < dc::snapshots_per_file; ++save)
      if (auto saved = dc::save_text_with_snapshot(file, fmt::format("{} {}\n", text, save)); !saved)
        std::fprintf(stderr, "snapshot save failed: %s\n", saved.error().text().c_str());
  SnapshotFigures f;
  for (const auto& entry : fs::directory_iterator(dc::snapshot_dir())) f.snapshots += entry.is_regular_file();
  int n = 0;
  f.save = best_ms(runs * 5, [&] {
    if (auto saved = dc::save_text_with_snapshot(files[0], fmt::format("{} again {}\n", text, ++n)); !saved)
      std::fprintf(stderr, "snapshot save failed: %s\n", saved.error().text().c_str());
  });
  const fs::path plain = docs / "plain.md";
  f.plain = best_ms(runs * 5, [&] {
    if (auto written =
            orvane::desktop_main::assistant::write_atomically(plain, fmt::format("{} again {}\n", text, ++n));
        !written)
      std::fprintf(stderr, "plain write failed: %s\n", written.error().text().c_str());
  });
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // "snapshots": that figure alone.
  const bool snapshots_only = argc > 1 && std::string_view(argv[1]) == "snapshots";
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv orvane_home("ORVANE_HOME", (dir / "home").string());
  ScopedEnv isolated("PELLUM_ISOLATED_STATE", "1");
  fs::create_directories(dir / "home");

  if (snapshots_only) {
    const SnapshotFigures snapshots = snapshot_figures(dir / "documents");
    fmt::print("snapshot save beside {} snapshots: {:.2f} ms; the durable write alone: {:.2f} ms; ratio {:.2f}\n",
               snapshots.snapshots, snapshots.save, snapshots.plain, snapshots.save / snapshots.plain);
    return 0;
  }
  const LibraryFigures large = library_figures(dir / "large", 50'000);
  fmt::print("notes: {} ({} MB)\n", large.notes, large.megabytes);
  fmt::print("cmd_list_meetings limit 100: {:.1f} ms ({} items); search list mode: {:.1f} ms; ratio {:.2f}\n",
             large.listing, large.listed, large.list_mode, large.listing / large.list_mode);
  fmt::print("meeting detail at 50,000 notes: {:.3f} s, ratio {:.2f} to one search\n", large.detail / 1000.0,
             large.detail / large.one_search);

  const SnapshotFigures snapshots = snapshot_figures(dir / "documents");
  fmt::print("snapshot save beside {} snapshots: {:.2f} ms; the durable write alone: {:.2f} ms; ratio {:.2f}\n",
             snapshots.snapshots, snapshots.save, snapshots.plain, snapshots.save / snapshots.plain);

  const LibraryFigures f = library_figures(dir / "small", 10'000);
  fmt::print("notes: {} ({} MB)\n", f.notes, f.megabytes);
  fmt::print("cmd_list_meetings limit 100: {:.1f} ms ({} items); search list mode: {:.1f} ms; ratio {:.2f}\n",
             f.listing, f.listed, f.list_mode, f.listing / f.list_mode);
  fmt::print("meeting detail at 10,000 notes: {:.3f} s, ratio {:.2f} to one search (goal: ratio ≤ 1.5; listing ≤ 1.2 × "
             "list mode)\n",
             f.detail / 1000.0, f.detail / f.one_search);
  return 0;
}

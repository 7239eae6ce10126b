// Cost of one knowledge update at full scale: on a generated library of 50,000 notes and
// 5,000 people, with the knowledge folder and provenance manifest as that many ingests
// leave them, `update_from_meeting` of one note (wiki layout) beside the least its full
// reconciliation must do: one thread reading every note and parsing its front matter.
// Then the PARA layout's update of the same note with its fsync count (the file layer's
// seam), the manifest's bytes per meeting, and for each raised bound the note count at
// which this library's growth would reach it.
// Its own main. KNOWLEDGE_BENCH_NOTES sets the note count (default 50,000).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"
#include "orvane/knowledge_ingest/update.hpp"
#include "orvane/knowledge_ingest/wiki_adapter.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/summarize/knowledge_extract.hpp"
// Header-only; the bench's link line does not carry the test-support include folder.
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
namespace ki = orvane::knowledge_ingest;
namespace kn = orvane::knowledge;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void write_private(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// One person's page as the wiki writer grows it: sections in first-seen order, each
// fact line once.
struct Page {
  std::string name;
  std::vector<std::string> categories;
  std::map<std::string, std::vector<std::string>> lines;
  std::set<std::string> seen;
  std::size_t facts = 0;

  std::string render() const {
    std::string out = "# " + kn::collapse_whitespace(name) + "\n\n";
    for (std::size_t i = 0; i < categories.size(); ++i) {
      if (i) out += "\n";
      out += "## " + kn::capitalize_first(categories[i]) + "\n\n";
      for (const auto& line : lines.at(categories[i])) out += line + "\n";
    }
    return out;
  }
};

// What `n` ingests leave: pages, the log, and the manifest with every source's revision
// and records. Returns the manifest's bytes.
struct Ingested {
  std::map<std::string, Page> pages;
  std::string log = std::string(kn::knowledge_log_heading);
  std::size_t sources = 0;
};

Ingested ingest_all(const orvane::config::Config& config, const orvane::test_support::GeneratedLibrary& library) {
  Ingested out;
  kn::KnowledgeProvenanceManifest manifest;
  manifest.schema = kn::provenance_schema;
  const kn::Confidence threshold = kn::parse_confidence(config.knowledge.min_confidence);
  for (const auto& generated : library.notes) {
    auto source = ki::read_eligible_source(generated.path, config);
    if (!source) continue;  // restricted notes are never ingested
    const std::string token = ki::source_provenance_tokens(source->path, config.output_dir).back();
    auto people = orvane::summarize::knowledge_extract::extract_from_frontmatter(source->frontmatter, source->path);
    std::set<std::string> records;
    kn::KnowledgeLogEntry entry{source->frontmatter.title, token, {}, source->frontmatter.date, 0, 0};
    for (auto& person : people) {
      Page& page = out.pages[person.slug];
      page.name = person.name;
      std::uint64_t written = 0;
      for (auto& fact : person.facts) {
        fact.source = token;
        if (fact.confidence < threshold) {
          ++entry.facts_skipped;
          continue;
        }
        const std::string line = kn::wiki_fact_line(fact);
        records.insert(*kn::fact_digest("wiki", line));
        if (!page.seen.insert(line).second) continue;
        if (!page.lines.contains(fact.category)) page.categories.push_back(fact.category);
        page.lines[fact.category].push_back(line);
        ++page.facts;
        ++written;
      }
      if (written) entry.people.push_back(person.name);
      entry.facts_written += written;
    }
    const std::string rendered = kn::format_log_entry(entry);
    records.insert(*kn::fact_digest("log", orvane::base::text::trim_white_space(std::string_view(rendered).substr(4))));
    out.log += rendered;
    manifest.sources[token] = *kn::source_revision(source->content);
    manifest.records[token] = std::move(records);
    ++out.sources;
  }
  manifest.managed_logs.insert("log.md");

  const fs::path people_dir = config.knowledge.path / "people";
  fs::create_directories(people_dir);
  fs::permissions(config.knowledge.path, fs::perms::owner_all);
  fs::permissions(people_dir, fs::perms::owner_all);
  for (const auto& [slug, page] : out.pages)
    if (page.facts) write_private(people_dir / (slug + ".md"), page.render());  // the writer makes no empty page
  write_private(config.knowledge.path / "log.md", out.log);
  auto store = kn::bind_preservation_store(config);
  auto bound = store ? kn::bound_preservation_directory(*store) : std::unexpected(store.error());
  if (!bound) {
    fmt::print(stderr, "preservation store: {}\n", bound.error().message);
    std::exit(1);
  }
  if (auto published = kn::publish_provenance_manifest(*bound, config.knowledge.path, manifest); !published) {
    fmt::print(stderr, "manifest: {}\n", published.error().message);
    std::exit(1);
  }
  return out;
}

// The least a full reconciliation must do: read every note and parse its front matter.
double plain_loop(const orvane::test_support::GeneratedLibrary& library) {
  const auto start = Clock::now();
  std::size_t parsed = 0;
  for (const auto& generated : library.notes) {
    std::ifstream in(generated.path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto split = orvane::note::markdown::split_frontmatter(text);
    if (orvane::note::markdown::read_frontmatter(split.frontmatter)) ++parsed;
  }
  const double elapsed = seconds_since(start);
  if (parsed == 0) fmt::print(stderr, "no front matter parsed\n");
  return elapsed;
}

struct Timed {
  double seconds = 0;
  double write = 0;       // targeted retraction and the adapters' writes
  double provenance = 0;  // the manifest read and published
  std::uint64_t fsyncs = 0;
  std::string outcome;
};

Timed update_once(const fs::path& note, const orvane::config::Config& config,
                  const ki::KnowledgeServices& services) {
  std::uint64_t fsyncs = 0;
  orvane::storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "after fsync") ++fsyncs;
  });
  // The last time each read of the note began: the write lies between the third and
  // the fourth, the provenance record between the fourth and the fifth.
  std::map<std::string, Clock::time_point, std::less<>> reads;
  ki::UpdateSeam::ScopedHook phases([&](std::string_view point) { reads[std::string(point)] = Clock::now(); });
  const auto start = Clock::now();
  auto updated = ki::update_from_meeting(note, {}, {}, config, services);
  Timed out;
  out.seconds = seconds_since(start);
  out.fsyncs = fsyncs;
  if (reads.contains("read 5")) {
    out.write = std::chrono::duration<double>(reads["read 4"] - reads["read 3"]).count();
    out.provenance = std::chrono::duration<double>(reads["read 5"] - reads["read 4"]).count();
  }
  out.outcome = updated ? fmt::format("{} written, {} skipped", updated->facts_written, updated->facts_skipped)
                        : updated.error().message;
  return out;
}

// The note count at which a quantity growing `per_note` per meeting reaches `bound`.
std::string reached_at(double bound, double per_note) {
  if (per_note <= 0) return "never";
  return fmt::format("{:.0f}", bound / per_note);
}

}  // namespace

int main() {
  const char* notes_env = std::getenv("KNOWLEDGE_BENCH_NOTES");
  const std::size_t notes = notes_env ? std::strtoull(notes_env, nullptr, 10) : 50'000;
  orvane::test_support::TempDir home;
  const fs::path data = home / "data";
  fs::create_directories(data);
  orvane::test_support::ScopedEnv data_env("ORVANE_DATA_DIR", data.string());
  orvane::test_support::ScopedEnv home_env("HOME", home.path().string());

  orvane::config::Config config;
  config.output_dir = home / "meetings";
  config.knowledge.enabled = true;
  config.knowledge.path = home / "knowledge";
  config.knowledge.adapter = "wiki";

  auto start = Clock::now();
  const auto library =
      orvane::test_support::generate_library(config.output_dir, {.notes = notes, .people = 5000, .entity_links = true});
  fmt::print("library: {} notes, {:.0f} MiB, {} people, generated in {:.1f} s\n", library.notes.size(),
             static_cast<double>(library.bytes) / (1 << 20), library.people.size(), seconds_since(start));
  start = Clock::now();
  const Ingested ingested = ingest_all(config, library);
  const auto manifest_bytes = fs::file_size(kn::bind_preservation_store(config)->path / kn::provenance_manifest_name);
  fmt::print("knowledge folder: {} people, log {:.1f} MiB, manifest {:.1f} MiB, written in {:.1f} s\n",
             ingested.pages.size(), static_cast<double>(ingested.log.size()) / (1 << 20),
             static_cast<double>(manifest_bytes) / (1 << 20), seconds_since(start));

  // A meeting of the library with people, its facts already in the folder as they
  // would be after its first ingest.
  fs::path note;
  for (const auto& generated : library.notes)
    if (generated.type == "meeting" && !generated.restricted) note = generated.path;

  // The two retractions timed apart, to show where an update's time goes.
  ki::KnowledgeServices services =
      ki::knowledge_services(orvane::summarize::knowledge_extract::extract_from_frontmatter);
  double sweep_seconds = 0;
  double targeted_seconds = 0;
  services.reconcile_retracted_sources = [&, sweep = services.reconcile_retracted_sources](const auto& c, auto& l) {
    const auto at = Clock::now();
    auto done = sweep(c, l);
    sweep_seconds += seconds_since(at);
    return done;
  };
  services.retract_targeted_source = [&, targeted = services.retract_targeted_source](const auto& p, const auto& c,
                                                                                      auto& l) {
    const auto at = Clock::now();
    auto done = targeted(p, c, l);
    targeted_seconds += seconds_since(at);
    return done;
  };
  // The floor and the update side by side, a few rounds on a loaded machine; the
  // medians are reported, the first update (the one that finds the folder as the
  // ingests left it) among them.
  const char* rounds_env = std::getenv("KNOWLEDGE_BENCH_ROUNDS");
  const std::size_t rounds = std::max<std::size_t>(1, rounds_env ? std::strtoull(rounds_env, nullptr, 10) : 3);
  std::map<fs::path, std::string> before;
  for (const auto& entry : fs::directory_iterator(config.knowledge.path / "people"))
    before[entry.path()] = orvane::test_support::read_text(entry.path());
  std::vector<double> floors, updates, sweeps, targets;
  Timed wiki;
  for (std::size_t round = 0; round < rounds; ++round) {
    floors.push_back(plain_loop(library));
    sweep_seconds = targeted_seconds = 0;
    const Timed timed = update_once(note, config, services);
    if (round == 0) wiki = timed;
    updates.push_back(timed.seconds);
    sweeps.push_back(sweep_seconds);
    targets.push_back(targeted_seconds);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double floor = median(floors);
  wiki.seconds = median(updates);
  const double wiki_sweep = median(sweeps);
  const double wiki_targeted = median(targets);
  std::size_t changed = 0;
  for (const auto& [path, text] : before)
    if (!fs::exists(path) || orvane::test_support::read_text(path) != text) ++changed;
  fmt::print("plain loop (read + front matter of every note): {:.3f} s (median of {}: {:.3f})\n", floor, rounds,
             fmt::join(floors, ", "));
  fmt::print("update_from_meeting, wiki, rounds {}: {:.3f}\n", rounds, fmt::join(updates, ", "));
  fmt::print("update_from_meeting, wiki: {:.3f} s ({}; {} of {} pages rewritten; {} fsyncs through the file layer; "
             "full reconciliation {:.3f} s, targeted retraction {:.3f} s, retraction and write {:.3f} s, provenance "
             "{:.3f} s)\n",
             wiki.seconds, wiki.outcome, changed, before.size(), wiki.fsyncs, wiki_sweep, wiki_targeted, wiki.write,
             wiki.provenance);

  orvane::config::Config para = config;
  para.knowledge.adapter = "para";
  para.knowledge.path = home / "knowledge-para";
  fs::create_directories(para.knowledge.path);
  const Timed first = update_once(note, para, services);
  std::error_code ec;
  if (fs::is_empty(para.knowledge.path / "areas" / "people", ec) || ec)
    fmt::print("update_from_meeting, para: not measured: no PARA person was published ({})\n", first.outcome);
  else
    fmt::print("update_from_meeting, para: {:.3f} s ({}; {} fsyncs through the file layer)\n", first.seconds,
               first.outcome, first.fsyncs);

  std::size_t top_facts = 0;
  std::size_t top_bytes = 0;
  for (const auto& [slug, page] : ingested.pages) {
    if (!page.facts) continue;
    top_facts = std::max(top_facts, page.facts);
    top_bytes = std::max(top_bytes, page.render().size());
  }
  const double n = static_cast<double>(ingested.sources);
  fmt::print("manifest bytes per meeting: {:.0f}\n", static_cast<double>(manifest_bytes) / n);
  fmt::print("bounds reached at (notes): manifest 256 MiB at {}; largest wiki page 64 MiB at {}; knowledge log "
             "64 MiB at {}; items of the busiest PARA person 65,536 at {}\n",
             reached_at(256.0 * (1 << 20), static_cast<double>(manifest_bytes) / n),
             reached_at(64.0 * (1 << 20), static_cast<double>(top_bytes) / n),
             reached_at(64.0 * (1 << 20), static_cast<double>(ingested.log.size()) / n),
             reached_at(65'536, static_cast<double>(top_facts) / n));
  // What stands above the floor: the full reconciliation reads every note as the plain
  // loop does (on every core); the rest is the targeted retraction's walk of every page
  // and the log, the write, and the one publication of the whole manifest.
  fmt::print("knowledge_update_ratio: {:.2f}; full reconciliation {:.2f}, the rest (targeted retraction, write, "
             "provenance) {:.2f} (goal: <= 1.5)\n",
             wiki.seconds / floor, wiki_sweep / floor, (wiki.seconds - wiki_sweep) / floor);
  return 0;
}

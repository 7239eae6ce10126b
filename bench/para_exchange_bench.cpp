// What one PARA person costs to publish, in one run: the replacement of a 50-item person
// and the recreation of a deleted one through the fixed slot, with the fsyncs the file
// layer's seam counts, beside as many small-file fsyncs (a file, then its directory);
// then the authorization of a person drawn from 50 meetings of a generated 50,000-note
// library beside reading those 50 notes through the eligible-source read.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "orvane/config/config.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/para_recyclable.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"
#include "orvane/knowledge_ingest/para_authorization.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
namespace knowledge = orvane::knowledge;
namespace ingest = orvane::knowledge_ingest;
namespace pfs = orvane::storage::policy_fs;
using Clock = std::chrono::steady_clock;

template <typename T>
T must(std::expected<T, knowledge::KnowledgeError> result) {
  if (!result) throw std::runtime_error(result.error().text());
  return std::move(*result);
}
void must(const std::expected<void, knowledge::KnowledgeError>& result) {
  if (!result) throw std::runtime_error(result.error().text());
}

using orvane::bench::best_ms;

// Counts the fsyncs the file layer makes while it lives.
struct FsyncCount {
  int count = 0;
  pfs::seam::ScopedHook hook{[this](std::string_view point) {
    if (point == "before fsync") ++count;
  }};
};

struct Generation {
  std::string items;
  std::string summary;
};

Generation person_of(int round) {
  std::vector<nlohmann::json> items;
  for (int i = 0; i < 50; ++i) {
    const knowledge::KnowledgeFact fact{fmt::format("fact {} of round {}", i, round), i % 3 ? "context" : "commitment",
                                        "v2:2026/03/standup", "2026-03-17", knowledge::Confidence::Strong};
    items.push_back(knowledge::para_item_from_fact("ana", fact));
  }
  return {must(knowledge::serialize_para_items(items)), must(knowledge::render_para_summary("Ana", items))};
}

// `rounds` small files each written, synced, and their directory synced.
void small_file_fsyncs(const fs::path& dir, int rounds) {
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < rounds; ++i) {
    const fs::path file = dir / fmt::format("small-{}", i);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, "x\n", 2) != 2 || ::fsync(fd) != 0 || ::fsync(folder) != 0)
      throw std::runtime_error("small file write failed");
    ::close(fd);
  }
  ::close(folder);
}

// Medians over the rounds; each transaction is followed at once by its small-file floor
// with the same fsync count, so both see the same state of the device.
struct Transactions {
  double replace_ms = 0;
  double recreate_ms = 0;
  double replace_floor_ms = 0;
  double recreate_floor_ms = 0;
  int replace_fsyncs = 0;
  int recreate_fsyncs = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Half the syncs are of a file, half of its directory.
double small_files_ms(const fs::path& dir, int fsyncs) {
  fs::create_directories(dir);
  const auto start = Clock::now();
  small_file_fsyncs(dir, std::max(1, fsyncs / 2));
  return ms_since(start);
}

Transactions measure_transactions(const orvane::config::Config& config, const fs::path& scratch) {
  const auto scope = must(knowledge::bind_para_people_scope(config));
  fs::create_directories(scope.people);
  const fs::path person = scope.people / "ana";
  const auto first = person_of(0);
  must(knowledge::recreate_recyclable_generation(person, scope.private_namespace, first.items, first.summary,
                                                 nullptr));
  constexpr int rounds = 21;
  std::vector<double> replace, recreate, replace_floor, recreate_floor;
  Transactions t;
  for (int round = 1; round <= rounds; ++round) {
    const auto next = person_of(round);
    {
      const auto inspection = must(knowledge::inspect_para_person(person));
      FsyncCount fsyncs;
      const auto start = Clock::now();
      must(knowledge::exchange_recyclable_generation(person, scope.private_namespace, inspection, next.items,
                                                     next.summary, nullptr));
      replace.push_back(ms_since(start));
      t.replace_fsyncs = fsyncs.count;
    }
    replace_floor.push_back(small_files_ms(scratch, t.replace_fsyncs));
    {
      const auto inspection = must(knowledge::inspect_para_person(person));
      must(knowledge::exchange_recyclable_generation(person, scope.private_namespace, inspection, std::nullopt,
                                                     std::nullopt, nullptr));
      FsyncCount fsyncs;
      const auto start = Clock::now();
      must(knowledge::recreate_recyclable_generation(person, scope.private_namespace, next.items, next.summary,
                                                     nullptr));
      recreate.push_back(ms_since(start));
      t.recreate_fsyncs = fsyncs.count;
    }
    recreate_floor.push_back(small_files_ms(scratch, t.recreate_fsyncs));
  }
  t.replace_ms = median(replace);
  t.recreate_ms = median(recreate);
  t.replace_floor_ms = median(replace_floor);
  t.recreate_floor_ms = median(recreate_floor);
  return t;
}

struct Authorization {
  double authorize_ms = 0;
  double read_ms = 0;
};

Authorization measure_authorization(const orvane::config::Config& config) {
  orvane::test_support::LibraryShape shape;
  shape.notes = 50'000;
  const auto library = orvane::test_support::generate_library(config.output_dir, shape);
  std::vector<ingest::EligibleSource> sources;
  for (const auto& note : library.notes) {
    if (sources.size() == 50) break;
    if (auto read = ingest::read_eligible_source(note.path, config)) sources.push_back(std::move(*read));
  }
  if (sources.size() != 50) throw std::runtime_error("the library has fewer than 50 eligible notes");

  auto store = must(knowledge::bind_preservation_store(config));
  auto bound = must(knowledge::bound_preservation_directory(store));
  std::vector<nlohmann::json> items;
  for (const auto& source : sources) {
    const auto key = ingest::latest_v2_provenance(source.path, config.output_dir);
    if (!key) throw std::runtime_error("a generated note has no v2 key");
    nlohmann::json item = {{"fact", "met " + source.path.filename().string()}, {"source", *key}};
    must(ingest::require_v2_provenance(config, bound, source, {must(knowledge::value_to_bounded_json("para", item))}));
    items.push_back(std::move(item));
  }

  Authorization a;
  a.authorize_ms =
      best_ms(5, [&] { must(ingest::authorize_para_publication(config, items, std::nullopt, std::nullopt)); });
  a.read_ms = best_ms(5, [&] {
    for (const auto& source : sources) must(ingest::read_eligible_source(source.path, config));
  });
  return a;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pellum-para-exchange-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  ::setenv("ORVANE_DATA_DIR", (root / "data").c_str(), 1);
  ::setenv("ORVANE_CONFIG_PATH", (root / "config" / "config.toml").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  orvane::config::Config config;
  config.knowledge.enabled = true;
  config.knowledge.adapter = "para";
  config.knowledge.path = root / "kb";
  config.output_dir = root / "meetings";
  fs::create_directories(config.knowledge.path);
  fs::create_directories(config.output_dir);

  const Transactions t = measure_transactions(config, root / "small-files");
  const double replace_floor = t.replace_floor_ms;
  const double recreate_floor = t.recreate_floor_ms;
  fmt::print("replacement of a 50-item person: {:.2f} ms, {} fsyncs; as many small-file fsyncs: {:.2f} ms\n",
             t.replace_ms, t.replace_fsyncs, replace_floor);
  fmt::print("recreation of a deleted person:  {:.2f} ms, {} fsyncs; as many small-file fsyncs: {:.2f} ms\n",
             t.recreate_ms, t.recreate_fsyncs, recreate_floor);

  const Authorization a = measure_authorization(config);
  fmt::print("authorizing a person of 50 sources on 50,000 notes: {:.2f} ms; reading the 50 notes: {:.2f} ms\n",
             a.authorize_ms, a.read_ms);
  fmt::print("para_exchange_bench: authorization / reading its notes = {:.2f} (goal: <= 1.5)\n",
             a.authorize_ms / a.read_ms);
  fs::remove_all(root);
  fmt::print("para_exchange_bench: transaction / small-file fsyncs = {:.2f} replacement, {:.2f} recreation "
             "(goal: <= 1.5)\n",
             t.replace_ms / replace_floor, t.recreate_ms / recreate_floor);
  return 0;
}

// What a sync pass costs before it sends anything, in one run: collecting the cloud
// records of a generated 50,000-note library and planning its outbox against a state
// where every meeting synced, beside `sha256sum` of the same note files (the floor:
// every record is read and hashed). The plan is timed with every entry new (a first
// pass) and with every meeting synced (nothing to push). Then each meeting's cloud state
// for 500 notes, as a meetings list shows them, beside sha256sum of those 500 files.
#include <stdlib.h>

#include <fmt/core.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "best_time.hpp"
#include "orvane/cloud_sync/cloud_status.hpp"
#include "orvane/cloud_sync/sync_pass.hpp"
#include "orvane/cloud_sync/sync_records.hpp"
#include "orvane/config/config.hpp"
#include "run_program.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
namespace cs = orvane::cloud_sync;

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "pellum-cloud-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path = pattern;
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Every note file hashed by `sha256sum`, in as few processes as the argument limit allows.
void hash_floor(const fs::path& root) {
  if (orvane::bench::run_program({"find", root.string(), "-type", "f", "-name", "*.md", "-exec", "sha256sum", "{}",
                                  "+"},
                                 "/dev/null") != 0)
    throw std::runtime_error("sha256sum failed");
}

}  // namespace

int main() {
  TempRoot home;
  ::setenv("ORVANE_HOME", (home.path / "home").c_str(), 1);
  ::setenv("PELLUM_ISOLATED_STATE", "1", 1);
  fs::create_directories(home.path / "home");
  orvane::config::Config config;
  config.output_dir = home.path / "meetings";
  const auto library = orvane::test_support::generate_library(config.output_dir, {.notes = 50'000});
  fmt::print("library: {} notes, {:.0f} MB\n", library.notes.size(), static_cast<double>(library.bytes) / 1e6);

  const orvane::cloud::cloud_sync::CloudSettings settings;
  cs::LocalRecords local;
  auto collect = [&] {
    auto got = cs::collect_local(config, settings, "bench-device");
    if (!got) throw std::runtime_error(got.error().detail());
    local = std::move(*got);
  };
  collect();  // warms the page cache and the search's own state for both sides
  hash_floor(config.output_dir);

  const double floor_ms = orvane::bench::best_ms(3, [&] { hash_floor(config.output_dir); });
  const double collect_ms = orvane::bench::best_ms(3, collect);
  cs::SyncState fresh;
  std::size_t planned = 0;
  const double plan_new_ms = orvane::bench::best_ms(3, [&] { planned = cs::plan(local, fresh).size(); });
  cs::SyncState synced;
  for (const auto& [id, record] : local.records) synced.entries[id] = {1, record.content_hash(), {}};
  std::size_t unchanged = 1;
  const double plan_synced_ms = orvane::bench::best_ms(3, [&] { unchanged = cs::plan(local, synced).size(); });
  if (planned != local.records.size() || unchanged != 0 || !local.complete)
    throw std::runtime_error("the plan does not match the collection");

  fmt::print("sha256sum of the note files:      {:8.0f} ms\n", floor_ms);
  fmt::print("collect_local ({} records):    {:8.0f} ms\n", local.records.size(), collect_ms);
  fmt::print("plan, first pass ({} upserts): {:8.0f} ms\n", planned, plan_new_ms);
  fmt::print("plan, all synced (nothing to push): {:6.0f} ms\n", plan_synced_ms);

  synced.device_id = "bench-device";
  std::vector<std::string> shown;
  std::vector<std::string> hash_shown = {"sha256sum"};
  for (std::size_t i = 0; i < 500; ++i) {
    shown.push_back(library.notes[i].path.string());
    hash_shown.push_back(library.notes[i].path.string());
  }
  std::size_t states = 0;
  const double states_ms = orvane::bench::best_ms(5, [&] {
    states = orvane::cloud_sync::cloud_status::meeting_states(config, settings, synced, "", shown).size();
  });
  const double shown_floor_ms = orvane::bench::best_ms(5, [&] {
    if (orvane::bench::run_program(hash_shown, "/dev/null") != 0) throw std::runtime_error("sha256sum failed");
  });
  fmt::print("meeting_states for 500 notes ({} states): {:.1f} ms; sha256sum of them: {:.1f} ms ({:.1f}\u00d7)\n",
             states, states_ms, shown_floor_ms, states_ms / shown_floor_ms);
  fmt::print("cloud collect+plan / hash floor: {:.1f}\u00d7 (goal: \u2264 4)\n",
             (collect_ms + std::max(plan_new_ms, plan_synced_ms)) / floor_ms);
  return 0;
}

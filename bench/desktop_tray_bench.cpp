// The desktop program's background watch and main-thread bodies, in one run:
//  - the meetings-folder watcher's registration (one inotify watch per directory) on a
//    generated 50,000-note library, beside a bare nftw walk of the same tree, warm,
//    best of five each, taken in turns;
//  - a burst of 1,000 writes to one note through the running watcher: how many
//    "artifacts:changed" it gives (one) and how long after the last write;
//  - the main-thread time of every synchronous body the program binds, each called
//    through the dispatcher with an empty payload and a window shell in memory, on a
//    library of 10,000 notes.
// The notes of the 50,000-note library are small (the walk reads names, not contents);
// the 10,000-note one has the generator's ordinary sizes.
#include <fmt/core.h>
#include <ftw.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "best_time.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/table.hpp"
#include "orvane/desktop_library/artifacts_watcher.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/library_generator.hpp"
#include "rows.hpp"

namespace {

namespace fs = std::filesystem;
namespace dd = orvane::desktop_dispatch;
using orvane::desktop_library::main::TreeWatch;
using Clock = std::chrono::steady_clock;

std::size_t walked = 0;
int count_entry(const char*, const struct stat*, int, struct FTW*) {
  ++walked;
  return 0;
}

struct Registration {
  double watch_ms = 0;
  double walk_ms = 0;
  std::size_t directories = 0;
  std::size_t entries = 0;
};

Registration measure_registration(const fs::path& root) {
  Registration r;
  ::nftw(root.c_str(), count_entry, 64, FTW_PHYS);  // warms the caches for both
  r.entries = walked;
  double watch = 1e300, walk = 1e300;
  for (int round = 0; round < 5; ++round) {
    auto tree = TreeWatch::open();
    if (!tree) throw std::runtime_error("no inotify: " + tree.error().message());
    watch = std::min(watch, orvane::bench::best_ms(1, [&] {
      if (!tree->watch_tree(root)) throw std::runtime_error("the library could not be watched");
    }));
    r.directories = tree->directories();
    walk = std::min(walk, orvane::bench::best_ms(1, [&] { ::nftw(root.c_str(), count_entry, 64, FTW_PHYS); }));
  }
  r.watch_ms = watch;
  r.walk_ms = walk;
  return r;
}

// The watcher on its thread, counting what it emits.
class Watching {
 public:
  Watching(const fs::path& root, const fs::path& settings) {
    services_.settings = std::make_shared<const orvane::desktop_state::Settings>(settings);
    services_.emit_changed = [this] {
      const std::lock_guard lock(mutex_);
      ++emits_;
      last_emit_ = Clock::now();
      changed_.notify_all();
    };
    services_.log = [](std::string_view line) { fmt::print(stderr, "{}", line); };
    thread_ = std::jthread([this, root](std::stop_token stop) {
      orvane::desktop_library::main::artifacts_watcher(root, services_, stop);
    });
  }
  int wait_for(int n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return emits_ >= n; });
    return emits_;
  }
  int emits() {
    const std::lock_guard lock(mutex_);
    return emits_;
  }
  Clock::time_point last_emit() {
    const std::lock_guard lock(mutex_);
    return last_emit_;
  }

 private:
  orvane::desktop_library::main::ArtifactsWatcherServices services_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int emits_ = 0;
  Clock::time_point last_emit_{};
  std::jthread thread_;
};

struct Burst {
  int emits = 0;
  double after_last_write_ms = 0;
};

Burst measure_burst(const fs::path& root, const fs::path& settings, const fs::path& note) {
  Watching watching(root, settings);
  // A change that is seen shows the tree is watched (the thread starts by registering).
  for (int tries = 0; watching.wait_for(1, std::chrono::seconds(1)) < 1; ++tries) {
    if (tries == 120) throw std::runtime_error("the watcher never answered");
    std::ofstream(root / "warm-up.md", std::ios::app) << "x";
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int before = watching.emits();
  Clock::time_point last_write;
  for (int i = 0; i < 1000; ++i) {
    std::ofstream(note, std::ios::app) << "line " << i << "\n";
    last_write = Clock::now();
  }
  watching.wait_for(before + 1, std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Burst b;
  b.emits = watching.emits() - before;
  b.after_last_write_ms = std::chrono::duration<double, std::milli>(watching.last_emit() - last_write).count();
  return b;
}

// Every page may call every command here.
dd::Grants every_grant() {
  nlohmann::json commands = nlohmann::json::array();
  for (const auto& entry : dd::command_table()) commands.push_back(entry.name);
  const nlohmann::json text = {{"bench", {{"pages", {"bench.html"}}, {"commands", commands}, {"events", nlohmann::json::array()}}}};
  auto grants = dd::Grants::parse(text.dump());
  if (!grants) throw std::runtime_error("grants: " + grants.error().text());
  return *grants;
}

struct Body {
  std::string name;
  double ms = 0;
};

std::vector<Body> measure_sync_bodies(const fs::path& home, const fs::path& meetings) {
  orvane::config::Config config;
  config.output_dir = meetings;
  orvane::desktop_app::StartedApp app{
      "com.pellum.desktop",
      {"pellum-app"},
      home / "data",
      false,
      config,
      orvane::desktop_state::make_managed_values(orvane::desktop_state::make_app_state(config, config, {})),
      orvane::desktop_assets::build_app_context()};
  orvane::desktop_test_support::FakeShell shell;
  const orvane::desktop_main::setup::SetupServices setup;
  const orvane::desktop_windows::main::EventServices events;
  dd::Rows rows;
  orvane::desktop_app::bind_program_rows(rows, {[&shell] { return &shell; }, app, setup, events});
  dd::Managed managed;
  managed.manage(app.managed.state);
  managed.manage(app.managed.shortcuts);
  managed.manage(app.managed.import_selection);
  managed.manage(app.managed.mobile_watcher);
  const dd::Grants grants = every_grant();
  orvane::desktop_test_support::FakeInvoke invoke(rows, grants, managed);
  std::vector<Body> out;
  const auto table = dd::command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].mode != dd::Mode::sync || rows.body(i) == nullptr) continue;
    const std::string name(table[i].name);
    out.push_back({name, orvane::bench::best_ms(5, [&] { (void)invoke.answer(name, nlohmann::json::object(), "bench"); })});
  }
  return out;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pellum-tray-bench-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  fs::create_directories(home / "data");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("ORVANE_HOME", (home / "data").c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", (home / "data").c_str(), 1);
  ::setenv("ORVANE_CONFIG_PATH", (home / "config.toml").c_str(), 1);
  int status = 0;
  try {
    const fs::path large = home / "meetings-50000";
    orvane::test_support::LibraryShape shape;
    shape.notes = 50'000;
    shape.mean_note_bytes = 512;
    const auto library = orvane::test_support::generate_library(large, shape);
    { std::ofstream(home / "config.toml") << "output_dir = \"" << large.string() << "\"\n"; }

    const Registration reg = measure_registration(large);
    fmt::print("registration: {} directories, {} entries: inotify watches {:.1f} ms, nftw walk {:.1f} ms\n",
               reg.directories, reg.entries, reg.watch_ms, reg.walk_ms);

    const Burst burst = measure_burst(large, home / "config.toml", library.notes.front().path);
    fmt::print("burst of 1,000 writes to one note: {} artifacts:changed, {:.0f} ms after the last write (goal: 1)\n",
               burst.emits, burst.after_last_write_ms);

    const fs::path medium = home / "meetings-10000";
    orvane::test_support::LibraryShape ten;
    ten.notes = 10'000;
    (void)orvane::test_support::generate_library(medium, ten);
    const auto bodies = measure_sync_bodies(home, medium);
    double slowest = 0;
    for (const auto& body : bodies) {
      fmt::print("synchronous body {}: {:.3f} ms\n", body.name, body.ms);
      slowest = std::max(slowest, body.ms);
    }
    fmt::print("synchronous bodies bound through the program's binders: {}, slowest {:.3f} ms\n", bodies.size(),
               slowest);

    fmt::print(
        "meetings watcher at 50,000 notes: register {:.0f} ms, ratio {:.2f} to a bare directory walk (goal: ratio ≤ 2; "
        "every synchronous body ≤ 16 ms)\n",
        reg.watch_ms, reg.walk_ms > 0 ? reg.watch_ms / reg.walk_ms : 0.0);
  } catch (const std::exception& e) {
    fmt::print(stderr, "desktop_tray_bench: {}\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}

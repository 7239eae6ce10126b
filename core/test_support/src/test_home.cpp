// The temporary home of a test program and the check that the real one was left alone.
// The home is made before the first test, so even a test that forgets its own folder
// writes into a throw-away one; the check catches what still reaches the real home (a
// test that unsets HOME falls back to the account's home, a path cached before main).
#include "orvane/test_support/test_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orvane/base/util/late_threads.hpp"
#include "orvane/test_support/temporary_home.hpp"

namespace orvane::test_support {
namespace {

namespace fs = std::filesystem;

// What a path was: enough to see it made, removed, rewritten, grown or re-moded.
struct Entry {
  mode_t mode = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Entry&) const = default;
};

using Snapshot = std::map<std::string, Entry>;

// A large library in the real home is compared up to this many entries per program;
// the rest would cost every one of the suite's processes a long walk.
constexpr std::size_t entry_budget = 10'000;

std::optional<Entry> entry_of(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Entry{st.st_mode, st.st_ino, S_ISDIR(st.st_mode) ? 0 : st.st_size,
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct Watch {
  std::vector<fs::path> roots;
  Snapshot before;
  bool capped = false;
};

Snapshot snapshot(const std::vector<fs::path>& roots, bool& capped) {
  Snapshot out;
  std::size_t budget = entry_budget;
  for (const auto& root : roots) {
    const auto top = entry_of(root);
    if (!top) continue;
    out[root.string()] = *top;
    if (!S_ISDIR(top->mode)) continue;
    std::error_code ec;
    // Links are not followed: the folders they name are not the home's.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (budget == 0) {
        capped = true;
        break;
      }
      --budget;
      if (const auto entry = entry_of(it->path())) out[it->path().string()] = *entry;
    }
  }
  return out;
}

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value).lexically_normal();
}

std::optional<fs::path> account_home() {
  std::vector<char> buffer(16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

fs::path& real_home_storage() {
  static fs::path home;
  return home;
}

// Every place the programs would reach without the temporary home: the data folder,
// the settings folder and the default meetings folder of HOME and of the account (code
// that finds HOME unset asks the account database), and the folders the caller's own
// environment names.
std::vector<fs::path> real_folders() {
  std::set<fs::path> homes;
  if (auto home = absolute_env("HOME")) homes.insert(*home);
  if (auto home = account_home()) homes.insert(*home);
  std::set<fs::path> roots;
  for (const auto& home : homes) {
    roots.insert(home / ".orvane");
    roots.insert(home / ".config" / "orvane");
    roots.insert(home / "meetings");
  }
  for (const char* name : {"ORVANE_DATA_DIR", "ORVANE_HOME", "ORVANE_CONFIG_PATH"})
    if (auto path = absolute_env(name)) roots.insert(*path);
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) roots.insert(*xdg / "orvane");
  return {roots.begin(), roots.end()};
}

std::string describe(const Snapshot& before, const Snapshot& after) {
  std::string out;
  std::size_t shown = 0, total = 0;
  auto note = [&](const std::string& path, const char* what) {
    ++total;
    if (shown++ < 20) out += "  " + path + ": " + what + "\n";
  };
  for (const auto& [path, entry] : after) {
    const auto was = before.find(path);
    if (was == before.end())
      note(path, "created");
    else if (!(was->second == entry))
      note(path, "changed");
  }
  for (const auto& [path, entry] : before)
    if (!after.contains(path)) note(path, "removed");
  if (total > shown) out += "  ... and " + std::to_string(total - 20) + " more\n";
  return out;
}

}  // namespace

const fs::path& real_home() { return real_home_storage(); }

int run_tests_in_temporary_home(int argc, char** argv) {
  // A death test's child started afresh inherits the parent's temporary home.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) {
      ::testing::InitGoogleMock(&argc, argv);
      return base::util::late_threads::end_program(RUN_ALL_TESTS());
    }

  if (auto home = absolute_env("HOME"))
    real_home_storage() = *home;
  else if (auto account = account_home())
    real_home_storage() = *account;
  Watch watch;
  watch.roots = real_folders();
  watch.before = snapshot(watch.roots, watch.capped);
  const pid_t owner = ::getpid();

  int status = 0;
  {
    TemporaryHome home;
    ::testing::InitGoogleMock(&argc, argv);
    status = RUN_ALL_TESTS();
    // A forked child that came back this far leaves the home to its parent.
    if (::getpid() != owner) return base::util::late_threads::end_program(status);
  }

  bool capped_after = false;
  const Snapshot after = snapshot(watch.roots, capped_after);
  if (watch.capped || capped_after)
    std::fprintf(stderr, "test home: the real home holds over %zu entries; only the first %zu were compared\n",
                 entry_budget, entry_budget);
  if (const std::string changes = describe(watch.before, after); !changes.empty()) {
    std::fprintf(stderr,
                 "test home: FAILED: the real home was touched while these tests ran (a test escaped its "
                 "temporary home, or another program wrote there meanwhile):\n%s",
                 changes.c_str());
    return base::util::late_threads::end_program(1);
  }
  // A thread a test left at work ends before the statics it reads, or they are kept.
  return base::util::late_threads::end_program(status);
}

}  // namespace orvane::test_support

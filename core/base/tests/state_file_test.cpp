#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/util/state_file.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::base::util {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::read_text;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;

struct Tally {
  std::uint32_t count = 0;

  static const json::Record<Tally>& json_record() {
    static const json::Record<Tally> r{"Tally", {json::required("count", &Tally::count)}};
    return r;
  }
  bool operator==(const Tally&) const = default;
};

std::string fixed_stamp() { return "20250304-093000"; }

unsigned mode_of(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The points the set-aside helper reached, in order.
struct SeenPoints {
  std::vector<std::string> points;
  AsideSeam::ScopedHook hook{[this](std::string_view point) { points.emplace_back(point); }};
};

const std::string good = R"({"count":3})";
// Not UTF-8 and with a NUL: the kept copy must be these bytes exactly.
const std::string invalid("{\"count\":\0\xff}", 12);
const std::string oversized = good + std::string(100, ' ');

TEST(StateFile, LoadCases) {
  enum class Put { nothing, good, invalid, folder, oversized };
  struct Case {
    std::string name;
    Put put;
    StateRules rules;
    std::optional<std::uint32_t> count;  // none: refused
    std::string kept_as;                 // the kept file's name, when set aside
    bool file_stays;
  };
  const Aside copy_damaged{.word = "damaged", .stamp = fixed_stamp, .keep = Aside::Keep::copy};
  const Aside broken{.stamp = fixed_stamp};
  const Case cases[] = {
      {"missing", Put::nothing, {}, 0, "", false},
      {"good", Put::good, {}, 3, "", true},
      {"invalid set aside", Put::invalid, {.aside = broken}, 0, "state.json.broken-20250304-093000", false},
      {"invalid refused", Put::invalid, {.invalid = OnFailure::refuse}, std::nullopt, "", true},
      {"invalid copied aside", Put::invalid, {.aside = copy_damaged}, 0, "state.json.damaged-20250304-093000", true},
      {"unreadable refused", Put::folder, {}, std::nullopt, "", true},
      {"unreadable set aside", Put::folder, {.unreadable = OnFailure::set_aside, .aside = broken}, 0,
       "state.json.broken-20250304-093000", false},
      {"oversized refused", Put::oversized, {.budget = 32}, std::nullopt, "", true},
      {"oversized set aside", Put::oversized,
       {.budget = 32, .unreadable = OnFailure::set_aside, .aside = {.word = "invalid", .stamp = fixed_stamp}}, 0,
       "state.json.invalid-20250304-093000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "state.json";
    std::string bytes;
    if (c.put == Put::folder) {
      fs::create_directory(path);
      write_text(path / "inside", "x");
    } else if (c.put != Put::nothing) {
      bytes = c.put == Put::good ? good : c.put == Put::invalid ? invalid : oversized;
      write_text(path, bytes);
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    }
    SeenPoints seen;
    auto loaded = StateFile<Tally>(path, c.rules).load();

    ASSERT_EQ(loaded.has_value(), c.count.has_value()) << (loaded ? "" : loaded.error().error().text());
    if (loaded) {
      EXPECT_EQ(loaded->value.count, *c.count);
      EXPECT_EQ(loaded->kept.has_value(), !c.kept_as.empty());
    } else {
      const bool unreadable = c.put == Put::folder || c.put == Put::oversized;
      EXPECT_EQ(loaded.error().failure.kind, unreadable ? StateFailure::unreadable : StateFailure::invalid);
      EXPECT_FALSE(loaded.error().aside);
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.file_stays);
    if (c.kept_as.empty()) {
      EXPECT_TRUE(seen.points.empty());
      continue;
    }
    ASSERT_TRUE(loaded && loaded->kept);
    EXPECT_EQ(*loaded->kept, dir / c.kept_as);
    if (c.put == Put::folder) {
      EXPECT_EQ(read_text(*loaded->kept / "inside"), "x");
      EXPECT_EQ(seen.points, std::vector<std::string>{"folder synced"});
    } else {
      EXPECT_EQ(read_text(*loaded->kept), bytes);
      EXPECT_EQ(mode_of(*loaded->kept), 0600u);
      EXPECT_EQ(seen.points, (std::vector<std::string>{"kept file synced", "folder synced"}));
    }
  }
}

TEST(StateFile, SaveIsPrivateAndWaitsForTheLock) {
  TempDir dir;
  const fs::path path = dir / "state.json";
  const StateFile<Tally> file(path, {.lock_wait = std::chrono::milliseconds(100)});
  ASSERT_TRUE(file.save(Tally{5}));
  EXPECT_EQ(read_text(path), "{\n  \"count\": 5\n}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(file.lock_path()), 0600u);

  // Another process holds the lock: the save waits its time, then gives up untouched.
  orvane::test_support::Signal locked, release;
  orvane::test_support::ForkedChild holder([&] {
    auto held = file.lock();
    locked.raise();
    release.wait();
    return held ? 0 : 1;
  });
  ASSERT_TRUE(locked.wait());
  auto refused = file.save(Tally{6});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::TimedOut);
  EXPECT_EQ(StateFile<Tally>(path, {}).read().value, Tally{5});
  release.raise();
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_TRUE(file.save(Tally{6}));

  // flock belongs to the open file: a second lock in the same process waits too, so
  // threads are kept apart as well as processes.
  auto first = file.lock();
  ASSERT_TRUE(first);
  auto second = file.lock();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), IoErrorKind::TimedOut);
}

TEST(StateFile, TwoWritersLoseNoUpdate) {
  TempDir dir;
  const StateFile<Tally> file(dir / "state.json", {.lock_wait = std::nullopt});
  constexpr int rounds = 200;
  orvane::test_support::Signal go;
  auto writer = [&] {
    go.wait();
    for (int i = 0; i < rounds; ++i) {
      auto held = file.lock();
      if (!held) return 1;
      auto loaded = file.load(*held);
      if (!loaded) return 2;
      ++loaded->value.count;
      if (!file.save(loaded->value, *held)) return 3;
    }
    return 0;
  };
  orvane::test_support::ForkedChild a(writer), b(writer);
  go.raise();
  go.raise();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(file.read().value.value_or(Tally{}).count, 2u * rounds);
}

// ---- The set-aside helper on its own --------------------------------------------------------

TEST(SetAside, NamesNeverReplaceAnEarlierKeptFile) {
  struct Case {
    std::string name;
    Aside how;
    std::vector<std::string> names;  // three set-asides in a row
  };
  const Case cases[] = {
      {"stamped",
       {.stamp = fixed_stamp},
       {"s.json.broken-20250304-093000", "s.json.broken-20250304-093000-2", "s.json.broken-20250304-093000-3"}},
      {"numbered from one",
       {.word = "invalid", .stamp = fixed_stamp, .first_number = 1, .keep = Aside::Keep::copy},
       {"s.json.invalid-20250304-093000", "s.json.invalid-20250304-093000-1", "s.json.invalid-20250304-093000-2"}},
      {"own name before the extension",
       {.name = "s.stale-abc", .extension = ".json"},
       {"s.stale-abc.json", "s.stale-abc-2.json", "s.stale-abc-3.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "s.json";
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const std::string bytes = "bytes " + std::to_string(i);
      write_text(path, bytes);
      auto kept = set_aside(path, c.how);
      ASSERT_TRUE(kept) << kept.error().text();
      EXPECT_EQ(kept->filename(), c.names[i]);
      EXPECT_EQ(read_text(*kept), bytes);
      EXPECT_EQ(fs::exists(path), c.how.keep != Aside::Keep::move);
    }
    for (std::size_t i = 0; i < c.names.size(); ++i)
      EXPECT_EQ(read_text(dir / c.names[i]), "bytes " + std::to_string(i));
  }
}

TEST(SetAside, CopyUnlessKeptReusesACopyOfTheSameBytes) {
  TempDir dir;
  const fs::path path = dir / "config.toml";
  const Aside how{.word = "invalid", .keep = Aside::Keep::copy_unless_kept};
  write_text(path, "x = [\n");
  auto first = set_aside(path, how);
  ASSERT_TRUE(first);
  auto again = set_aside(path, how);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // A longer file that starts the same is not the same.
  write_text(path, "x = [\n\n");
  auto second = set_aside(path, how);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(read_text(*second), "x = [\n\n");
  EXPECT_EQ(read_text(path), "x = [\n\n");
}

TEST(SetAside, RefusesAPathWithoutAFolderOrName) {
  for (const char* path : {"bare.json", "/tmp/..", ""}) {
    auto kept = set_aside(path, {});
    ASSERT_FALSE(kept) << path;
    EXPECT_EQ(kept.error().kind(), IoErrorKind::InvalidInput) << path;
  }
}

}  // namespace
}  // namespace orvane::base::util

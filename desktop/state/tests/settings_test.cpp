// The settings snapshot over a real file: what each change of the file costs in parses
// and answers, an unusable file on both reads, and readers on several threads.
#include "orvane/desktop_state/settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_state {
namespace {

namespace fs = std::filesystem;
using test_support::write_text;

// Waits until the file system's clock has left the tick of the file's last change: a
// file changed within the current tick is parsed at every read.
void settle(const fs::path& path) {
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  for (int i = 0; i < 2000; ++i) {
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the clock did not move";
}

struct SettingsFile {
  test_support::TempDir root;
  fs::path path = root.path() / "config.toml";
  Settings settings{path};

  explicit SettingsFile(const std::string& text = "output_dir = \"/notes/a\"\n") {
    write_text(path, text);
    settle(path);
  }
};

TEST(Settings, EachChangeOfTheFileIsOneParse) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::size_t parses;
    fs::path output_dir;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, 1, "/notes/a"},
      {"replaced by a save",
       [](const fs::path& path) {
         auto config = config::Config::load_from(path);
         config.output_dir = "/notes/b";
         ASSERT_TRUE(config.save_to(path));
       },
       2, "/notes/b"},
      {"edited in place, same size",
       [](const fs::path& path) {
         const auto before = fs::last_write_time(path);
         write_text(path, "output_dir = \"/notes/c\"\n");
         fs::last_write_time(path, before + std::chrono::seconds(1));
       },
       2, "/notes/c"},
      {"removed", [](const fs::path& path) { fs::remove(path); }, 2, config::Config{}.output_dir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFile file;
    ASSERT_EQ(file.settings.load().output_dir, "/notes/a");
    ASSERT_EQ(file.settings.load_strict()->output_dir, "/notes/a");
    ASSERT_EQ(file.settings.parses(), 1u);
    c.change(file.path);
    if (fs::exists(file.path)) settle(file.path);
    EXPECT_EQ(file.settings.load().output_dir, c.output_dir);
    EXPECT_EQ(file.settings.load_strict()->output_dir, c.output_dir);
    EXPECT_EQ(file.settings.parses(), c.parses);
    EXPECT_EQ(file.settings.path(), file.path);
  }
}

TEST(Settings, AnUnusableFileIsRefusedStrictlyAndKeptAsideLeniently) {
  SettingsFile file("output_dir = [\n");
  auto strict = file.settings.load_strict();
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(), config::Config::load_strict_from(file.path).error().message());
  EXPECT_FALSE(file.settings.load_strict());
  EXPECT_EQ(file.settings.parses(), 1u);  // the refusal is kept too

  EXPECT_EQ(file.settings.load(), config::Config{});
  const auto problem = config::Config::load_problem();
  ASSERT_TRUE(problem);
  ASSERT_TRUE(problem->kept_as);
  EXPECT_EQ(test_support::read_text(*problem->kept_as), "output_dir = [\n");
  EXPECT_EQ(test_support::read_text(file.path), "output_dir = [\n");  // nothing lost

  // Mended, the file answers again and the problem is gone.
  write_text(file.path, "output_dir = \"/notes/d\"\n");
  EXPECT_EQ(file.settings.load().output_dir, "/notes/d");
  EXPECT_FALSE(config::Config::load_problem());
}

// The rows read the settings many times a second: a broken file is told of once per
// change of the file, not at every read.
TEST(Settings, AnUnusableFileIsToldOfOncePerChange) {
  const auto told = [](const std::string& log) {
    std::size_t n = 0;
    for (std::size_t at = log.find("could not safely load config"); at != std::string::npos;
         at = log.find("could not safely load config", at + 1))
      ++n;
    return n;
  };
  SettingsFile file("output_dir = [\n");
  test_support::CapturedWarnings log;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(file.settings.load(), config::Config{});
  EXPECT_EQ(told(log.text()), 1u) << log.text();
  EXPECT_TRUE(config::Config::load_problem());

  write_text(file.path, "output_dir = [[\n");  // still broken, but another file
  settle(file.path);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(file.settings.load(), config::Config{});
  EXPECT_EQ(told(log.text()), 2u) << log.text();
}

TEST(Settings, ReadersOnSeveralThreadsShareOneParse) {
  SettingsFile file;
  std::vector<std::thread> readers;
  std::vector<int> wrong(8, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        if (file.settings.load().output_dir != "/notes/a" || !file.settings.load_strict()) ++wrong[t];
    });
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  EXPECT_EQ(file.settings.parses(), 1u);
}

TEST(Settings, AFileChangedWithinTheClocksTickIsNotKept) {
  test_support::TempDir root;
  const fs::path path = root.path() / "config.toml";
  const Settings settings(path);
  // Two same-size writes in one tick leave the same times: the second must still be seen.
  write_text(path, "output_dir = \"/notes/1\"\n");
  EXPECT_EQ(settings.load().output_dir, "/notes/1");
  write_text(path, "output_dir = \"/notes/2\"\n");
  EXPECT_EQ(settings.load().output_dir, "/notes/2");
}

// The same rule reached every time, not only when two writes share a tick: a read while
// the file's change time is not behind the clock keeps no parse, so the next read parses
// again. (This kernel stamps a change after a look at the file finer than its coarse
// clock, so two writes never leave equal times here, and the test above passes with or
// without the rule.) An attempt the machine delayed past the tick is not counted.
TEST(Settings, AReadWithinTheTickOfTheLastChangeKeepsNoParse) {
  test_support::TempDir root;
  const fs::path path = root.path() / "config.toml";
  bool reached = false;
  for (int attempt = 0; attempt < 100 && !reached; ++attempt) {
    const Settings settings(path);
    write_text(path, "output_dir = \"/notes/1\"\n");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    write_text(path, "output_dir = \"/notes/2\"\n");
    EXPECT_EQ(settings.load().output_dir, "/notes/2");
    EXPECT_EQ(settings.load().output_dir, "/notes/2");
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    reached = now.tv_sec < st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec);
    if (reached) EXPECT_EQ(settings.parses(), 2u) << "a parse was kept while the file could still change unseen";
  }
  if (!reached) GTEST_SKIP() << "every attempt was delayed past the clock's tick";
}

TEST(Settings, APathAskedAtEachReadFollowsItsAnswer) {
  test_support::TempDir root;
  fs::path current = root.path() / "one.toml";
  write_text(root.path() / "one.toml", "output_dir = \"/notes/one\"\n");
  write_text(root.path() / "two.toml", "output_dir = \"/notes/two\"\n");
  const Settings settings(std::function<fs::path()>([&current] { return current; }));
  EXPECT_EQ(settings.load().output_dir, "/notes/one");
  current = root.path() / "two.toml";
  EXPECT_EQ(settings.path(), current);
  EXPECT_EQ(settings.load().output_dir, "/notes/two");
}

}  // namespace
}  // namespace orvane::desktop_state

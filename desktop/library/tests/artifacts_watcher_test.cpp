// The meetings-folder watcher on real inotify: what one read of the tree makes of each
// kind of change (the kernel queues events before the system call returns, so a read
// right after a change sees it), the settings file read again only when it changed,
// and the thread's emits: one per settled burst, one for an overflow, one at a rebind.
#include "orvane/desktop_library/artifacts_watcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::main {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using namespace std::chrono_literals;

void write(const fs::path& path, std::string_view text = "x") { std::ofstream(path, std::ios::app) << text; }

TEST(MeetingsWatcher, MarkdownIsTheLastComponentsExtensionInAnyCase) {
  const struct {
    std::vector<std::string> paths;
    bool counts;
  } cases[] = {
      {{"/m/a.md"}, true},           {{"/m/a.MD"}, true},      {{"/m/2026/03/b.Md"}, true},
      {{"/m/.md"}, false},           {{"/m/a.mdx"}, false},    {{"/m/README"}, false},
      {{"/m/a."}, false},            {{"/m/.."}, false},       {{"/m/a.md/"}, false},
      {{"/m/a.wav", "/m/b.md"}, true}, {{}, false},            {{"a.md.tmp"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_touch_markdown(c.paths), c.counts) << ::testing::PrintToString(c.paths);
}

TEST(MeetingsWatcher, FoldersAreComparedComponentByComponent) {
  EXPECT_TRUE(same_folder("/home/u/meetings", "/home/u/meetings/"));
  EXPECT_TRUE(same_folder("/home/u//meetings", "/home/u/meetings"));
  EXPECT_FALSE(same_folder("/home/u/meetings", "/home/u/meetings2"));
  EXPECT_FALSE(same_folder("/home/u/meetings", "/home/u"));
}

// ---- One read of the tree ---------------------------------------------------------------

struct Tree {
  TempDir dir;
  fs::path root = dir / "meetings";
  TreeWatch watch = [this] {
    auto w = TreeWatch::open();
    EXPECT_TRUE(w.has_value());
    EXPECT_TRUE(ensure_dir_and_watch(*w, root).has_value());
    return std::move(*w);
  }();
};

TEST(MeetingsWatcher, EachKindOfChangeCountsOrNot) {
  const struct {
    const char* what;
    std::function<void(const fs::path& root)> prepare;  // before the read that is looked at
    std::function<void(const fs::path& root)> change;
    bool markdown;
  } cases[] = {
      {"a note written", {}, [](const fs::path& r) { write(r / "a.md"); }, true},
      {"upper-case extension", {}, [](const fs::path& r) { write(r / "a.MD"); }, true},
      {"a longer extension", {}, [](const fs::path& r) { write(r / "a.mdx"); }, false},
      {"a name that is only the extension", {}, [](const fs::path& r) { write(r / ".md"); }, false},
      {"audio beside the note", {}, [](const fs::path& r) { write(r / "a.wav"); }, false},
      {"a temporary moved into place", [](const fs::path& r) { write(r / "a.md.tmp"); },
       [](const fs::path& r) { fs::rename(r / "a.md.tmp", r / "a.md"); }, true},
      {"a note removed", [](const fs::path& r) { write(r / "a.md"); },
       [](const fs::path& r) { fs::remove(r / "a.md"); }, true},
      {"permissions only", [](const fs::path& r) { write(r / "a.md"); },
       [](const fs::path& r) { ::chmod((r / "a.md").c_str(), 0600); }, false},
      {"times only", [](const fs::path& r) { write(r / "a.md"); },
       [](const fs::path& r) { ::utime((r / "a.md").c_str(), nullptr); }, false},
      {"a note read", [](const fs::path& r) { write(r / "a.md"); },
       [](const fs::path& r) { std::string s; std::ifstream(r / "a.md") >> s; }, false},
      {"a note in a new subfolder", [](const fs::path& r) { fs::create_directory(r / "2026"); },
       [](const fs::path& r) { write(r / "2026" / "a.md"); }, true},
      {"a new subfolder that already holds a note", {},
       [](const fs::path& r) {
         fs::create_directories(r / "2026" / "03");
         write(r / "2026" / "03" / "a.md");
       },
       true},
      {"a folder of notes moved in", [](const fs::path& r) {
         fs::create_directories(r.parent_path() / "elsewhere" / "deep");
         write(r.parent_path() / "elsewhere" / "deep" / "a.md");
       },
       [](const fs::path& r) { fs::rename(r.parent_path() / "elsewhere", r / "moved"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    if (c.prepare) {
      c.prepare(tree.root);
      (void)tree.watch.read();
    }
    c.change(tree.root);
    const TreeChanges changes = tree.watch.read();
    EXPECT_EQ(changes.markdown, c.markdown);
    EXPECT_TRUE(changes.errors.empty());
  }
}

TEST(MeetingsWatcher, AMovedInFolderIsWatchedBelowAndAMovedOutOneIsLetGo) {
  Tree tree;
  fs::create_directories(tree.dir / "elsewhere" / "deep");
  fs::rename(tree.dir / "elsewhere", tree.root / "moved");
  (void)tree.watch.read();
  write(tree.root / "moved" / "deep" / "b.md");
  EXPECT_TRUE(tree.watch.read().markdown);

  fs::rename(tree.root / "moved", tree.dir / "gone");
  (void)tree.watch.read();
  write(tree.dir / "gone" / "deep" / "c.md");
  EXPECT_FALSE(tree.watch.read().markdown) << "a folder moved out of the meetings folder still counts";
  EXPECT_EQ(tree.watch.directories(), 1u);
}

// Events the kernel queues per instance; 0 when too many to fill in a test.
unsigned long queue_limit() {
  unsigned long limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  return limit > 200'000 ? 0 : limit;
}

TEST(MeetingsWatcher, AnOverflowCountsAndWalksTheTreeAgain) {
  const unsigned long limit = queue_limit();
  if (limit == 0) GTEST_SKIP() << "the inotify queue is too long to fill here";
  Tree tree;
  fs::create_directory(tree.root / "flood");
  (void)tree.watch.read();
  // Made while the queue is full: only the walk after the overflow can find it.
  for (unsigned long i = 0; i <= limit; ++i) write(tree.root / "flood" / std::to_string(i));
  fs::create_directory(tree.root / "late");
  const TreeChanges changes = tree.watch.read();
  EXPECT_TRUE(changes.markdown);
  write(tree.root / "late" / "a.md");
  EXPECT_TRUE(tree.watch.read().markdown) << "a folder made during the overflow is not watched";
}

TEST(MeetingsWatcher, AFolderThatCannotBeMadeFails) {
  TempDir dir;
  write(dir / "file");
  auto watch = TreeWatch::open();
  ASSERT_TRUE(watch);
  const auto made = ensure_dir_and_watch(*watch, dir / "file" / "meetings");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "Not a directory");
}

TEST(MeetingsWatcher, TheSettingsFileIsParsedAgainOnlyWhenItChanged) {
  TempDir dir;
  const fs::path settings = dir / "config.toml";
  OutputDirSetting setting(settings, [](const fs::path& path) {
    std::string line;
    std::ifstream(path) >> line;
    return fs::path(line.empty() ? "/default" : line);
  });
  EXPECT_EQ(setting.current(), "/default");  // no file yet
  EXPECT_EQ(setting.current(), "/default");
  EXPECT_EQ(setting.parses(), 1u);

  { std::ofstream(dir / "next") << "/first"; }
  fs::rename(dir / "next", settings);
  EXPECT_EQ(setting.current(), "/first");
  EXPECT_EQ(setting.current(), "/first");
  EXPECT_EQ(setting.parses(), 2u);

  { std::ofstream(settings, std::ios::app) << "/more"; }  // written in place
  EXPECT_EQ(setting.current(), "/first/more");
  fs::remove(settings);
  EXPECT_EQ(setting.current(), "/default");
  EXPECT_EQ(setting.parses(), 4u);
}

// ---- The thread ---------------------------------------------------------------------------

void set_output_dir(const fs::path& settings, const std::string& folder) {
  const fs::path next = settings.string() + ".next";
  { std::ofstream(next) << folder; }
  fs::rename(next, settings);
}

// The watcher started on `folder`, its settings file `dir/config` naming that folder.
class Running {
 public:
  Running(const fs::path& dir, fs::path folder, std::chrono::milliseconds quiet = 1500ms) {
    services_.settings = std::make_shared<const desktop_state::Settings>(dir / "config");
    main::set_output_dir(services_.settings->path(), folder.string());
    services_.quiet = quiet;
    services_.read_output_dir = [this](const fs::path& path) {
      std::string text;
      std::ifstream(path) >> text;
      parses_.fetch_add(1);
      return fs::path(text);
    };
    services_.emit_changed = [this] {
      std::unique_lock lock(mutex_);
      ++emits_;
      changed_.notify_all();
      // Held, the thread reads nothing, so the kernel's queue fills.
      changed_.wait(lock, [&] { return !held_; });
    };
    services_.log = [this](std::string_view line) {
      const std::lock_guard lock(mutex_);
      log_ += line;
      changed_.notify_all();
    };
    thread_ = std::jthread([this, folder](std::stop_token stop) { artifacts_watcher(folder, services_, stop); });
  }
  ~Running() {
    hold_emits(false);
    thread_.request_stop();
  }

  // Waits, at most `limit`, for at least `n` emits; then the count.
  int emits_after(int n, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return emits_ >= n; });
    return emits_;
  }
  // The count once nothing more arrived for twice the quiet period.
  int settled_emits() {
    std::this_thread::sleep_for(services_.quiet * 2);
    const std::lock_guard lock(mutex_);
    return emits_;
  }
  void hold_emits(bool held) {
    const std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  void set_output_dir(const fs::path& folder) { main::set_output_dir(services_.settings->path(), folder.string()); }
  void wait_for_parses(int n) {
    while (parses_.load() < n) std::this_thread::sleep_for(10ms);
  }
  std::string log() {
    const std::lock_guard lock(mutex_);
    return log_;
  }
  void join() { thread_.join(); }

 private:
  ArtifactsWatcherServices services_;
  std::atomic<int> parses_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  int emits_ = 0;
  bool held_ = false;
  std::string log_;
  std::jthread thread_;
};

TEST(MeetingsWatcherThread, ABurstOfAThousandWritesEmitsOnce) {
  TempDir dir;
  const fs::path root = dir / "meetings";
  Running watcher(dir.path(), root);
  watcher.wait_for_parses(1);
  fs::create_directories(root / "2026");
  for (int i = 0; i < 1000; ++i) write(root / "2026" / "a.md", "line\n");
  EXPECT_GE(watcher.emits_after(1), 1);
  EXPECT_EQ(watcher.settled_emits(), 1);
}

TEST(MeetingsWatcherThread, AnOverflowEmitsOnce) {
  const unsigned long limit = queue_limit();
  if (limit == 0) GTEST_SKIP() << "the inotify queue is too long to fill here";
  TempDir dir;
  const fs::path root = dir / "meetings";
  Running watcher(dir.path(), root);
  watcher.wait_for_parses(1);
  watcher.hold_emits(true);
  write(root / "first.md");
  ASSERT_EQ(watcher.emits_after(1), 1);
  // None of these is a note: only the lost events count.
  for (unsigned long i = 0; i <= limit; ++i) write(root / std::to_string(i));
  watcher.hold_emits(false);
  EXPECT_GE(watcher.emits_after(2), 2);
  EXPECT_EQ(watcher.settled_emits(), 2);
  EXPECT_EQ(watcher.log(), "");
}

TEST(MeetingsWatcherThread, ANewOutputDirIsMadeWatchedAndAnnouncedOnce) {
  TempDir dir;
  const fs::path old_root = dir / "meetings";
  const fs::path new_root = dir / "other" / "notes";
  Running watcher(dir.path(), old_root);
  watcher.wait_for_parses(1);

  watcher.set_output_dir(new_root);
  EXPECT_EQ(watcher.emits_after(1), 1);
  EXPECT_TRUE(fs::is_directory(new_root));
  write(old_root / "left.md");  // no longer watched
  write(new_root / "a.md");
  EXPECT_GE(watcher.emits_after(2), 2);
  EXPECT_EQ(watcher.settled_emits(), 2);
}

TEST(MeetingsWatcherThread, ATrailingSeparatorIsTheSameFolder) {
  TempDir dir;
  const fs::path root = dir / "meetings";
  Running watcher(dir.path(), root);
  watcher.wait_for_parses(1);
  watcher.set_output_dir(root.string() + "/");
  watcher.wait_for_parses(2);
  // A rebind would emit in the pass that read the file, before this write's emit.
  fs::create_directories(root);
  write(root / "a.md");
  EXPECT_GE(watcher.emits_after(1), 1);
  EXPECT_EQ(watcher.settled_emits(), 1);
}

TEST(MeetingsWatcherThread, AFolderThatCannotBeMadeEndsTheWatcherWithOneLine) {
  TempDir dir;
  write(dir / "file");
  const fs::path root = dir / "file" / "meetings";
  Running watcher(dir.path(), root);
  watcher.join();
  EXPECT_EQ(watcher.log(), "[meetings-watcher] failed to watch " + root.string() + ": Not a directory\n");
}

TEST(MeetingsWatcherThread, AFailedRebindKeepsTheOldFolderAndTriesAgain) {
  TempDir dir;
  const fs::path root = dir / "meetings";
  write(dir / "file");
  Running watcher(dir.path(), root);
  watcher.wait_for_parses(1);
  watcher.set_output_dir(dir / "file" / "x");
  watcher.wait_for_parses(2);
  write(root / "a.md");
  EXPECT_GE(watcher.emits_after(1), 1);
  const std::string line = "[meetings-watcher] failed to rebind " + (dir / "file" / "x").string() + ": Not a directory\n";
  EXPECT_EQ(watcher.log().substr(0, line.size()), line);
}

}  // namespace
}  // namespace orvane::desktop_library::main

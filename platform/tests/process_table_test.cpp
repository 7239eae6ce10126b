// The process table on a fake /proc folder the tests write (names with spaces and ")",
// unreadable links, a replaced binary, namespaced pids) and on the real one.
#include "orvane/platform/process_table.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "orvane/test_support/env.hpp"

namespace orvane::platform {
namespace process_table_test {

namespace fs = std::filesystem;

TEST(ProcessStatLine, ReadsPidNameAndParent) {
  struct Case {
    std::string_view line;
    std::optional<StatLine> expected;
  };
  const Case cases[] = {
      {"123 (bash) S 1 123 123 0 -1", StatLine{123, "bash", 1}},
      {"77 (a) b) (c) R 5 77 77", StatLine{77, "a) b) (c", 5}},
      {"9 (Web Content) S 8 9", StatLine{9, "Web Content", 8}},
      {"9 () S 8 9", StatLine{9, "", 8}},
      {"9 bash S 8 9", std::nullopt},
      {"x (bash) S 8 9", std::nullopt},
      {"9 (bash) S y 9", std::nullopt},
      {"9 (bash) S", std::nullopt},
      {"9 (bash)", std::nullopt},
      {"99999999999 (bash) S 1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stat_line(c.line), c.expected) << c.line;
}

class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override { root_ = dir_.path() / "proc"; }

  void add(std::uint32_t pid, std::string_view stat, std::optional<std::string> exe = std::nullopt) {
    const fs::path dir = root_ / std::to_string(pid);
    fs::create_directories(dir);
    std::ofstream(dir / "stat") << stat << "\n";
    if (exe) fs::create_symlink(*exe, dir / "exe");
  }
  void status(std::uint32_t pid, std::string_view text) {
    std::ofstream(root_ / std::to_string(pid) / "status") << text;
  }

  test_support::TempDir dir_;
  fs::path root_;
};

TEST_F(FakeProc, NamesComeFromTheExecutableElseFromStat) {
  add(1, "1 (systemd) S 0 1", "/usr/lib/systemd/systemd");
  add(40, "40 (zoom) S 1 40", "/opt/zoom/zoom");
  // A child listed before its parent, a kernel thread without a link, a binary
  // replaced under it, and a name longer than stat's fifteen characters.
  add(12, "12 (ZoomWebviewHos) S 40 12", "/opt/zoom/ZoomWebviewHost");
  add(2, "2 (kthreadd) S 0 0");
  add(50, "50 (telegram-deskt) S 1 50", "/usr/bin/telegram-desktop (deleted)");
  fs::create_directories(root_ / "self");
  fs::create_directories(root_ / "sys");
  add(60, "61 (mismatch) S 1 61", "/bin/x");  // a stat of another pid: skipped

  const auto table = read_process_table(root_);
  std::vector<ProcessRow> expected = {
      {1, 0, "systemd", "/usr/lib/systemd/systemd"},
      {2, 0, "kthreadd", std::nullopt},
      {12, 40, "ZoomWebviewHost", "/opt/zoom/ZoomWebviewHost"},
      {40, 1, "zoom", "/opt/zoom/zoom"},
      {50, 1, "telegram-desktop", "/usr/bin/telegram-desktop"},
  };
  EXPECT_EQ(table.rows, expected);
  EXPECT_FALSE(table.truncated);
  EXPECT_EQ(with_descendants(table.children, {40}), (std::set<std::uint32_t>{12, 40}));
  EXPECT_EQ(with_descendants(table.children, {1}), (std::set<std::uint32_t>{1, 12, 40, 50}));
  EXPECT_EQ(with_descendants(table.children, {999}), (std::set<std::uint32_t>{999}));
}

TEST_F(FakeProc, AWalkPastItsBudgetSaysSo) {
  add(1, "1 (a) S 0 1");
  add(2, "2 (b) S 1 2");
  add(3, "3 (c) S 1 3");
  const auto table = read_process_table(root_, {.max_entries = 2});
  EXPECT_EQ(table.rows.size(), 2u);
  EXPECT_TRUE(table.truncated);
  EXPECT_TRUE(read_process_table(root_ / "missing").rows.empty());
}

TEST_F(FakeProc, OnlyAPidOfAChildNamespaceIsNamespaced) {
  add(7, "7 (flatpak-app) S 1 7");
  status(7, "Name:\tapp\nNSpid:\t7\t2\nNSpgid:\t7\t2\n");
  add(8, "8 (native) S 1 8");
  status(8, "Name:\tnative\nNSpid:\t8\n");
  add(9, "9 (old) S 1 9");
  status(9, "Name:\told\n");
  EXPECT_TRUE(in_child_pid_namespace(7, root_));
  EXPECT_FALSE(in_child_pid_namespace(8, root_));
  EXPECT_FALSE(in_child_pid_namespace(9, root_));
  EXPECT_FALSE(in_child_pid_namespace(10, root_));
}

TEST(ProcessTable, TheRealTableHoldsThisProcessAndItsChild) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto table = read_process_table();
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto row = std::find_if(table.rows.begin(), table.rows.end(), [&](const auto& r) { return r.pid == self; });
  ASSERT_NE(row, table.rows.end());
  EXPECT_EQ(row->ppid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(row->name, fs::read_symlink("/proc/self/exe").filename().string());
  EXPECT_TRUE(with_descendants(table.children, {self}).contains(static_cast<std::uint32_t>(child)));
  EXPECT_FALSE(in_child_pid_namespace(self));
}

}  // namespace process_table_test
}  // namespace orvane::platform

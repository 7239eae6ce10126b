// The running processes, read from /proc in one walk: each process's parent and command
// name, and who is whose child. The name is the executable's file name (the `exe`
// link), because `stat` keeps only 15 characters of it; a process whose link cannot be
// read (another user's, a kernel thread) keeps the name `stat` gives. The folder is a
// parameter so tests can hand in a tree of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::platform {

struct ProcessRow {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::string name;                // the executable's file name, else `stat`'s
  std::optional<std::string> exe;  // the executable's path, when the link could be read

  bool operator==(const ProcessRow&) const = default;
};

// Each parent's children.
using ChildMap = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

struct ProcessTable {
  std::vector<ProcessRow> rows;  // in pid order
  ChildMap children;
  bool truncated = false;        // the walk stopped at its entry budget
};

// The fields of one `/proc/<pid>/stat` line: the name sits in parentheses and may hold
// spaces and ")" itself, so it ends at the last ")".
struct StatLine {
  std::uint32_t pid = 0;
  std::string name;
  std::uint32_t ppid = 0;
  bool operator==(const StatLine&) const = default;
};
std::optional<StatLine> parse_stat_line(std::string_view line);

struct ProcessTableLimits {
  std::size_t max_entries = 1u << 16;
};

// One walk of `proc_root`; an unreadable folder gives an empty table. Processes that
// end while the walk runs are left out.
ProcessTable read_process_table(const std::filesystem::path& proc_root = "/proc", ProcessTableLimits limits = {});

// `roots` and, through `children`, every process below them.
std::set<std::uint32_t> with_descendants(const ChildMap& children, std::set<std::uint32_t> roots);

// Whether the process lives in a pid namespace below ours (Flatpak, Snap): its status
// lists more than one `NSpid`. Its pid there says nothing about our table. A process
// whose status cannot be read is not called namespaced.
bool in_child_pid_namespace(std::uint32_t pid, const std::filesystem::path& proc_root = "/proc");

}  // namespace orvane::platform

// The process table from /proc: a directory walk with descriptors relative to the
// folder, one `stat` read and one `exe` link read per process.
#include "orvane/platform/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace orvane::platform {
namespace {

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// A small file read whole through the folder's descriptor; none when it cannot be read.
std::optional<std::string> read_small(int dir, const std::string& relative, std::size_t limit) {
  const int fd = ::openat(dir, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t used = 0;
  while (used < limit) {
    const ssize_t n = ::read(fd, text.data() + used, limit - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

std::optional<std::string> read_link(int dir, const std::string& relative) {
  char buffer[4096];
  const ssize_t n = ::readlinkat(dir, relative.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  std::string path(buffer, static_cast<std::size_t>(n));
  // A binary replaced while it runs (an update) still names the program it was.
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

std::string file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<StatLine> parse_stat_line(std::string_view line) {
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  std::string_view head = line.substr(0, open);
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  const auto pid = number(head);
  // After the name: " <state> <ppid> ...".
  std::string_view rest = line.substr(close + 1);
  if (!rest.starts_with(' ')) return std::nullopt;
  rest.remove_prefix(1);
  const auto state_end = rest.find(' ');
  if (state_end == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(state_end + 1);
  const auto ppid = number(rest.substr(0, rest.find(' ')));
  if (!pid || !ppid) return std::nullopt;
  return StatLine{*pid, std::string(line.substr(open + 1, close - open - 1)), *ppid};
}

ProcessTable read_process_table(const std::filesystem::path& proc_root, ProcessTableLimits limits) {
  ProcessTable table;
  DIR* dir = ::opendir(proc_root.c_str());
  if (dir == nullptr) return table;
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const auto pid = number(name);
    if (!pid) continue;
    if (table.rows.size() >= limits.max_entries) {
      table.truncated = true;
      break;
    }
    const std::string base(name);
    const auto stat = read_small(fd, base + "/stat", 1024);
    if (!stat) continue;
    auto line = parse_stat_line(*stat);
    if (!line || line->pid != *pid) continue;
    ProcessRow row{*pid, line->ppid, std::move(line->name), read_link(fd, base + "/exe")};
    if (row.exe) row.name = file_name(*row.exe);
    table.rows.push_back(std::move(row));
  }
  ::closedir(dir);
  std::sort(table.rows.begin(), table.rows.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  for (const auto& row : table.rows) table.children[row.ppid].push_back(row.pid);
  return table;
}

std::set<std::uint32_t> with_descendants(const ChildMap& children, std::set<std::uint32_t> roots) {
  std::vector<std::uint32_t> pending(roots.begin(), roots.end());
  while (!pending.empty()) {
    const std::uint32_t pid = pending.back();
    pending.pop_back();
    const auto found = children.find(pid);
    if (found == children.end()) continue;
    for (const std::uint32_t child : found->second)
      if (roots.insert(child).second) pending.push_back(child);
  }
  return roots;
}

bool in_child_pid_namespace(std::uint32_t pid, const std::filesystem::path& proc_root) {
  const int dir = ::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const auto status = read_small(dir, std::to_string(pid) + "/status", 16384);
  ::close(dir);
  if (!status) return false;
  const auto at = status->find("\nNSpid:");
  if (at == std::string::npos) return false;
  const auto begin = at + 7;
  const auto end = status->find('\n', begin);
  std::string_view values(status->data() + begin, (end == std::string::npos ? status->size() : end) - begin);
  std::size_t fields = 0;
  bool in_field = false;
  for (const char c : values) {
    const bool space = c == ' ' || c == '\t';
    if (!space && !in_field) ++fields;
    in_field = !space;
  }
  return fields > 1;
}

}  // namespace orvane::platform

#include "private_tmp.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::summarize {
namespace {

constexpr int name_attempts = 8;

// The first run of digits after "orvane-" and the label: the writer's process id.
std::optional<pid_t> pid_in_name(std::string_view name) {
  if (!name.starts_with("orvane-")) return std::nullopt;
  std::size_t at = 7;
  while (at < name.size()) {
    const std::size_t dash = name.find('-', at);
    const std::string_view word = name.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at);
    if (!word.empty() && word.size() <= 9 && word.find_first_not_of("0123456789") == std::string_view::npos) {
      return static_cast<pid_t>(std::stol(std::string(word)));
    }
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  return std::nullopt;
}

std::string system_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<std::filesystem::path, std::string> private_tmp_dir() {
  const std::filesystem::path dir = base::data_dir() / "tmp";
  if (auto made = base::util::make_dirs(dir, 0700); !made) return std::unexpected(made.error().text());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{} is not a directory of this user", dir.string()));
  }
  while (::chmod(dir.c_str(), 0700) != 0) {
    if (errno != EINTR) return std::unexpected(system_text(errno));
  }
  return dir;
}

void sweep_orphaned_temp_files(const std::filesystem::path& dir) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* stream = ::fdopendir(dir_fd);
  if (stream == nullptr) {
    ::close(dir_fd);
    return;
  }
  std::size_t entries = 0;
  while (const dirent* entry = ::readdir(stream)) {
    if (++entries > 10'000) break;  // a folder this large is not ours to walk
    const std::optional<pid_t> pid = pid_in_name(entry->d_name);
    if (!pid || *pid <= 1 || *pid == ::getpid()) continue;
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    } else if (S_ISDIR(st.st_mode) && std::string_view(entry->d_name).starts_with("orvane-workdir-")) {
      // An agent's working folder; remove_all does not follow the links inside it.
      std::error_code ec;
      std::filesystem::remove_all(dir / entry->d_name, ec);
    }
  }
  ::closedir(stream);
}

std::expected<std::filesystem::path, std::string> write_private_temp(std::string_view label, std::string_view suffix,
                                                                     std::string_view content) {
  auto dir = private_tmp_dir();
  if (!dir) return std::unexpected(dir.error());
  static std::once_flag swept;
  std::call_once(swept, [&] { sweep_orphaned_temp_files(*dir); });

  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    if (nanos < 0) {
      return std::unexpected(fmt::format("system clock error while preparing {} prompt: clock is before the epoch", label));
    }
    const std::filesystem::path path =
        *dir / fmt::format("orvane-{}-{}-{}-{}{}", label, ::getpid(), nanos, attempt, suffix);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(system_text(errno));
    std::size_t written = 0;
    while (written < content.size()) {
      const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::string why = n == 0 ? "failed to write whole buffer" : system_text(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(why);
      }
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path;
  }
  return std::unexpected(fmt::format("failed to allocate unique prompt file for {} after multiple attempts", label));
}

}  // namespace orvane::summarize

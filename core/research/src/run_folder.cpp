// Claiming a run folder by exclusive creation.
#include "run_folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "orvane/base/util/files.hpp"

namespace orvane::research {

namespace {

// Enough for any burst of runs in one second; past it something is wrong, not busy.
constexpr int max_same_second_runs = 1000;

}  // namespace

std::expected<std::filesystem::path, IoError> claim_run_folder(const std::filesystem::path& root,
                                                               std::string_view stamp) {
  if (auto parents = base::util::make_dirs(root, 0700); !parents) return std::unexpected(std::move(parents.error()));
  for (int n = 1; n <= max_same_second_runs; ++n) {
    const std::filesystem::path dir = root / (n == 1 ? std::string(stamp) : fmt::format("{}-{}", stamp, n));
    if (::mkdir(dir.c_str(), 0700) == 0) {
      // mkdir's mode passes through the umask; the folder is the owner's whatever it is.
      if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(IoError::last_os_error());
      return dir;
    }
    if (errno != EEXIST) return std::unexpected(IoError::last_os_error());
  }
  return std::unexpected(IoError(
      IoErrorKind::AlreadyExists,
      fmt::format("{} runs already share the folder name {} in {}", max_same_second_runs, stamp, root.string())));
}

}  // namespace orvane::research

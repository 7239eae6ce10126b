// The directory skeleton that recording, processing and logging rely on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orvane/base/data_files.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"

namespace orvane::config {

namespace fs = std::filesystem;

namespace {

// An empty marker asking desktop indexers to leave the folder out of system search.
// Never rewritten when present; failures do not matter.
void touch_marker(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::expected<void, IoError> Config::ensure_dirs() const {
  // Notes are private data too: what is made here is owner-only, and a folder the user
  // made keeps the mode the user gave it.
  const fs::path steps[] = {output_dir, output_dir / "memos", daily_notes.enabled ? daily_notes.path : fs::path()};
  for (const auto& dir : steps) {
    if (auto r = base::util::make_dirs(dir, 0700); !r) return r;
  }
  // The data directory holds recordings, transcripts and logs: owner-only from the start.
  if (auto r = base::ensure_data_dir(
          {base::data_files::inbox, base::data_files::inbox_processed, base::data_files::inbox_failed, base::data_files::logs});
      !r)
    return r;
  touch_marker(output_dir / base::data_files::never_index_marker);
  touch_marker(base::data_dir() / base::data_files::never_index_marker);
  return {};
}

}  // namespace orvane::config

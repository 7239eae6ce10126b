// The stop sentinel `recording.stop`: a request, aimed at one process or at whichever
// owner looks first, that a recording or live transcript stop.
#include <fcntl.h>
#include <unistd.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/pid.hpp"
#include "pid/internal.hpp"

namespace orvane::storage::pid {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view targeted_prefix = "stop-pid:";

// Requests are replaced by renaming a new file into place, so a name that no longer
// points at the file we read holds a newer request, which stays.
void remove_if_unchanged(int fd, const fs::path& path) {
  if (detail::still_at(fd, path)) ::unlink(path.c_str());
}

// Whether `pid` is the pid written by a holder of a file a stop is for: the recording's
// or the live transcript's. The pid is compared as its holder wrote it, so a request
// aimed at a holder in another pid namespace waits for it there.
bool names_a_holder(std::uint32_t pid) {
  const fs::path dir = base::data_dir();
  for (const auto name : {base::data_files::recording_pid, base::data_files::live_transcript_pid})
    if (const auto held = holder(dir / name); held && held->pid == pid) return true;
  return false;
}

}  // namespace

std::expected<void, IoError> request_stop_sentinel(std::string_view content) {
  auto dir = detail::ensure_data_dir();
  if (!dir) return std::unexpected(dir.error());
  // Written whole through a rename: a reader never sees an empty or partial request,
  // which it would take as a stop aimed at itself. A folder left at the name is set aside
  // rather than refusing every stop.
  return base::util::shared_file::replace(*dir / base::data_files::recording_stop, content);
}

bool check_and_clear_sentinel_for(std::uint32_t pid) {
  const fs::path path = stop_sentinel_path();
  auto fd = detail::open_regular(path, O_RDONLY);
  if (!fd) return false;
  auto text = detail::read_text_fd(fd->get(), detail::status_file_budget);
  if (!text) return false;

  const std::string_view request = base::text::trim_white_space(*text);
  if (request.starts_with(targeted_prefix)) {
    auto target = detail::parse_u32(base::text::trim_white_space(request.substr(targeted_prefix.size())));
    if (target && *target != pid) {
      // Someone else's stop: theirs to take while they hold what it stops, litter after.
      if (!names_a_holder(*target)) remove_if_unchanged(fd->get(), path);
      return false;
    }
  }
  remove_if_unchanged(fd->get(), path);
  return true;
}

fs::path stop_sentinel_path() { return base::data_dir() / base::data_files::recording_stop; }

}  // namespace orvane::storage::pid

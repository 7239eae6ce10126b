// Which capture runs beside the one starting, by the table and the pid files' holders.
#include "orvane/storage/captures.hpp"

#include "orvane/base/paths.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::storage::captures {

std::optional<Running> running_beside(Capture starting, const SensitiveMeeting& sensitive) {
  namespace table = base::captures;
  const auto own_file = table::activity(starting).pid_file;
  const auto dir = base::data_dir();
  for (const auto& other : table::activities) {
    if (other.pid_file == own_file || table::may_run_beside(starting, other.capture)) continue;
    if (other.capture == Capture::SensitiveMeeting) {
      // Its owner's file outlives a meeting another process stopped: the session says.
      if (auto title = sensitive ? sensitive() : std::nullopt) return Running{other.capture, 0, std::move(*title)};
      continue;
    }
    if (const auto held = pid::holder(dir / other.pid_file)) return Running{other.capture, held->pid, {}};
  }
  return std::nullopt;
}

}  // namespace orvane::storage::captures

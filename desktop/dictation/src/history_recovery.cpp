// The start-up scan for recordings a quit left behind: each becomes a recoverable record,
// so the words spoken before the quit can still be reprocessed.
#include "orvane/base/diag.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/dictation/recovery_audio.hpp"

namespace orvane::desktop_dictation::commands {

std::uint64_t scan_orphaned_dictation_audio(const std::filesystem::path& config_path) {
  // A live dictation elsewhere may still be writing one of these files.
  if (dictation_pid_status()) return 0;
  auto orphans = dictation::dictation_memory::orphaned_recovery_audio();
  if (!orphans) {
    base::diag::logger("orvane_desktop::dictation")
        ->warn("could not scan for orphaned dictation recovery audio: {}", orphans.error().text());
    return 0;
  }
  if (orphans->empty()) return 0;
  return dictation_interrupted_notice(*orphans, 0, config::Config::load_from(config_path));
}

}  // namespace orvane::desktop_dictation::commands

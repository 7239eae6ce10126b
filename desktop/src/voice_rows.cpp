// The speaker setup and spaces state rows.
#include "orvane/desktop/voice_rows.hpp"

#include <expected>
#include <string>

#include "orvane/base/diag.hpp"
#include "orvane/calendar/space_operations.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop/voice_records.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop {

namespace dd = desktop_dispatch;
namespace spaces = calendar::meeting_spaces;

namespace {

std::expected<speakers::speaker_setup::SpeakerSetupStatus, std::string> speaker_setup(
    const std::filesystem::path& config_path) {
  // Strictly: a malformed file would otherwise read as the default engine and the screen
  // would describe settings the user does not have.
  auto config = config::Config::load_strict_from(config_path);
  if (!config) {
    base::diag::logger("orvane_desktop::voice")->warn("speaker settings unreadable: {}", config.error().message());
    return std::unexpected("Could not read speaker settings.");
  }
  return speakers::speaker_setup::status(config->diarization);
}

std::expected<dd::Answer, std::string> spaces_state(const std::filesystem::path& config_path) {
  const std::filesystem::path meetings = config::Config::load_from(config_path).output_dir;
  auto snapshot = spaces::snapshot(meetings);
  if (!snapshot) return std::unexpected(std::move(snapshot.error().message));
  // Declared order, as the store's form writes it; a value tree would sort the keys.
  return dd::answer_record(spaces::snapshot_json(*snapshot));
}

}  // namespace

void bind_voice_rows(dd::Rows& rows, const VoiceRowServices& services) {
  rows.bind("cmd_speaker_setup",
            dd::command([config_path = services.config_path] { return speaker_setup(config_path()); }));
  rows.bind("cmd_spaces_state", dd::command([config_path = services.config_path, runtime = services.runtime] {
              // A task's worker must not wait on the disk: the read goes to the blocking pool.
              dd::TaskRuntime* pool = runtime ? runtime() : nullptr;
              if (pool == nullptr) return spaces_state(config_path());
              return pool->blocking([path = config_path()] { return spaces_state(path); }).get();
            }));
}

}  // namespace orvane::desktop

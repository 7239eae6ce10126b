// The voice rows: speaker setup, spaces state, the voice sample, voice identity, levels.
#include "orvane/desktop_library/voice_rows.hpp"

#include <expected>
#include <string>

#include "orvane/base/diag.hpp"
#include "orvane/calendar/space_operations.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_library/voice_identity.hpp"
#include "orvane/desktop_recording/capture_levels.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/voice_records.hpp"

namespace orvane::desktop_library {

namespace dd = desktop_dispatch;
namespace spaces = calendar::meeting_spaces;

namespace {

std::expected<speakers::speaker_setup::SpeakerSetupStatus, std::string> speaker_setup_status(
    const desktop_state::Settings& settings) {
  // Strictly: a malformed file would otherwise read as the default engine and the screen
  // would describe settings the user does not have.
  auto config = settings.load_strict();
  if (!config) {
    base::diag::logger("orvane_desktop::voice")->warn("speaker settings unreadable: {}", config.error().message());
    return std::unexpected("Could not read speaker settings.");
  }
  return speakers::speaker_setup::status(config->diarization);
}

std::expected<dd::Answer, std::string> spaces_state(const desktop_state::Settings& settings) {
  const std::filesystem::path meetings = settings.load().output_dir;
  auto snapshot = spaces::snapshot(meetings);
  if (!snapshot) return std::unexpected(std::move(snapshot.error().message));
  // Declared order, as the store's form writes it; a value tree would sort the keys.
  return dd::answer_record(spaces::snapshot_json(*snapshot));
}

}  // namespace

commands::VoiceIdentityServices voice_identity_services(const VoiceRowServices& services) {
  return {services.settings, services.accessibility_trusted};
}

namespace {

void bind_voice_identity_rows(dd::Rows& rows, const VoiceRowServices& services) {
  using Session = std::shared_ptr<commands::VoiceEnrollmentSession>;
  Session session = services.enrollment ? services.enrollment
                                        : std::make_shared<commands::VoiceEnrollmentSession>(
                                              commands::program_voice_enrollment_services(services.settings));
  const auto identity = voice_identity_services(services);
  rows.bind("cmd_voice_enroll_start", dd::command([session] { return session->start(); }));
  rows.bind("cmd_voice_enroll_progress", dd::command([session] { return session->progress(); }));
  rows.bind("cmd_voice_enroll_stop", dd::command([session] { return session->stop(); }));
  rows.bind("cmd_voice_enroll_cancel", dd::command([session] { return session->cancel(); }));
  rows.bind("cmd_voice_identity_state", dd::command([session, identity] {
              return commands::voice_identity_state(identity.settings->load(), *session,
                                                    identity);
            }));
  rows.bind("cmd_voice_forget_self",
            dd::command([session, identity] { return commands::voice_forget_self(*session, identity); }));
  rows.bind("cmd_voice_forget_person", dd::command(dd::key<std::string>("slug"), [session, identity](std::string slug) {
              return commands::voice_forget_person(slug, *session, identity);
            }));
  rows.bind("cmd_voice_set_auto_learn", dd::command(dd::key<bool>("enabled"), [session, identity](bool enabled) {
              return commands::voice_set_auto_learn(enabled, *session, identity);
            }));
  rows.bind("cmd_meeting_voice_state", dd::command(dd::key<std::string>("meetingPath"), [](std::string meeting) {
              return commands::meeting_voice_state(meeting);
            }));
  rows.bind("cmd_voice_remember_speaker",
            dd::command(dd::key<std::string>("meetingPath"), dd::key<std::string>("speakerLabel"),
                        [identity](std::string meeting, std::string label) {
                          return commands::voice_remember_speaker(meeting, label, identity);
                        }));
  rows.bind("cmd_capture_levels", dd::command(dd::state<desktop_state::AppState>(),
                                              [](const std::shared_ptr<desktop_state::AppState>& state) {
                                                return desktop_recording::commands::capture_levels(*state);
                                              }));
}

}  // namespace

void bind_voice_rows(dd::Rows& rows, const VoiceRowServices& services) {
  rows.bind("cmd_speaker_setup",
            dd::command([settings = services.settings] { return speaker_setup_status(*settings); }));
  rows.bind("cmd_spaces_state", dd::command([settings = services.settings, runtime = services.runtime] {
              // A task's worker must not wait on the disk: the read goes to the blocking pool.
              dd::TaskRuntime* pool = runtime ? runtime() : nullptr;
              if (pool == nullptr) return spaces_state(*settings);
              return pool->blocking([settings] { return spaces_state(*settings); }).get();
            }));
  bind_voice_identity_rows(rows, services);
}

}  // namespace orvane::desktop_library

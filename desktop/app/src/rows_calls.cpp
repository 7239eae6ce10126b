// Call detection over the running program: its detector, its loop's services and the
// set-up step that starts it.
#include <cstdlib>
#include <string>

#include "call_prompt_services.hpp"
#include "call_services.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_call_prompts/call_gates.hpp"
#include "orvane/desktop_dictation/dictation_mic_test.hpp"
#include "orvane/desktop_main/startup.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/recording_consent.hpp"
#include "orvane/desktop_recording/recording_session.hpp"
#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/desktop_settings/permission_commands.hpp"
#include "recording_session_services.hpp"

namespace orvane::desktop_app {

namespace cd = desktop_calls::call_detect;
namespace commands = desktop_recording::commands;

std::shared_ptr<cd::CallDetector> program_call_detector() {
  static const auto detector = std::make_shared<cd::CallDetector>(cd::DetectorSources{.micprobe = cd::find_micprobe()});
  return detector;
}

desktop_call_prompts::commands::AutoRecordServices auto_record_services(const RowServices& services) {
  desktop_call_prompts::commands::AutoRecordServices s;
  const auto state = services.app.managed.state;
  s.settings = services.app.settings;
  s.consent_disclosure = [](const config::Config& config) {
    return desktop_recording::commands::consent_disclosure(storage::RecordingMode::Meeting, config, false);
  };
  s.live_capture_plan = [](const config::Config&) {
    return desktop_settings::commands::live_capture_plan(call_capture_availability());
  };
  s.gate_capture_action = [state] {
    desktop_dictation::commands::stop_dictation_mic_test();
    return desktop_recording::shortcut_manager::gate_capture_action(
        desktop_recording::shortcut_manager::shortcut_capture_until(), *state);
  };
  // As every other start clears it: an earlier call's end notice is not this call's.
  s.clear_call_end_notice = [] { desktop_call_prompts::call_detect::clear_call_end_notice(); };
  s.spawn_recording_worker =
      [state, start = recording_start_services(services)](
          desktop_recording::commands::RecordingRequest request,
          const config::Config&) -> std::expected<void, desktop_recording::commands::RecordingError> {
    auto done = desktop_recording::commands::spawn_recording_worker(*state, std::move(request), start);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  };
  return s;
}

namespace {

// A development build may shorten the wait before the first pass, so the program's
// tests need not sit through it.
std::chrono::milliseconds first_pass_delay(const RowServices& services) {
  const char* text = std::getenv("PELLUM_CALL_DETECTION_FIRST_PASS_MS");
  if (text == nullptr || !desktop_main::startup::development_build(services.app.identifier))
    return std::chrono::seconds(5);
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || ms < 0 || ms > 60'000) return std::chrono::seconds(5);
  return std::chrono::milliseconds(ms);
}

}  // namespace

cd::DetectionLoopServices detection_loop_services(const RowServices& services) {
  cd::DetectionLoopServices s;
  const auto state = services.app.managed.state;
  s.settings = services.app.settings;
  s.recording = [state] { return state->recording_active->load(); };
  // The capture health exists only while the recorder helper records a call; the
  // program's own capture of a call is watched for its end as well.
  s.native_call_capture = [state] {
    return state->recording_active->load() &&
           (state->call_capture_health->get().has_value() || desktop_recording::commands::call_route().load());
  };
  s.own_audio = [state] {
    return state->dictation_active->load() || state->live_transcript_active->load() ||
           state->voice_session_active->load();
  };
  const auto prompt = program_prompt_host(services.shell, services.app);
  s.offer_call_prompt = [prompt](std::string app_name, std::string process_name,
                                 std::optional<std::string> meeting_key) {
    return desktop_call_prompts::call_detect::offer_call_prompt(
        prompt, {std::move(app_name), std::move(process_name), std::move(meeting_key), {}}, false);
  };
  s.retire_call_prompt = [prompt] { desktop_call_prompts::call_detect::retire_call_prompt(prompt); };
  s.withdraw_call_prompt = [prompt](bool clear) {
    desktop_call_prompts::call_detect::withdraw_call_prompt(prompt, clear);
  };
  // The room offers are the loop's own: only its thread passes, tracks and forgets.
  const auto rooms = program_room_offers(services.shell, services.app);
  s.room_offer_pass = [rooms](const config::CallDetectionConfig& settings) { rooms->pass(settings); };
  s.room_tracked = [rooms] { return rooms->tracked(); };
  s.forget_room = [rooms] { rooms->forget(); };
  s.call_end_step = call_end_step_service(services, [](const config::CallDetectionConfig& settings) {
    return cd::call_end_observation(*program_call_detector(), settings);
  });
  s.countdown_active = countdown_active_service(services);
  s.emit = [shell = services.shell](std::string_view event, std::string payload) {
    if (auto* running = shell ? shell() : nullptr) (void)running->emit(event, payload);
  };
  s.notify = [notify = services.setup.notify](std::string_view title, std::string_view body) {
    if (notify) notify(title, body);
  };
  s.auto_record_detected_call = [state, gate = auto_record_services(services)](
                                    std::string_view process) -> std::expected<void, desktop_calls::CallError> {
    if (auto started = desktop_call_prompts::commands::auto_record_detected_call(*state, gate, process); !started)
      return std::unexpected(desktop_calls::CallError::AutoRecordRefused{started.error().text()});
    return {};
  };
  s.first_pass_delay = first_pass_delay(services);
  return s;
}

void add_call_detection_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services) {
  setup.start_call_detection = [loop = detection_loop_services(services)](const config::Config&) {
    cd::start_call_detection(program_call_detector(), loop);
  };
}

}  // namespace orvane::desktop_app

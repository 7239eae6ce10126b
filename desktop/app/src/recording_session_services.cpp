#include "recording_session_services.hpp"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "call_services.hpp"
#include "meeting_prompt_services.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/programs.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/stem_tail.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_call_prompts/room_offer.hpp"
#include "orvane/desktop_calls/call_detection.hpp"
#include "orvane/desktop_dictation/dictation_mic_test.hpp"
#include "orvane/desktop_main/startup.hpp"
#include "orvane/desktop_recording/failed_captures.hpp"
#include "orvane/desktop_recording/finished_output.hpp"
#include "orvane/desktop_recording/live_transcript.hpp"
#include "orvane/desktop_recording/processing_followup.hpp"
#include "orvane/desktop_recording/recording_blocker.hpp"
#include "orvane/desktop_recording/recording_consent.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/speakers/active_speaker_events.hpp"
#include "orvane/speakers/active_speaker_poller.hpp"

namespace orvane::desktop_app {

using desktop_recording::commands::RecordingSessionServices;
using desktop_state::Flag;

namespace fs = std::filesystem;

namespace {

// The live transcript of a call from its two stems: the sidecar the start hands back is
// kept here until the stop drains it. One recording runs at a time, so one slot does.
struct StemLive {
  std::mutex mutex;
  std::optional<std::thread> sidecar;
  Flag stop;
  fs::path recording;
};

void add_stem_transcription(RecordingSessionServices& session) {
  auto live = std::make_shared<StemLive>();
  session.start_stem_transcription = [live, settings = session.settings](const fs::path& recording,
                                                                         const fs::path& voice, const fs::path& system,
                                                                         const Flag& stop) {
    auto sidecar = capture::stem_tail::spawn_live_transcription_from_stems(voice, system, settings->load(), stop);
    if (!sidecar) return false;
    const std::lock_guard lock(live->mutex);
    // A sidecar a failed stop left behind ends on its own stop flag, under its ticket.
    if (live->sidecar && live->sidecar->joinable()) live->sidecar->detach();
    live->sidecar = std::move(sidecar);
    live->stop = stop;
    live->recording = recording;
    return true;
  };
  session.drain_stem_transcription = [live](capture::stop_handoff::Clock::duration budget) {
    std::optional<std::thread> sidecar;
    Flag stop;
    fs::path recording;
    {
      const std::lock_guard lock(live->mutex);
      sidecar = std::exchange(live->sidecar, std::nullopt);
      stop = live->stop;
      recording = live->recording;
    }
    if (!stop) return false;
    return capture::stem_tail::finish_live_transcription(
        stop, std::move(sidecar), recording, std::chrono::duration_cast<std::chrono::milliseconds>(budget));
  };
}

// The call window evidence beside the capture; where call windows cannot be read (the
// accessibility bus is off or has no registry) no poller starts and the stop does
// nothing.
std::function<void()> start_speaker_poller(const fs::path& capture, const Flag& recording_stop) {
  namespace poller = speakers::active_speaker_poller;
  const auto sidecar = speakers::active_speaker::sidecar_path(capture);
  if (!sidecar || !recording_stop) return [] {};
  auto started = poller::ActiveSpeakerPoller::start(*sidecar, poller::Clock::now(), recording_stop);
  if (!started) return [] {};
  auto running = std::make_shared<poller::ActiveSpeakerPoller>(std::move(*started));
  return [running] { running->stop(); };
}

}  // namespace

desktop_recording::commands::ConsentNoticeServices consent_notice_services(const RowServices& services) {
  desktop_recording::commands::ConsentNoticeServices consent;
  if (const auto notify = services.setup.notify)
    consent.send = [notify](const std::string& title, const std::string& body) {
      notify(title, body);
      return true;
    };
  consent.withdraw = [](const std::string& title) {
    desktop_state::commands::withdraw_notices([title](std::string_view shown, std::string_view) { return shown == title; });
  };
  return consent;
}

fs::path recorder_helper() { return base::programs::find("sysrec").value_or(fs::path()); }

std::function<void()> processing_followup_start(const RowServices& services) {
  return [state = services.app.managed.state, notify = services.setup.notify, shell = services.shell] {
    std::function<void(const std::string&, const std::string&)> announce;
    if (notify) announce = [notify](const std::string& title, const std::string& body) { notify(title, body); };
    desktop_recording::commands::start_processing_followup(*state, std::move(announce), [shell] {
      return desktop_recording::commands::main_window_in_front(shell ? shell() : nullptr);
    });
  };
}

RecordingSessionServices recording_session_services(const RowServices& services) {
  namespace commands = desktop_recording::commands;
  RecordingSessionServices session;
  session.state = services.app.managed.state;
  session.settings = services.app.settings;
  session.notify = services.setup.notify;
  session.development_build = desktop_main::startup::development_build(services.app.identifier);
  session.recorder_helper = recorder_helper();
  session.monitor_source = [] { return capture::detect_loopback_device().has_value(); };
  const auto meetings = [settings = services.app.settings] { return settings->load().output_dir; };
  session.repair_abandoned_capture = [](const fs::path& capture, const fs::path& pointer, const fs::path& folder) {
    return desktop_recording::commands::repair_abandoned_capture(capture, pointer, folder);
  };
  session.preserve_failed_capture = [meetings](const fs::path& capture, const CaptureError& error) {
    return desktop_recording::commands::preserve_failed_capture(capture, meetings(), error);
  };
  session.copy_capture_to_failed_captures = [meetings](const fs::path& capture) {
    return desktop_recording::commands::copy_capture_to_failed_captures(capture, meetings());
  };
  session.preserve_capture_with_stems = [meetings](const fs::path& capture) {
    return desktop_recording::commands::preserve_capture_with_stems(capture, meetings());
  };
  session.start_processing_follow_up = processing_followup_start(services);
  session.meeting_recording_began = [prompts = meeting_prompt_services(services.app, services.shell)](
                                        const calendar::CalendarEvent& event) {
    desktop_call_prompts::call_prompt::withdraw_recorded_reminder(prompts, event);
  };
  session.announce_consent = [consent = consent_notice_services(services)](storage::RecordingMode mode,
                                                                            const config::Config& config) {
    desktop_recording::commands::announce_consent(mode, config, consent);
  };
  session.withdraw_recording_notices = [consent = consent_notice_services(services)] {
    desktop_recording::commands::withdraw_consent_reminder(consent);
    desktop_recording::commands::withdraw_recording_refusals();
  };
  session.mark_live_transcript_section = [settings = services.app.settings](bool start) {
    desktop_recording::commands::mark_live_transcript_in_workspace(settings->load(), start);
  };
  add_stem_transcription(session);
  session.start_active_speaker_poller = start_speaker_poller;
  session.current_call = []() -> std::optional<std::string> {
    const auto call = desktop_calls::call_detect::detected_call_snapshot(*program_call_detector());
    if (!call) return std::nullopt;
    return call->process;
  };
  session.release_dictation_microphone = desktop_dictation::commands::stop_dictation_mic_test;
  session.main_window_focused = [shell = services.shell] {
    return desktop_recording::commands::main_window_in_front(shell ? shell() : nullptr);
  };
  session.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  // The prompt's app is taken once, so the next recording does not inherit it; a call is
  // a recording the prompt, the automatic start or a detected call stands behind.
  session.detect_call_app = [](const std::optional<std::string>& current_call,
                               const std::optional<std::string>& auto_record_app,
                               const std::optional<calendar::CalendarEvent>& event, const config::Config& config) {
    const auto prompt_app = desktop_call_prompts::call_detect::take_prompt_app();
    const auto hint = auto_record_app ? auto_record_app : current_call;
    const bool call = prompt_app || hint;
    return desktop_call_prompts::call_detect::detect_call_app(prompt_app, hint, event, config, call).call_app;
  };
  return session;
}

}  // namespace orvane::desktop_app

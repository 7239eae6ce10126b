// The start-up notice of a capture that a crashed recording left behind.
#include "orvane/base/data_files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/commands.hpp"
#include "orvane/desktop_recording/abandoned_capture.hpp"
#include "orvane/desktop_recording/failed_captures.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_recording::commands {

void notify_abandoned_capture(const AbandonedCaptureServices& services) {
  if (services.app_recording()) return;
  // `current.wav` of a recording still under way is not abandoned. The recording
  // status answers this from an observation of `recording.pid`, so one fresh
  // observation does; one that fails does not stop the check.
  if (auto observed = storage::pid::check_recording_observed(); observed && observed->pid) return;

  const config::Config config = (services.settings ? services.settings : desktop_state::Settings::program())->load();
  auto filed = services.repair_abandoned_capture(storage::pid::current_wav_path(), base::data_dir() / base::data_files::abandoned_capture,
                                                 config.output_dir);
  if (filed)
    services.notify("A recording stopped unexpectedly",
                    "Your audio is safe on this computer. Open Pellum to recover it.");
}

AbandonedCaptureServices abandoned_capture_services(
    const desktop_state::AppState& state,
    const std::function<void(std::string_view title, std::string_view body)>& notify) {
  AbandonedCaptureServices services;
  services.app_recording = [&state] { return state.recording_active->load() || state.recording_starting->load(); };
  services.repair_abandoned_capture = repair_abandoned_capture;
  services.notify = [&notify](std::string_view title, std::string_view body) {
    if (notify) notify(title, body);
  };
  return services;
}

void check_abandoned_capture(const desktop_state::AppState& state,
                             const std::function<void(std::string_view title, std::string_view body)>& notify) {
  notify_abandoned_capture(abandoned_capture_services(state, notify));
}

}  // namespace orvane::desktop_recording::commands

// The mobile capture state record and its state name.
#include "orvane/desktop_state/mobile_capture_records.hpp"

#include "orvane/config/config.hpp"

namespace orvane::desktop_state::mobile_capture {

CaptureState capture_state(const config::Config& config, const std::filesystem::path& home) {
  std::error_code ec;
  if (!std::filesystem::is_directory(capture::mobile_capture::icloud_root(home), ec)) return CaptureState::icloud_unavailable;
  if (config.mobile_capture.enabled) return CaptureState::watching;
  return config.mobile_capture.inbox ? CaptureState::paused : CaptureState::off;
}

const json::Record<MobileCaptureState>& MobileCaptureState::json_record() {
  using M = MobileCaptureState;
  static const json::Record<M> r{"MobileCaptureState",
                                 {
                                     json::required("state", &M::state),
                                     json::required("folder_name", &M::folder_name),
                                     json::required("folder_label", &M::folder_label),
                                     json::required("quick_note_below_secs", &M::quick_note_below_secs),
                                     json::required("watcher_running", &M::watcher_running),
                                     json::optional("last", &M::last),
                                     json::required("shortcut_url", &M::shortcut_url),
                                     json::required("shortcut_published", &M::shortcut_published),
                                 }};
  return r;
}

}  // namespace orvane::desktop_state::mobile_capture

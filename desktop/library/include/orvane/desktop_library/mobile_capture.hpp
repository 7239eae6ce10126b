// The phone and watch inbox: setting it up, pausing and resuming it, checking it, its
// state for the pages, and the one watcher thread that runs the folder watcher over it.
// The inbox lives in iCloud Drive's folder under the home folder, which Linux does not
// have: without a synced copy of it the state is "icloud_unavailable" and set-up says
// so; with one, everything works as it would beside iCloud Drive. Settings changes load
// the file strictly, so a malformed file is refused rather than saved back as defaults.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/mobile_capture_records.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_library::mobile_capture {

inline constexpr std::string_view inbox_name = "Pellum Inbox";
inline constexpr std::uint64_t quick_note_below_secs = 120;
inline constexpr std::size_t max_origin_paths = 200;

// The folder watcher over `config`'s watched folders until `stop` is set; the error it
// ended on.
using RunWatcher =
    std::function<std::expected<void, WatchError>(const config::Config& config, const std::atomic<bool>& stop)>;

// Replaces the watcher: the old one's flag is set and its thread left to end by itself;
// a new thread runs `run` over a copy of `config`. A thread that cannot start is one
// line on standard error and no watcher.
void start_watcher(desktop_state::Guarded<desktop_state::MobileWatcher>& watcher, const config::Config& config,
                   const RunWatcher& run);
// Sets the current watcher's flag and forgets it, without waiting for its thread.
void stop_watcher(desktop_state::Guarded<desktop_state::MobileWatcher>& watcher);
// A watcher is kept and its thread has not ended.
bool watcher_running(desktop_state::Guarded<desktop_state::MobileWatcher>& watcher);

struct MobileCaptureServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The home folder, none when it cannot be found.
  std::function<std::optional<std::filesystem::path>()> home;
  std::shared_ptr<desktop_state::Guarded<desktop_state::MobileWatcher>> watcher;
  RunWatcher run_watcher;
  // Whether any folder watcher holds the data directory's watch lock (the command
  // line's, for one); unset, only this program's thread counts.
  std::function<bool()> other_watcher_running;
  // The phone Shortcut's share link, a build setting: empty when this build has none.
  std::string shortcut_url;
};

// The commands' answers; each failure is one logged `UserError`.
std::expected<desktop_state::mobile_capture::MobileCaptureState, UserError> mobile_capture_state(
    const MobileCaptureServices& s);
std::expected<desktop_state::mobile_capture::MobileCaptureState, UserError> mobile_capture_setup(
    const MobileCaptureServices& s);
std::expected<desktop_state::mobile_capture::MobileCaptureState, UserError> mobile_capture_set_enabled(
    const MobileCaptureServices& s, bool enabled);
std::expected<desktop_state::mobile_capture::MobileCaptureState, UserError> mobile_capture_check(
    const MobileCaptureServices& s);

// Each of the first 200 paths as the request spelled it, mapped to "Watch", "iPhone" or
// null: null unless it resolves to a ".md" note inside the meetings folder.
json::Json capture_origins(const config::Config& config, std::span<const std::string> paths);

// At start: the watcher, when the settings switch it on and the inbox's drive is there.
// Nothing is created and nothing is said when it is not.
void start_at_launch(const MobileCaptureServices& s, const config::Config& config);

// cmd_mobile_capture_state, cmd_mobile_capture_setup, cmd_mobile_capture_set_enabled
// {enabled}, cmd_mobile_capture_check, cmd_capture_origins {paths}.
void bind_mobile_capture_rows(desktop_dispatch::Rows& rows, const MobileCaptureServices& services);

}  // namespace orvane::desktop_library::mobile_capture

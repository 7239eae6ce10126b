// The start-up notice of a capture that a crashed recording left behind: the
// microphone's `current.wav` and a call's movie and stems in `native-captures`.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calls/native_call_capture.hpp"
#include "orvane/desktop_main/commands.hpp"
#include "orvane/desktop_recording/abandoned_capture.hpp"
#include "orvane/desktop_recording/failed_captures.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_recording::commands {

namespace fs = std::filesystem;

namespace {

// More entries than one person's crashed calls ever leave: the scan stops there.
constexpr std::size_t most_native_entries = 10'000;

bool ends_with(const fs::path& path, std::string_view suffix) { return path.filename().string().ends_with(suffix); }

}  // namespace

std::vector<fs::path> abandoned_native_captures(const fs::path& folder) {
  std::vector<fs::path> movies;
  std::error_code ec;
  std::size_t seen = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen < most_native_entries; it.increment(ec), ++seen) {
    const fs::path& path = it->path();
    // A group is named by its movie; stems the helper left without one still make one.
    fs::path movie = path;
    if (ends_with(path, ".system.wav")) {
      const std::string name = path.filename().string();
      movie = folder / (name.substr(0, name.size() - std::string_view(".system.wav").size()) + ".mov");
      if (base::util::exists_no_follow(movie)) continue;
    } else if (path.extension() != ".mov" || !it->is_regular_file(ec) || it->is_symlink(ec)) {
      continue;
    }
    // The notes come from the stems: without the far side's stem there is nothing the
    // pipeline can process, and the files stay where they are.
    if (stem_counts(desktop_calls::call_capture::stems_beside(movie).system)) movies.push_back(movie);
  }
  if (seen >= most_native_entries)
    spdlog::warn("abandoned native capture scan stopped after {} entries in {}", most_native_entries, folder.string());
  std::ranges::sort(movies);
  return movies;
}

std::optional<fs::path> repair_abandoned_native_capture(const fs::path& movie, const fs::path& pointer,
                                                        const fs::path& meetings_folder) {
  // A helper killed before it wrote its movie leaves the stems alone: the anchor stands
  // in for the movie, as the recording's own stop writes one.
  std::error_code ec;
  if (!base::util::exists_no_follow(movie) || fs::file_size(movie, ec) == 0 || ec)
    if (auto anchored = base::util::write_atomic(movie, capture::mov_handoff::stem_anchor_text); !anchored) {
      spdlog::warn("could not anchor the stems of {}: {}", movie.string(), anchored.error().text());
      return std::nullopt;
    }
  return repair_abandoned_capture(movie, pointer, meetings_folder);
}

void notify_abandoned_capture(const AbandonedCaptureServices& services) {
  if (services.app_recording()) return;
  // `current.wav` of a recording still under way is not abandoned. The recording
  // status answers this from an observation of `recording.pid`, so one fresh
  // observation does; one that fails does not stop the check.
  if (auto observed = storage::pid::check_recording_observed(); observed && observed->owner) return;

  const config::Config config = (services.settings ? services.settings : desktop_state::Settings::program())->load();
  const fs::path pointer = base::data_dir() / base::data_files::abandoned_capture;
  bool filed = services.repair_abandoned_capture(storage::pid::current_wav_path(), pointer, config.output_dir).has_value();
  // A call recorded through the recorder helper leaves its movie and stems in
  // `native-captures`; the newest filed is the one the pointer names.
  for (const fs::path& movie : abandoned_native_captures(base::data_dir() / base::data_files::native_captures))
    filed = services.repair_abandoned_native_capture(movie, pointer, config.output_dir).has_value() || filed;
  if (filed)
    services.notify(abandoned_capture_title, "Your audio is safe on this computer. Open Pellum to recover it.");
}

AbandonedCaptureServices abandoned_capture_services(
    const desktop_state::AppState& state,
    const std::function<void(std::string_view title, std::string_view body)>& notify) {
  AbandonedCaptureServices services;
  services.app_recording = [&state] { return state.recording_active->load() || state.recording_starting->load(); };
  services.repair_abandoned_capture = repair_abandoned_capture;
  services.repair_abandoned_native_capture = repair_abandoned_native_capture;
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

// The readiness rows, each from its probe or the folders the settings name.
#include "orvane/desktop_settings/readiness.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "orvane/calendar/helper.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_setup/setup_state.hpp"
#include "orvane/notes/vault.hpp"
#include "orvane/transcribe/health.hpp"

namespace orvane::desktop_settings::commands {
namespace {

namespace fs = std::filesystem;
using calendar::CalendarAccess;
using config::CalendarSource;

ReadinessRow row(std::string label, bool ready, std::string detail, bool optional) {
  return {std::move(label), ready ? "ready" : "attention", std::move(detail), optional};
}

const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }

// A status query that follows links; any failure counts as missing.
bool present(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

ReadinessRow speech_backends(const config::Config& config, const ReadinessProbes& probes) {
  if (!probes.batch_backend || !probes.live_backend)
    return row("Speech backends", false, "The speech backend check is not set.", false);
  const auto batch = probes.batch_backend(config);
  const auto live = probes.live_backend(config);
  return row("Speech backends", batch.ready && live.ready, fmt::format("Batch: {} Live: {}", batch.detail, live.detail),
             false);
}

ReadinessRow compressed_audio(const config::Config& config, const ReadinessProbes& probes) {
  if (!probes.compressed_audio)
    return row("Compressed audio imports", false, "The compressed audio check is not set.", true);
  return probes.compressed_audio(config);
}

ReadinessRow input_device(const ReadinessProbes& probes) {
  const std::size_t n = probes.input_device_count ? probes.input_device_count() : 0;
  if (n == 0)
    return row("Audio input device", false,
               "No audio input devices detected. Check hardware and system audio settings.", false);
  return row("Audio input device", true,
             fmt::format("{} audio input device{} detected. Microphone permission is reported separately.", n,
                         plural(n)),
             false);
}

ReadinessRow call_capture(const ReadinessProbes& probes) {
  if (!probes.call_capture)
    return row("Call capture", false, "The call capture check is not set.", true);
  const auto available = probes.call_capture();
  if (!available) return row("Call capture", false, available.error().text(), true);
  return row("Call capture", true,
             fmt::format("Native call capture backend is available via {}. Call capture (PulseAudio monitor) is "
                         "reported separately.",
                         *available),
             true);
}

// The platform calendar's state and sentence.
std::pair<bool, std::string> platform_calendar(CalendarAccess access) {
  constexpr std::string_view fix = "Fix: give Pellum full calendar access in your system settings.";
  switch (access) {
    case CalendarAccess::FullAccess:
      return {true, "Calendar suggestions are enabled with Full Calendar access. Meeting reminders are active."};
    case CalendarAccess::WriteOnly:
      return {false, fmt::format("Calendar access is Add-Only, so Pellum cannot read upcoming meetings and reminders "
                                 "are OFF. {}",
                                 fix)};
    case CalendarAccess::Denied:
    case CalendarAccess::Restricted:
      return {false, fmt::format("Calendar access is denied, so meeting reminders are OFF. {}", fix)};
    case CalendarAccess::NotDetermined:
      return {false, "Calendar access has not been requested yet. The first calendar feature use will prompt; grant "
                     "Full Calendar access to enable meeting reminders."};
    case CalendarAccess::Unknown: break;
  }
  return {false, "Calendar access state could not be determined (helper missing?). Meeting reminders may be off."};
}

ReadinessRow calendar_row(const config::Config& config, const ReadinessProbes& probes) {
  const auto sources = config.calendar.enabled_sources();
  if (sources.empty())
    return row("Calendar suggestions", true,
               "Calendar suggestions are disabled. No Calendar access check will run from Settings.", true);
  const auto has = [&](CalendarSource s) { return std::ranges::find(sources, s) != sources.end(); };
  std::optional<std::string> google;
  if (has(CalendarSource::Google) && probes.google_problem) google = probes.google_problem(config.calendar);
  if (has(CalendarSource::Macos)) {
    const auto access = probes.platform_calendar_access ? probes.platform_calendar_access() : CalendarAccess::Unknown;
    auto [ready, detail] = platform_calendar(access);
    if (google) return row("Calendar suggestions", false, fmt::format("{} {}", detail, *google), true);
    return row("Calendar suggestions", ready, std::move(detail), true);
  }
  if (google) return row("Google Calendar", false, fmt::format("{} The system calendar is not used.", *google), true);
  return row("Google Calendar", true, "Google Calendar is connected with read access.", true);
}

ReadinessRow watch_folders(const config::Config& config) {
  const auto& folders = config.watch.paths;
  if (folders.empty())
    return row("Watcher folders", false,
               "No watch folders configured. Voice-memo ingestion is available but not set up.", true);
  const auto found = static_cast<std::size_t>(std::ranges::count_if(folders, present));
  if (found == folders.size())
    return row("Watcher folders", true,
               fmt::format("{} watch folder{} ready for inbox processing.", found, plural(found)), true);
  return row("Watcher folders", false,
             fmt::format("{} of {} watch folders currently exist. Missing folders will prevent automatic inbox "
                         "processing.",
                         found, folders.size()),
             true);
}

ReadinessRow output_folder(const config::Config& config) {
  const std::string path = config.output_dir.string();
  if (present(config.output_dir))
    return row("Meeting output folder", true, fmt::format("Meeting markdown is stored in {}.", path), false);
  return row("Meeting output folder", false,
             fmt::format("Output folder {} does not exist yet. Pellum will create it on demand.", path), false);
}

ReadinessRow vault_row(const config::Config& config) {
  namespace vault = notes::vault;
  const auto health = vault::check_health(config);
  const auto detail = std::visit(
      [](const auto& s) -> std::pair<bool, std::string> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, vault::VaultHealth::NotConfigured>)
          return {false, "Not configured. Use Settings > Set Up Vault to connect your vault."};
        else if constexpr (std::is_same_v<S, vault::VaultHealth::Healthy>)
          return {true, fmt::format("Strategy: {}. Path: {}.", s.strategy, s.folder.string())};
        else if constexpr (std::is_same_v<S, vault::VaultHealth::Broken>)
          return {false, fmt::format("Broken symlink at {} \u2192 {}. Re-run vault setup.", s.link.string(),
                                     s.target.string())};
        else if constexpr (std::is_same_v<S, vault::VaultHealth::PermissionDenied>)
          return {false, fmt::format("Permission denied: {}. Try Set Up Vault from the app.", s.folder.string())};
        else
          return {false, fmt::format("Vault directory missing: {}.", s.folder.string())};
      },
      health.state);
  return row("Vault sync (Obsidian / Logseq)", detail.first, detail.second, true);
}

}  // namespace

ReadinessProbes system_readiness_probes() {
  ReadinessProbes probes;
  probes.batch_backend = desktop_setup::commands::transcription_engine_availability;
  probes.live_backend = config::describe_live_transcript_backend;
  probes.compressed_audio = transcribe::health::ffmpeg_status;
  probes.input_device_count = [] { return capture::list_input_devices_detailed().size(); };
  probes.platform_calendar_access = [] { return calendar::calendar_access_status(); };
  return probes;
}

std::vector<ReadinessRow> readiness_rows(const config::Config& config, const ReadinessProbes& probes) {
  return {speech_backends(config, probes), compressed_audio(config, probes), input_device(probes),
          call_capture(probes),           calendar_row(config, probes),     watch_folders(config),
          output_folder(config),          vault_row(config)};
}

std::expected<std::string, ReadinessError> readiness_inventory(const config::Config& config,
                                                               const ReadinessProbes& probes) {
  try {
    return json::dump(json::write(readiness_rows(config, probes)));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(ReadinessError::NotEncoded{e.what()});
  }
}

nlohmann::ordered_json warm_parakeet(const config::Config& config) {
  const bool selected =
      config.transcription.engine == "parakeet" || config.effective_live_transcript_backend() == "parakeet";
  return {{"status", "skipped"},
          {"reason", selected ? "parakeet feature not compiled"
                              : "parakeet not selected for batch or standalone live transcript"}};
}

}  // namespace orvane::desktop_settings::commands

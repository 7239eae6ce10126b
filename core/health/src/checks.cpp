#include "orvane/health/checks.hpp"

#include <fmt/core.h>
#include <sys/statvfs.h>

#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/calendar/helper.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/engine.hpp"

namespace orvane::health {

namespace fs = std::filesystem;
namespace sab = capture::system_audio_backend;

namespace {

constexpr double bytes_per_gb = 1073741824.0;

HealthItem item(std::string_view label, bool ready, std::string detail, bool optional) {
  return HealthItem{std::string(label), ready ? "ready" : "attention", std::move(detail), optional};
}

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

std::string shown(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

std::string_view plural(std::size_t count) { return count == 1 ? "" : "s"; }

// Why Parakeet cannot run here, by the first rule that applies.
std::string_view parakeet_unavailable_reason() {
  const auto capability = storage::parakeet_capability(false);
  if (!capability.private_transport)
    return "unavailable because the Parakeet process cannot receive secure private audio on this platform";
  if (!capability.compiled) return "unavailable in this build";
  if (!capability.platform_supported) return "unavailable on this platform";
  if (!capability.private_storage)
    return "unavailable because secure private-audio storage is not available at runtime";
  return "unavailable";
}

std::optional<std::string> configured_backend_text(const config::Config& config, std::string_view effective) {
  if (effective != "whisper") return std::nullopt;
  const std::string& engine = config.transcription.engine;
  if (base::text::equals_ignore_ascii_case(engine, "parakeet"))
    return fmt::format("Parakeet (retained preference); Parakeet {}", parakeet_unavailable_reason());
  if (base::text::equals_ignore_ascii_case(engine, "apple-speech"))
    return std::string(
        "Apple Speech (retained preference); its authenticated byte transport is not selectable until signed runtime "
        "acceptance passes");
  return std::nullopt;
}

std::string_view failure_name(sab::ProbeFailure failure) {
  switch (failure) {
    case sab::ProbeFailure::Silent:
      return "Silent";
    case sab::ProbeFailure::SourceStarved:
      return "SourceStarved";
  }
  return "Silent";
}

// The helper's "--status" line.
struct AccessLine {
  std::string calendar_access;
  static const json::Record<AccessLine>& json_record() {
    static const json::Record<AccessLine> r{"AccessLine",
                                            {json::required("calendar_access", &AccessLine::calendar_access)}};
    return r;
  }
};

// Only full access lets the helper read events; it answers 0 for every access state.
bool full_access(const storage::bounded_child::BoundedOutput& run) {
  if (run.exit_code() != 0) return false;
  const std::string text(base::text::trim_white_space(base::text::to_valid_utf8(run.stdout_bytes)));
  if (!text.starts_with('{')) return false;
  const auto line = json::read<AccessLine>(text);
  return line && line->calendar_access == "full-access";
}

}  // namespace

Probes system_probes() {
  Probes probes;
  probes.input_device_count = [] { return capture::list_input_devices_detailed().size(); };
  probes.screen_permission = capture::screen::check_screen_permission;
  probes.system_audio = capture::health::probe_system_audio_capture;
  probes.calendar_helper = calendar::helper_path;
  probes.compressed_audio = transcribe::health::ffmpeg_status;
  return probes;
}

std::vector<HealthItem> check_all(const config::Config& config) { return check_all(config, system_probes()); }

std::vector<HealthItem> check_all(const config::Config& config, const Probes& probes) {
  std::vector<HealthItem> items;
  items.reserve(11);
  items.push_back(model_status(config));
  items.push_back(vad_model_status(config));
  items.push_back(probes.compressed_audio(config));
  items.push_back(diarization_status(config));
  items.push_back(mic_status(probes.input_device_count()));
  items.push_back(check_system_audio_capture(probes.system_audio(config)));
  items.push_back(screen_recording_status(config, probes.screen_permission));
  items.push_back(calendar_status(config, probes));
  items.push_back(watcher_status(config));
  items.push_back(output_dir_status(config));
  items.push_back(disk_space(config));
  return items;
}

HealthItem model_status(const config::Config& config) {
  constexpr std::string_view label = "Speech model";
  // Sherpa never runs in this build: its setting resolves to Whisper, so the model
  // checked is always a Whisper file.
  const std::string effective = transcribe::effective_transcription_engine(config);
  const std::string& model = config.transcription.model;
  const fs::path file = config.transcription.model_path / fmt::format("ggml-{}.bin", model);
  const bool present = base::util::exists_following(file);
  const std::string path = shown(file);
  std::string detail;
  if (const auto backend = configured_backend_text(config, effective)) {
    detail =
        present ? fmt::format("Configured backend: {}. Resolved backend: Whisper. Whisper model {} is installed at {}.",
                              *backend, model, path)
                : fmt::format(
                      "Configured backend: {}. Resolved backend: Whisper and model {} is not installed at {}. Run "
                      "`pellum setup --model {}` to download it.",
                      *backend, model, path, model);
  } else {
    detail = present ? fmt::format("{} is installed at {}.", model, path)
                     : fmt::format("{} is not installed yet. Run `pellum setup` to download it.", model);
  }
  return item(label, present, std::move(detail), false);
}

HealthItem vad_model_status(const config::Config& config) {
  constexpr std::string_view label = "VAD model";
  const std::string& vad = config.transcription.vad_model;
  if (vad.empty())
    return item(label, true, "Disabled (vad_model is empty). Energy-based silence detection will be used.", true);
  std::vector<fs::path> candidates{config.transcription.model_path / fmt::format("ggml-{}.bin", vad)};
  if (vad.starts_with("silero")) candidates.push_back(config.transcription.model_path / "ggml-silero-vad.bin");
  for (const auto& candidate : candidates)
    if (base::util::exists_following(candidate)) return item(label, true, fmt::format("Silero VAD installed at {}.", shown(candidate)), true);
  return item(label, false,
              "Silero VAD not installed. Run `pellum setup --vad` to download it. Without it, non-English audio may "
              "produce transcription loops.",
              true);
}

HealthItem diarization_status(const config::Config& config) {
  constexpr std::string_view label = "Speaker diarization";
  const std::string& engine = config.diarization.engine;
  if (engine == "none")
    return item(label, true, "Disabled. Remove `diarization.engine = \"none\"` from config to auto-detect.", true);
  if (engine != "auto" && engine != "pyannote-rs")
    return item(label, true, fmt::format("Using {} engine.", engine), true);
  config::DiarizationConfig models = config.diarization;
  models.model = config.diarization.model == "community-1" ? "community-1" : "legacy";
  const std::string& set = models.model;
  if (speakers::diarize::models_installed(models))
    return item(label, true,
                fmt::format("pyannote-rs model set '{}' installed ({}). Meetings will identify speakers.", set,
                            engine == "auto" ? "auto-detected" : "enabled"),
                true);
  if (engine == "auto")
    return item(label, true,
                fmt::format("Model set '{}' not installed — diarization will be skipped. This build downloads no "
                            "speaker models; `pellum setup --diarization --model {}` says which files to put where.",
                            set, set),
                true);
  return item(label, false,
              fmt::format("Model set '{}' not installed. This build downloads no speaker models; `pellum setup "
                          "--diarization --model {}` says which files to put where.",
                          set, set),
              true);
}

HealthItem mic_status(std::size_t device_count) {
  constexpr std::string_view label = "Microphone & audio input";
  if (device_count == 0)
    return item(label, false, "No audio input devices detected. Check hardware and system settings.", false);
  return item(label, true,
              fmt::format("{} audio input device{} detected. Device presence does not confirm usable signal; if "
                          "enrollment reports silence, check the microphone's mute and input level (`pellum devices` "
                          "lists the inputs).",
                          device_count, plural(device_count)),
              false);
}

HealthItem health_item_for_system_audio_probe(const std::optional<sab::RouteDescription>& route,
                                              const sab::SystemAudioProbeReport& report) {
  constexpr std::string_view label = "System audio capture";
  const std::string name = capture::health::probe_route_name(route);
  const auto& seen = report.observed;
  if (!report.failure_kind)
    return item(label, true,
                fmt::format("Probe on '{}' captured signal: {} frame(s), max RMS {:.4f}, avg RMS {:.4f}.", name,
                            seen.frames_captured, seen.max_rms, seen.avg_rms),
                true);
  return item(label, false,
              fmt::format("Probe on '{}' found {}: {} frame(s), max RMS {:.4f}, avg RMS {:.4f}.", name,
                          failure_name(*report.failure_kind), seen.frames_captured, seen.max_rms, seen.avg_rms),
              true);
}

HealthItem check_system_audio_capture(const capture::health::SystemAudioProbeOutcome& outcome) {
  constexpr std::string_view label = "System audio capture";
  namespace ch = capture::health;
  if (std::holds_alternative<ch::NotConfigured>(outcome))
    return item(label, true, "No system-audio source configured. Room and memo recordings use microphone capture only.",
                true);
  if (const auto* failed = std::get_if<ch::StartFailed>(&outcome))
    return item(label, false, fmt::format("System-audio probe could not start: {}", failed->message), true);
  const auto& probed = std::get<ch::Probed>(outcome);
  return health_item_for_system_audio_probe(probed.route, probed.report);
}

HealthItem screen_recording_status(const config::Config& config, const std::function<bool()>& permission) {
  constexpr std::string_view label = "Screen recording";
  if (!config.screen_context.enabled)
    return item(label, true,
                "Screen-context capture disabled. Enable with [screen_context] enabled = true in config.toml.", true);
  if (permission())
    return item(label, true,
                fmt::format("Screen capture works in this X11 session — recordings started here will capture "
                            "screenshots every {}s. The desktop app captures in its own session; if it fails at "
                            "recording start, a notification is raised.",
                            config.screen_context.interval_secs),
                true);
  return item(label, false,
              "Screen-context capture is enabled but screen capture is unavailable in this environment — recordings "
              "started here will have no screenshots. Screenshots need an X11 session (DISPLAY set) and ffmpeg; "
              "they are not available under Wayland.",
              true);
}

HealthItem calendar_status(const config::Config& config, const Probes& probes) {
  constexpr std::string_view label = "Calendar access";
  if (!config.calendar.enabled)
    return item(label, true, "Calendar integration disabled. Enable with [calendar] enabled = true in config.toml.",
                true);
  std::optional<storage::bounded_child::BoundedOutput> run;
  if (auto helper = probes.calendar_helper())
    run = calendar::run_with_timeout({std::move(*helper), {"--status"}}, probes.calendar_limit);
  if (!run) return item(label, false, "Calendar check timed out. Meeting suggestions will be hidden.", true);
  if (full_access(*run)) return item(label, true, "Calendar access is available for meeting suggestions.", true);
  return item(label, false,
              "Calendar access is unavailable. Meeting suggestions will be hidden. Disable with [calendar] enabled = "
              "false in config.toml.",
              true);
}

HealthItem watcher_status(const config::Config& config) {
  constexpr std::string_view label = "Watcher folders";
  const auto& paths = config.watch.paths;
  if (paths.empty())
    return item(label, true, "No watch folders configured. Voice-memo ingestion is available but not set up.", true);
  std::size_t present = 0;
  for (const auto& path : paths) present += base::util::exists_following(path) ? 1 : 0;
  if (present == paths.size())
    return item(label, true, fmt::format("{} watch folder{} ready.", present, plural(present)), true);
  return item(label, false,
              fmt::format("{} of {} watch folders exist. Missing folders will prevent inbox processing.", present,
                          paths.size()),
              true);
}

HealthItem output_dir_status(const config::Config& config) {
  constexpr std::string_view label = "Meeting output folder";
  const std::string path = shown(config.output_dir);
  if (base::util::exists_following(config.output_dir)) return item(label, true, fmt::format("Meetings are stored in {}.", path), false);
  return item(label, false, fmt::format("Output folder {} does not exist yet. Pellum will create it on demand.", path),
              false);
}

HealthItem disk_space_item(std::optional<double> free_gb) {
  constexpr std::string_view label = "Disk space";
  if (!free_gb) return item(label, true, "Could not determine free disk space.", false);
  if (*free_gb < 1.0)
    return item(label, false, fmt::format("{:.1f} GB free. Recordings may fail if disk fills up.", *free_gb), false);
  return item(label, true, fmt::format("{:.1f} GB free.", *free_gb), false);
}

HealthItem disk_space(const config::Config& config) {
  const fs::path at = base::util::exists_following(config.output_dir) ? config.output_dir : fs::path("/");
  if (!base::text::valid_utf8(at.native()) || has_nul(at)) return disk_space_item(std::nullopt);
  struct statvfs stats {};
  if (::statvfs(at.c_str(), &stats) != 0) return disk_space_item(std::nullopt);
  const double free = static_cast<double>(stats.f_bavail) * static_cast<double>(stats.f_frsize) / bytes_per_gb;
  return disk_space_item(free);
}

}  // namespace orvane::health

#include "orvane/dictation_session/startup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/dictation/experience.hpp"
#include "orvane/dictation_session/model_cache.hpp"
#include "orvane/transcribe/model_paths.hpp"
#include "orvane/transcribe/whisper_pass.hpp"

namespace orvane::dictation_session {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each missing folder made 0700 as it is created, so the journal never sits in a folder
// others can list or write.
void make_private_dirs(const fs::path& dir) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

std::uint64_t elapsed_ms(Clock::time_point start, Clock::time_point now) {
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::string_view startup_debug_file_name() { return "dictation-startup-debug.jsonl"; }

void startup_debug(std::string_view event, std::optional<std::string_view> model,
                   std::optional<std::uint64_t> elapsed, std::optional<std::string_view> note) {
  const auto text_or_null = [](std::optional<std::string_view> v) {
    return v ? nlohmann::json(std::string(*v)) : nlohmann::json(nullptr);
  };
  // nlohmann's object keeps its keys sorted: elapsedMs, event, model, note, ts.
  nlohmann::json line = {{"elapsedMs", elapsed ? nlohmann::json(*elapsed) : nlohmann::json(nullptr)},
                         {"event", std::string(event)},
                         {"model", text_or_null(model)},
                         {"note", text_or_null(note)},
                         {"ts", base::timefmt::format_rfc3339(base::timefmt::to_utc(base::timefmt::Clock::now()))}};
  const std::string out = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const fs::path dir = base::data_dir();
  make_private_dirs(dir);
  const fs::path path = dir / startup_debug_file_name();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  // A journal left readable by an older build is narrowed; anything but a regular file is left alone.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    (void)!::write(fd, out.data(), out.size());
  }
  ::close(fd);
}

std::expected<void, DictationModelMissing> preflight_model(const config::Config& config) {
  // Every backend setting decodes with Whisper on this platform (Parakeet is never
  // ready), so the Whisper model is the one that must be there.
  auto resolved = transcribe::resolve_model_path_for_dictation(config);
  if (resolved) return {};
  const std::string& model = config.dictation.model;
  return std::visit(
      [&](const auto& e) -> std::expected<void, DictationModelMissing> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TranscribeError::ModelNotFound>) {
          return std::unexpected(DictationModelMissing{
              model, (config.transcription.model_path / fmt::format("ggml-{}.bin", model)).string(),
              fmt::format("pellum setup --model {}", base::text::shell_quote(model))});
        } else if constexpr (std::is_same_v<E, TranscribeError::ModelTruncated>) {
          // Both words quoted: a path holding a quote, `$` or a backquote stays one word.
          return std::unexpected(DictationModelMissing{
              e.model_name, e.path.string(),
              fmt::format("rm -- {} && pellum setup --model {}", base::text::shell_quote(e.path.string()),
                          base::text::shell_quote(e.model_name))});
        } else {
          return {};
        }
      },
      resolved.error().value);
}

namespace {

std::expected<SharedModel, TranscribeError> load_dictation_model(const fs::path& path) {
  transcribe::route_whisper_logs();
  if (!base::text::valid_utf8(path.string()))
    return std::unexpected(TranscribeError::ModelLoadError{"invalid path"});
  auto checked = transcribe::open_checked_whisper_model(path);
  if (!checked) return std::unexpected(checked.error());
  transcribe::clear_whisper_load_error();
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(checked->load_path().c_str(),
                                                                     transcribe::whisper_context_params_for_pellum());
  if (ctx == nullptr) return std::unexpected(TranscribeError::ModelLoadError{transcribe::whisper_load_failure_message()});
  return SharedModel(ctx, &whisper_free);
}

}  // namespace

std::expected<SharedModel, OrvaneError> load_model_for_dictation(const config::Config& config) {
  auto path = transcribe::resolve_model_path_for_dictation(config);
  if (!path) return std::unexpected(OrvaneError(path.error()));
  spdlog::info("loading whisper model on demand (model={})", path->string());
  auto loaded = load_dictation_model(*path);
  if (!loaded) return std::unexpected(OrvaneError(loaded.error()));
  return *loaded;
}

std::expected<void, OrvaneError> preload_model(const config::Config& config) {
  const auto start = Clock::now();
  const std::string key = config.dictation.model;
  startup_debug("preload_start", key, std::nullopt, std::nullopt);
  if (auto cached = take_cached_model(key)) {
    return_model_to_cache(key, std::move(cached));
    spdlog::info("dictation model already preloaded (model={})", key);
    startup_debug("preload_cache_hit", key, elapsed_ms(start, Clock::now()), std::nullopt);
    return {};
  }
  auto path = transcribe::resolve_model_path_for_dictation(config);
  if (!path) return std::unexpected(OrvaneError(path.error()));
  spdlog::info("preloading whisper model for dictation (model={})", path->string());
  auto loaded = load_dictation_model(*path);
  if (!loaded) return std::unexpected(OrvaneError(loaded.error()));
  return_model_to_cache(key, std::move(*loaded));
  spdlog::info("dictation model preloaded successfully (model={})", key);
  startup_debug("preload_done", key, elapsed_ms(start, Clock::now()), std::nullopt);
  return {};
}

std::expected<capture::streaming::AudioStream, CaptureError> start_audio_stream(const config::Config& config,
                                                                                const std::string& had) {
  using capture::streaming::AudioStream;
  const auto none = [] { return CaptureError(IoError(IoErrorKind::NotFound, std::string(no_microphone_text))); };
  // Unnamed at the start, the default input only while it is a microphone: a dictation
  // of the speakers is never right, and none there is the refusal of no microphone.
  const auto open = [&](const std::optional<std::string>& device) -> std::expected<AudioStream, CaptureError> {
    if (!had.empty()) return AudioStream::reopen(device, had);
    if (device) return AudioStream::start(device);
    auto input = capture::default_input();
    if (!input) return std::unexpected(input.error());
    if (!input->microphone) {
      spdlog::warn("dictation: no microphone, the default input is not one default_input={}", input->name);
      return std::unexpected(none());
    }
    return AudioStream::start(input->name);
  };
  const auto& experience = config.dictation.experience;
  if (experience.microphone_mode == "shared") return open(config.recording.device);
  std::vector<dictation::dictation_experience::InputMicrophone> devices;
  for (auto& source : capture::list_microphone_sources())
    devices.push_back({std::move(source.name), std::move(source.description)});
  std::optional<std::string_view> recording_device;
  if (config.recording.device) recording_device = *config.recording.device;
  const auto candidates = dictation::dictation_experience::microphone_candidates(
      experience, devices, recording_device, dictation::dictation_experience::laptop_lid_closed());
  std::optional<CaptureError> last;
  for (const auto& candidate : candidates) {
    auto stream = open(candidate);
    if (stream) return stream;
    last = std::move(stream.error());
  }
  if (last) return std::unexpected(std::move(*last));
  return std::unexpected(none());
}

FirstFrameStatus FirstFrameReadiness::observe(Clock::time_point now, std::optional<std::size_t> frame_samples,
                                              bool stream_error) {
  if (stream_error) return FirstFrameStatus::StreamError;
  if (frame_samples) {
    seen_ = true;
    return FirstFrameStatus::Ready;
  }
  if (seen_) return FirstFrameStatus::Ready;
  if (now < start_) return FirstFrameStatus::Waiting;
  return now - start_ >= deadline ? FirstFrameStatus::TimedOut : FirstFrameStatus::Waiting;
}

}  // namespace orvane::dictation_session

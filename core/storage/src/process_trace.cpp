#include "orvane/storage/process_trace.hpp"
#include "orvane/base/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/core.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::storage::process_trace {

namespace fs = std::filesystem;

namespace {

thread_local std::optional<ProcessTraceContext> context;

// 2026-03-01T09:15:02.031Z
std::string utc_now_millis() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (millis < 0) millis += 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03}Z", buf, millis);
}

// The trace names input files, so it is as private as the step log: owner-only.
void append_line(const fs::path& path, const std::string& line) {
  if (!base::util::make_dirs(path.parent_path(), 0700)) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  if (base::util::write_all(fd, line)) ::fsync(fd);
  ::close(fd);
}

std::optional<std::string> model_file(const config::Config& config) {
  // A name pasted with a stray space still names the same model.
  const std::string model(base::text::trim(config.transcription.model));
  if (model.empty()) return std::nullopt;
  if (model.starts_with('/')) return model;
  return (config.transcription.model_path / fmt::format("ggml-{}.bin", model)).string();
}

}  // namespace

ProcessTraceGuard::~ProcessTraceGuard() { context.reset(); }

bool trace_enabled() {
  const char* value = std::getenv("ORVANE_TRACE");
  if (value == nullptr) return true;
  std::string_view v(value);
  return !(v == "0" || v == "off" || v == "OFF" || v == "false" || v == "FALSE");
}

std::optional<fs::path> trace_path() {
  // With no home folder at all there is nowhere to write.
  const char* state = std::getenv("ORVANE_HOME");
  const bool no_state = state == nullptr || *state == '\0';
  if (no_state && std::getenv("HOME") == nullptr && !platform::account_home_dir()) return std::nullopt;
  return base::overlays::orvane_home_dir() / "logs" / "process-audio-trace.jsonl";
}

ProcessTraceGuard start_process_trace(std::string_view input_path, std::string_view content_type,
                                      const config::Config& config) {
  if (!trace_enabled()) return ProcessTraceGuard(false);
  ProcessTraceContext ctx;
  ctx.input_path = input_path;
  ctx.content_type = content_type;
  ctx.language = config.transcription.language;
  ctx.model_path = model_file(config);
  ctx.vad_enabled = !base::text::trim(config.transcription.vad_model).empty();
  context = std::move(ctx);
  stage("process.start");
  return ProcessTraceGuard(true);
}

void stage_with_extra(std::string_view stage, nlohmann::ordered_json extra) {
  if (!trace_enabled() || !context) return;
  const ProcessTraceContext ctx = *context;
  nlohmann::ordered_json line;
  line["ts"] = utc_now_millis();
  line["stage"] = stage;
  line["input_path"] = ctx.input_path;
  line["content_type"] = ctx.content_type;
  if (ctx.language) line["language"] = *ctx.language;
  if (ctx.model_path) line["model_path"] = *ctx.model_path;
  if (ctx.vad_enabled) line["vad_enabled"] = *ctx.vad_enabled;
  if (ctx.audio_samples) line["audio_samples"] = *ctx.audio_samples;
  if (ctx.audio_duration_secs) line["audio_duration_secs"] = *ctx.audio_duration_secs;
  if (extra.is_object())
    for (auto& [key, value] : extra.items()) line[key] = std::move(value);
  std::string text;
  try {
    text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (const nlohmann::json::exception&) {
    return;
  }
  if (auto path = trace_path()) append_line(*path, text);
}

void update_model_path(std::string_view model_path) {
  if (trace_enabled() && context) context->model_path = std::string(model_path);
}

void update_vad_enabled(bool enabled) {
  if (trace_enabled() && context) context->vad_enabled = enabled;
}

void update_audio(std::uint64_t samples) {
  if (!trace_enabled() || !context) return;
  context->audio_samples = samples;
  context->audio_duration_secs = static_cast<double>(samples) / 16000.0;
}

std::optional<ProcessTraceContext> current_context() { return context; }

}  // namespace orvane::storage::process_trace

// Parent side of a decode: the worker is a sealed snapshot of our own program, run
// with a cleared environment (only the locale and the worker marker), its output
// streamed into private audio.
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::transcribe::audio_decode_worker {

namespace {

std::optional<std::string> last_stderr_line(std::string_view err) {
  std::string text = base::text::to_valid_utf8(err);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return std::nullopt;
  const auto at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

std::string last_line(std::string_view err) { return last_stderr_line(err).value_or("unknown error"); }

constexpr std::string_view worker_target = "orvane_core::audio_decode_worker";
constexpr std::uint64_t probe_stdout_budget = 128;
constexpr std::uint64_t probe_stderr_budget = 4096;
constexpr std::size_t probe_detail_chars = 200;
// Starting and loading its decoder takes a worker well under a second; a loaded machine
// is given much more.
constexpr std::chrono::seconds check_wall_clock{20};

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) at += base::text::decode(text, at).size;
  return std::string(text.substr(0, at));
}

void warn(std::string_view message, std::initializer_list<whisper_guard::diag::Field> fields) {
  whisper_guard::diag::emit(whisper_guard::diag::Level::Warn, worker_target, message, fields);
}

std::optional<double> parse_seconds(std::string_view out) {
  return base::timefmt::read_clock_seconds(base::text::trim(out), {.min_parts = 1, .max_parts = 1});
}

}  // namespace

// The worker, freshly bound, in its cleared environment (the locale and the marker).
std::expected<storage::bounded_child::BoundedCommand, DecodeWorkerError> worker_command() {
  auto worker = resolve_worker_executable();
  if (!worker) return std::unexpected(std::move(worker.error()));
  auto command = storage::bounded_child::BoundedCommand::for_bound_worker(worker->snapshot);
  if (!command) return std::unexpected(DecodeWorkerError::Unbound{});
  command->env_clear();
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"})
    if (const char* value = std::getenv(name)) command->env(name, value);
  command->env(std::string(worker_marker_variable), "1");
  command->close_inherited_descriptors = true;
  return std::move(*command);
}

std::expected<storage::bounded_child::BoundedCommand, DecodeWorkerError> spawn_decode_worker(const std::filesystem::path& input,
                                                                                    bool probe) {
  auto command = worker_command();
  if (!command) return command;
  if (probe) command->arg("--probe-duration");
  command->arg("--").arg(input.string());
  return command;
}

std::expected<void, DecodeWorkerError> check_decode_worker() {
  auto command = worker_command();
  if (!command) return std::unexpected(std::move(command.error()));
  command->arg(std::string(worker_check_argument));
  auto run = std::move(*command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{probe_stdout_budget},
                                     {probe_stderr_budget, check_wall_clock}, false);
  if (!run) return std::unexpected(DecodeWorkerError::NotStarted{run.error().text()});
  if (run->timed_out) return std::unexpected(DecodeWorkerError::FailedClosed{"it did not answer in time"});
  if (run->status != 0) return std::unexpected(DecodeWorkerError::FailedClosed{last_line(run->stderr_bytes)});
  return {};
}

std::expected<void, DecodeWorkerError> decode_with_worker(const std::filesystem::path& input,
                                                          storage::PrivateAudio& output, std::uint64_t output_budget,
                                                          std::chrono::seconds wall_clock) {
  auto command = spawn_decode_worker(input, false);
  if (!command) return std::unexpected(std::move(command.error()));
  auto run = storage::run_private_audio_child(std::move(*command), nullptr, output, output_budget, wall_clock);
  if (!run) {
    if (storage::bounded_child::is_child_spawn_failure(run.error()))
      return std::unexpected(DecodeWorkerError::NotStarted{run.error().text()});
    return std::unexpected(DecodeWorkerError::Failed{run.error().text()});
  }
  if (run->status == 0) return {};
  std::string detail = last_line(run->stderr_bytes);
  if (run->exit_code() == 65) return std::unexpected(DecodeWorkerError::Rejected{std::move(detail)});
  return std::unexpected(DecodeWorkerError::FailedClosed{std::move(detail)});
}

std::optional<std::chrono::duration<double>> probe_compressed_duration(const std::filesystem::path& input,
                                                                       std::chrono::nanoseconds wall_clock) {
  const std::string path = storage::audio_log_label(input);
  auto command = spawn_decode_worker(input, true);
  if (!command) {
    warn("compressed duration probe could not be built; content-type routing falls back to config",
         {{"path", path}, {"error", command.error().text()}});
    return std::nullopt;
  }
  auto run = std::move(*command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{probe_stdout_budget},
                                     {probe_stderr_budget, wall_clock}, false);
  if (!run) {
    warn("compressed duration probe could not be launched; content-type routing falls back to config",
         {{"path", path}, {"error", run.error().text()}});
    return std::nullopt;
  }
  if (run->timed_out || run->status != 0) {
    const auto exit = run->exit_code();
    const auto line = last_stderr_line(run->stderr_bytes);
    warn("compressed duration probe failed; content-type routing falls back to config",
         {{"path", path},
          {"timed_out", run->timed_out ? "true" : "false"},
          {"exit", exit && !run->timed_out ? std::to_string(*exit) : ""},
          {"detail", line ? first_chars(*line, probe_detail_chars) : "no detail"}});
    return std::nullopt;
  }
  const auto seconds = parse_seconds(run->stdout_bytes);
  if (!seconds) {
    warn("compressed duration probe returned no parseable duration; content-type routing falls back to config",
         {{"path", path}});
    return std::nullopt;
  }
  // 2^64 seconds and more is no duration.
  if (!std::isfinite(*seconds) || *seconds <= 0 || *seconds >= 18446744073709551616.0) {
    warn("compressed duration probe reported an unusable duration; content-type routing falls back to config",
         {{"path", path}, {"seconds", fmt::format("{}", *seconds)}});
    return std::nullopt;
  }
  return std::chrono::duration<double>(*seconds);
}

bool bounded_decode_fallback_available(const config::Config& config) {
  return config.transcription.compressed_decode_fallback && check_decode_worker().has_value();
}

}  // namespace orvane::transcribe::audio_decode_worker

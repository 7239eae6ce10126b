// Parent side of a decode: the worker is a sealed snapshot of our own program, run
// with a cleared environment (only the locale and the worker marker), its output
// streamed into private audio.
#include <fmt/format.h>

#include <cstdlib>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/pipeline/private_audio.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"

namespace orvane::audio_decode_worker {

namespace {

std::string last_line(std::string_view err) {
  std::string text = text::to_valid_utf8(err);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return "unknown error";
  const auto at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

std::expected<bounded_child::BoundedCommand, std::string> worker_command(const std::filesystem::path& input) {
  auto worker = resolve_worker_executable();
  if (!worker) return std::unexpected(worker.error().text());
  auto snapshot = bounded_child::bind_worker_executable(worker->path());
  if (!snapshot) return std::unexpected(snapshot.error().text());
  auto command = bounded_child::BoundedCommand::for_bound_worker(*snapshot);
  if (!command) return std::unexpected(command.error().text());
  command->env_clear();
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"})
    if (const char* value = std::getenv(name)) command->env(name, value);
  command->env(std::string(worker_marker_variable), "1");
  command->arg("--").arg(input.string());
  return std::move(*command);
}

}  // namespace

std::optional<std::string> run_decode_worker(const std::filesystem::path& input, pipeline::PrivateAudio& output,
                                             std::uint64_t output_budget, std::chrono::seconds wall_clock) {
  auto command = worker_command(input);
  if (!command) return command.error();
  auto run = pipeline::run_private_audio_child(std::move(*command), nullptr, output, output_budget, wall_clock);
  if (!run) {
    if (bounded_child::is_child_spawn_failure(run.error()))
      return fmt::format("compressed audio decode worker could not be started: {}", run.error().text());
    return fmt::format("compressed audio decode worker failed: {}", run.error().text());
  }
  if (run->status == 0) return std::nullopt;
  const std::string detail = last_line(run->stderr_bytes);
  if (run->exit_code() == 65) return fmt::format("the audio could not be decoded: {}", detail);
  return fmt::format("compressed audio decode worker failed closed: {}", detail);
}

}  // namespace orvane::audio_decode_worker

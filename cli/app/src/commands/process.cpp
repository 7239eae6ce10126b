#include "commands/process.hpp"

#include <unistd.h>

#include <memory>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/progress_line.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/jobs_worker/engines.hpp"
#include "orvane/notes/templates.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/storage/process_trace.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

CliError unknown_content_type(const std::string& text) {
  return CliError(fmt::format("unknown content type: {}. Use 'meeting' or 'memo'.", text));
}

bool known_content_type(const std::string& text) { return text == "meeting" || text == "memo"; }

// Only the context this command wrote: the other scratch files may belong to a
// recording that crashed and are the next recording's to clear.
void remove_context_note() {
  std::error_code ec;
  fs::remove(base::data_dir() / base::data_files::current_context, ec);
}

CliResult<> print_result(const note::markdown::WriteResult& written) {
  err(fmt::format("Saved: {}\n", written.path.string()));
  nlohmann::ordered_json result;
  result["file"] = written.path.string();
  result["status"] = "done";
  result["title"] = written.title;
  result["words"] = written.words;
  return out_json(result);
}

CliResult<note::markdown::WriteResult> run_pipeline(const fs::path& path, note::markdown::ContentType type,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& template_slug,
                                              std::optional<storage::AuthorizedProcessAudioInput> authorized,
                                              const config::Config& config) {
  if (!authorized) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    if (ec || path.native().find('\0') != std::string::npos)
      return std::unexpected(CliError(fmt::format("file not found: {}", path.string())));
  }
  if (auto made = config.ensure_dirs(); !made) return std::unexpected(CliError::from_io(made.error()));
  pipeline::CaptureSidecar sidecar;
  sidecar.template_name = template_slug;
  fs::path audio = path;
  if (authorized) {
    if (auto backing = storage::private_audio_backing(authorized->audio); !backing)
      return std::unexpected(CliError::from_io(backing.error()));
    auto length = storage::resolve_private_audio(authorized->path);
    if (!length) return std::unexpected(CliError::from_io(length.error()));
    if (*length == 0)
      return std::unexpected(CliError("authorized process input rejected: retained audio capability is empty"));
    audio = authorized->path;
    sidecar.private_audio.emplace(pipeline::PrivateAudioInput{std::move(authorized->audio), authorized->format});
  }
  StderrProgress shown;
  const auto stage = [&shown](pipeline::PipelineStage stage) { shown.line().stage(std::string(pipeline::stage_text(stage))); };
  auto run = pipeline::capture_run(audio, type, title, config, std::move(sidecar), stage);
  run.input.audio_progress = [&shown](double done, double total) { shown.line().advance(done, total); };
  auto written = pipeline::process_capture(std::move(run), jobs_worker::real_engines(base::error::MessageSurface::CommandLine));
  if (!written) return std::unexpected(CliError::from_core(written.error()));
  shown.line().finish(shown.line().done_text());
  return std::move(*written);
}

struct ProcessRun {
  const cli_tree::Process& options;
  std::optional<storage::AuthorizedProcessAudioInput> authorized;
  bool traced = false;
};

CliResult<> cmd_process(ProcessRun& run, const config::Config& config) {
  const cli_tree::Process& o = run.options;
  if (o.note) {
    // The context file is one of a recording's scratch files: while a recording runs it
    // holds that recording's context.
    if (storage::pid::holder(storage::pid::recording_pid_path()))
      return std::unexpected(CliError(
          "a recording is in progress; --note would replace its context. Use `pellum note` to add to it, or "
          "run this once it has stopped"));
    if (auto saved = jobs::session_notes::save_context(*o.note); !saved) return std::unexpected(CliError::from_io(saved.error()));
  }
  if (o.template_) {
    if (auto resolved = ::orvane::notes::templates::TemplateResolver().resolve(*o.template_); !resolved) {
      if (o.note) remove_context_note();
      return std::unexpected(CliError(resolved.error().text()));
    }
  }
  run.traced = true;
  auto result = run_process_pipeline(o.path, o.content_type, o.title, o.template_, std::move(run.authorized), config);
  if (o.note) remove_context_note();
  return result;
}

}  // namespace

CliResult<> run_process_pipeline(const fs::path& path, const std::string& content_type,
                                 const std::optional<std::string>& title,
                                 const std::optional<std::string>& template_slug,
                                 std::optional<storage::AuthorizedProcessAudioInput> authorized, const config::Config& config) {
  if (!known_content_type(content_type)) return std::unexpected(unknown_content_type(content_type));
  const auto type = content_type == "memo" ? note::markdown::ContentType::Memo : note::markdown::ContentType::Meeting;
  // Reached without a trace (the import of an audio file): the run traces itself.
  std::unique_ptr<storage::process_trace::ProcessTraceGuard> owned;
  if (storage::process_trace::trace_enabled() && !storage::process_trace::current_context())
    owned.reset(new storage::process_trace::ProcessTraceGuard(
        storage::process_trace::start_process_trace(path.string(), content_type, config)));
  auto written = run_pipeline(path, type, title, template_slug, std::move(authorized), config);
  if (!written) {
    storage::process_trace::stage_with_extra("process.error", {{"error", written.error().message()}});
    return std::unexpected(std::move(written.error()));
  }
  auto printed = print_result(*written);
  storage::process_trace::stage("process.done");
  return printed;
}

CliResult<> run_process(const cli_tree::Process& options, config::Config& config, const Handoff& handoff) {
  if (options.language) config.transcription.language = *options.language;
  auto close_claimed = [&] {
    if (handoff.claimed) ::close(storage::authorized_input_descriptor);
  };
  if (!known_content_type(options.content_type)) {
    close_claimed();
    return std::unexpected(unknown_content_type(options.content_type));
  }
  const bool proof = options.authorized_input_bytes.has_value() && options.authorized_input_format.has_value();
  const bool any_proof = options.authorized_input_bytes.has_value() || options.authorized_input_format.has_value();
  if (handoff.claimed ? !proof : any_proof) {
    close_claimed();
    return std::unexpected(CliError("incomplete authorized process input proof"));
  }
  ProcessRun run{options, std::nullopt, false};
  if (handoff.claimed) {
    auto claimed = storage::AuthorizedProcessAudioInput::from_claimed_inherited_file(
        storage::authorized_input_descriptor, *options.authorized_input_bytes, *options.authorized_input_format);
    if (!claimed) return std::unexpected(CliError::from_io(claimed.error()));
    run.authorized.emplace(std::move(*claimed));
  }
  auto guard = storage::process_trace::start_process_trace(options.path.string(), options.content_type, config);
  auto result = cmd_process(run, config);
  if (!result && !run.traced)
    storage::process_trace::stage_with_extra("process.error", {{"error", result.error().message()}});
  return result;
}

}  // namespace orvane::cli_app

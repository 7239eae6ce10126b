#include "commands/demo.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/jobs_worker/engines.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/cli_tree/maintenance.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

std::string_view demo_stage_label(pipeline::PipelineStage stage) {
  switch (stage) {
    case pipeline::PipelineStage::Transcribing: return "Transcribing demo audio";
    case pipeline::PipelineStage::Diarizing: return "Analyzing speakers";
    case pipeline::PipelineStage::Summarizing: return "Generating summary";
    case pipeline::PipelineStage::Saving: return "Saving demo";
  }
  return "";
}

CliResult<fs::path> stage_demo_audio(const config::Config& config) {
  if (auto made = config.ensure_dirs(); !made) return std::unexpected(CliError::from_io(made.error()));
  const fs::path temp = config.output_dir / ".demo-temp";
  if (auto made = base::util::make_dirs(temp, 0700); !made) return std::unexpected(CliError::from_io(made.error()));
  const auto wav = demo_wav();
  const fs::path audio = temp / "demo.wav";
  if (auto written = base::util::write_atomic(audio, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
      !written)
    return std::unexpected(CliError::from_io(written.error()));
  return audio;
}

// The engines of every run, but for the note's write: the recording is removed once the
// run ends, so the note must not offer it for a retry; and the write sees whether any
// speech was heard.
pipeline::PipelineServices demo_engines(pipeline::PipelineServices engines, bool& no_speech) {
  engines.write_note = [&no_speech](const note::markdown::RenderInput& render, const config::Config& config) {
    no_speech = render.frontmatter.status == note::markdown::OutputStatus::NoSpeech;
    const note::markdown::RenderInput without_retry{render.frontmatter, render.transcript, render.summary,
                                                    render.user_notes, std::nullopt, true};
    return note::markdown::write_meeting_artifact(without_retry, config);
  };
  return engines;
}

}  // namespace

std::string demo_outcome_lines(const fs::path& note, bool no_speech, std::string_view model) {
  const bool test_model = model == "test";
  std::string lines;
  if (no_speech) {
    lines = fmt::format("\nNo speech was found in the demo recording; the note says so: {}\n", note.string());
    lines += test_model ? "That is expected here: the speech model is the generated test model (ggml-test.bin), whose "
                          "random weights hear no words.\n"
                        : fmt::format("The recording holds ten seconds of clear speech, so the speech model ({}) "
                                      "should have heard it: `pellum logs --errors` shows what the pipeline "
                                      "reported.\n",
                                      model);
  } else {
    lines = fmt::format("\nDemo complete! Saved: {}\n", note.string());
    if (test_model)
      lines += "Its words are noise: the speech model is the generated test model (ggml-test.bin), whose weights are "
               "random.\n";
  }
  if (no_speech || test_model)
    lines += "For real transcripts, download a speech model with `pellum setup`, then run `pellum demo` again.\n";
  return lines;
}

std::string demo_failure_lines(std::string_view error) {
  return fmt::format("\nDemo failed: {}\n", error) +
         "Run `pellum logs --errors` to see what the pipeline reported.\n"
         "If the speech model is missing, run `pellum setup`; otherwise please report the demo failure.\n";
}

CliResult<> cmd_demo(const config::Config& config) { return cmd_demo(config, jobs_worker::real_engines(base::error::MessageSurface::CommandLine)); }

CliResult<> cmd_demo(const config::Config& config, pipeline::PipelineServices engines) {
  auto audio = stage_demo_audio(config);
  if (!audio) return std::unexpected(std::move(audio.error()));
  err("Running demo pipeline...\n");
  const auto progress = [](pipeline::PipelineStage stage) { err(fmt::format("  {}\n", demo_stage_label(stage))); };
  bool no_speech = false;
  auto written = pipeline::process_capture(
      pipeline::capture_run(*audio, note::markdown::ContentType::Memo, "Pellum Demo", config, {}, progress),
      demo_engines(std::move(engines), no_speech));
  std::error_code ec;
  fs::remove(*audio, ec);
  (void)pipeline::remove_tree_no_follow(audio->parent_path());
  if (!written) {
    err(demo_failure_lines(written.error().text()));
    return std::unexpected(CliError::from_core(written.error()));
  }
  err(demo_outcome_lines(written->path, no_speech, config.transcription.model));
  nlohmann::ordered_json result;
  result["file"] = written->path.string();
  result["status"] = "done";
  result["title"] = written->title;
  result["words"] = written->words;
  return out_json(result);
}

CliResult<> seed_demo_meetings(const fs::path& folder, std::chrono::system_clock::time_point now,
                               const DemoTerminal& terminal) {
  auto written = write_demo_meetings(folder, now);
  if (!written) return std::unexpected(std::move(written.error()));
  if (written->empty()) {
    err("All demo meetings already exist. Run `pellum demo --clean --full` to re-seed.\n");
    return {};
  }
  play_walkthrough(written->size(), 6, terminal);
  return {};
}

CliResult<> run_demo(const cli_tree::Demo& options, const config::Config& config) {
  const auto now = std::chrono::system_clock::now();
  if (options.clean) {
    auto removed = remove_demo_meetings(config.output_dir);
    if (!removed) return std::unexpected(std::move(removed.error()));
    err(*removed > 0 ? fmt::format("\nRemoved {} demo meeting(s).\n", *removed)
                     : std::string("No demo meetings found to remove.\n"));
    if (!options.full) return {};
    if (*removed > 0) err("\n");
    return seed_demo_meetings(config.output_dir, now, DemoTerminal::current());
  }
  if (options.query) return demo_query_preview(config.output_dir, DemoTerminal::current());
  if (options.full) return seed_demo_meetings(config.output_dir, now, DemoTerminal::current());
  return cmd_demo(config);
}

}  // namespace orvane::cli_app

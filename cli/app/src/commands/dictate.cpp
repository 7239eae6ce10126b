#include "commands/dictate.hpp"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <variant>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/process_queue.hpp"
#include "orvane/base/util/interrupt.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/dictation_session/outputs.hpp"
#include "orvane/dictation_session/startup.hpp"
#include "orvane/cli_tree/display.hpp"

namespace orvane::cli_app {

namespace {

namespace event = dictation_session::event;
using dictation_session::DictationResult;

std::string model_missing_text(const dictation_session::DictationModelMissing& missing) {
  return fmt::format("Dictation model not installed: {}\nExpected: {}\nFix: {}", missing.model,
                     missing.expected_path, missing.setup_command);
}

struct EventLine {
  bool to_stdout;
  const std::optional<Delivered>& delivered;
  std::string operator()(const event::Listening&) const { return "[pellum] Listening...\n"; }
  std::string operator()(const event::Accumulating&) const { return "[pellum] Speaking detected...\n"; }
  std::string operator()(const event::Processing&) const { return "[pellum] Transcribing...\n"; }
  // Each partial overwrites the one before on the same line. The decoder's text must not
  // move the cursor or retitle the terminal.
  std::string operator()(const event::Partial& p) const {
    return "\r\x1b[K[pellum] " + cli_tree::escape_controls(p.text);
  }
  std::string operator()(const event::Success&) const {
    if (to_stdout || !delivered) return "\n[pellum] Captured text\n";
    const std::string& to = delivered->destination;
    if (to.empty() || to == "clipboard")
      return delivered->clipboard_failed ? "\n[pellum] Done \u2014 clipboard write failed\n"
                                         : "\n[pellum] Done \u2014 text copied to clipboard\n";
    if (to == "file") return "\n[pellum] Done \u2014 text saved to a file\n";
    if (to == "daily_note") return "\n[pellum] Done \u2014 text added to today's note\n";
    return "\n[pellum] Done\n";
  }
  std::string operator()(const event::ModelMissing& m) const {
    return fmt::format("[pellum] {}\n", model_missing_text(m.missing));
  }
  std::string operator()(const event::Cancelled&) const { return "[pellum] Dictation cancelled\n"; }
  std::string operator()(const event::Yielded&) const {
    return "[pellum] Recording started \u2014 yielding dictation\n";
  }
  // Starting, the input level and the silence countdown are not shown.
  template <class Other>
  std::string operator()(const Other&) const {
    return {};
  }
};

// What the outputs, the success line and the exit status of one run share: what was
// written for the text about to be reported (nothing for an utterance kept for the end),
// and whether a copy to the clipboard failed for any of the run. The outputs are written
// before both the success event and the result handler, in either order the session
// calls those two.
struct Written {
  std::optional<Delivered> pending;
  bool clipboard_failed = false;

  void note(const std::optional<DictationResult>& written) {
    if (!written) return;
    pending = Delivered{written->destination, written->clipboard_error.has_value()};
    clipboard_failed = clipboard_failed || written->clipboard_error.has_value();
  }
};

}  // namespace

std::string dictation_event_line(bool to_stdout, const dictation_session::DictationEvent& event,
                                 const std::optional<Delivered>& delivered) {
  return std::visit(EventLine{to_stdout, delivered}, event);
}

std::string DictationScreen::next(bool to_stdout, const dictation_session::DictationEvent& happened,
                                  const std::optional<Delivered>& delivered) {
  std::string line = dictation_event_line(to_stdout, happened, delivered);
  if (line.empty()) return line;
  const bool partial = std::holds_alternative<event::Partial>(happened);
  if (partial_open_ && !partial && !line.starts_with('\n')) line.insert(0, 1, '\n');
  partial_open_ = partial;
  return line;
}

void DictationScreen::print(bool to_stdout, const dictation_session::DictationEvent& event,
                            const std::optional<Delivered>& delivered) {
  // A partial redraws its terminal line; a pipe or a file gets the lines that stand.
  if (std::holds_alternative<event::Partial>(event) && ::isatty(STDERR_FILENO) != 1) return;
  if (const std::string line = next(to_stdout, event, delivered); !line.empty()) err(line);
}

dictation::dictation_memory::DictationInsertionMemory cli_insertion(std::string_view destination,
                                                                    bool clipboard_failed) {
  if (clipboard_failed)
    return {"failed", "clipboard_only", false, false, "Could not copy dictation to the clipboard."};
  if (destination == "stdout") return {"printed", "stdout", true, false, "Printed dictation to stdout."};
  if (destination == "daily_note") return {"saved", "daily_note", true, false, "Saved dictation to the daily note."};
  return {"copied", "clipboard_only", true, false, "Copied dictation to the clipboard."};
}

void record_dictation_result(bool to_stdout, const std::string& history_policy, DictationResult result) {
  // Standard output carries the dictated text alone; a reader gone is no failure here.
  if (to_stdout) (void)out(result.text + "\n");
  if (result.file_path) err(fmt::format("[pellum] Saved: {}\n", result.file_path->string()));
  if (result.clipboard_error) err(fmt::format("[pellum] Clipboard write failed: {}\n", *result.clipboard_error));

  dictation::dictation_memory::DictationMemoryRecord fields;
  fields.raw_text = std::move(result.raw_text);
  fields.cleaned_text = std::move(result.text);
  fields.commands_applied = std::move(result.command_provenance);
  fields.engine_id = std::move(result.engine);
  fields.pre_command_text = std::move(result.pre_command_text);
  fields.engine_descriptor_version = std::move(result.model);
  fields.insertion = cli_insertion(result.destination, result.clipboard_error.has_value());
  fields.destination = std::move(result.destination);
  fields.file_path = std::move(result.file_path);
  fields.daily_note_appended = result.daily_note_logged;
  fields.duration_secs = result.duration_secs;
  if (history_policy == "off") return;
  if (auto appended = dictation::dictation_memory::append_record(dictation::dictation_memory::new_record(std::move(fields)));
      !appended)
    err(fmt::format("[pellum] Could not update dictation history: {}\n", appended.error().text()));
}

config::Config dictation_config_for_run(const config::Config& config, bool to_stdout, bool note_only) {
  config::Config run = config;
  if (to_stdout) {
    run.dictation.destination = "stdout";
    run.dictation.daily_note_log = !note_only;
  } else if (note_only) {
    run.dictation.destination = "daily_note";
  } else if (run.dictation.destination == "insert") {
    run.dictation.destination = "clipboard";
  }
  return run;
}

CliResult<> cmd_dictate(bool to_stdout, bool note_only, const config::Config& config) {
  if (auto ready = dictation_session::preflight_model(config); !ready)
    return std::unexpected(CliError(model_missing_text(ready.error())));
  const auto microphone = capture::preflight_microphone_only();
  if (microphone.refusal) return std::unexpected(CliError(*microphone.refusal));
  for (const auto& warning : microphone.warnings) err(fmt::format("[pellum] {}\n", warning));

  // A dictation queues nothing, but what waits from before is not left without a worker.
  start_queue_worker_or_say();
  err("[pellum] Starting dictation (Ctrl-C to stop)...\n");
  err(config.dictation.accumulate
          ? "[pellum] Speak naturally. Text accumulates across pauses and is written when dictation ends.\n"
          : "[pellum] Speak naturally. Text goes to clipboard after each pause.\n");

  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Ctrl-C, the termination signal and a hang-up end the session through the flag, with
  // its text delivered, never half-way.
  if (auto handler = base::interrupt::install_stop_handler(stop, "Stopping dictation... (Ctrl+C again to force quit)");
      !handler)
    return std::unexpected(CliError::from_io(handler.error()));

  const config::Config run = dictation_config_for_run(config, to_stdout, note_only);
  dictation_session::DictationSessionOptions options;
  options.cancel = std::make_shared<std::atomic<bool>>(false);
  options.recovery_path = std::make_shared<dictation_session::RecoveryPathSlot>();
  options.caller_polishes = false;

  // Callbacks run on the session's thread, one at a time: a plain record is enough.
  Written written;
  dictation_session::DeliveryTarget delivery;
  delivery.write_outputs = [&run, &written](DictationResult result, const std::atomic<bool>* cancel) {
    auto out = dictation_session::write_result_outputs_unless_cancelled(std::move(result), run, cancel);
    written.note(out);
    return out;
  };
  delivery.finish_session = [&run, &written](const std::vector<DictationResult>& results,
                                             const std::atomic<bool>* cancel, bool caller_polishes) {
    auto joined = dictation_session::finish_session_unless_cancelled(results, run, cancel, caller_polishes);
    written.note(joined);
    return joined;
  };
  const std::string history_policy = run.dictation.history_policy;
  delivery.deliver = [to_stdout, &history_policy](const DictationResult& result) {
    record_dictation_result(to_stdout, history_policy, result);
  };
  DictationScreen screen;
  const auto sink = [to_stdout, &written, &screen](const dictation_session::DictationEvent& event) {
    const bool success = std::holds_alternative<dictation_session::event::Success>(event);
    screen.print(to_stdout, event, success ? written.pending : std::nullopt);
    if (success) written.pending.reset();
  };
  if (auto ran = dictation_session::run_session(*stop, run, options, sink, delivery); !ran)
    return std::unexpected(CliError::from_core(ran.error()));
  // The text stays in the history and the day's note; the run still did not do its job.
  if (written.clipboard_failed) return std::unexpected(CliError("clipboard write failed"));
  return {};
}

CliResult<> run_dictate(const cli_tree::Dictate& options, config::Config& config) {
  if (options.language) config.transcription.language = *options.language;
  if (options.device) config.recording.device = *options.device;
  if (options.preflight) {
    if (auto ready = dictation_session::preflight_model(config); !ready)
      return std::unexpected(CliError(model_missing_text(ready.error())));
    return {};
  }
  return cmd_dictate(options.stdout_, options.note_only, config);
}

}  // namespace orvane::cli_app

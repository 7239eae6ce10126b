// `pellum dictate`: the terminal as a dictation session until Ctrl-C. The session, its
// outputs and the history are core's; this checks readiness, decides where the text
// goes for this run, prints the session's progress on standard error and the text on
// standard output when asked, and records each result in the history.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/dictation_session/session.hpp"
#include "orvane/cli_tree/dictation.hpp"

namespace orvane::cli_app {

// What the outputs did with the text a success event reports: where it went and whether
// its copy to the clipboard failed. None while nothing was written (an utterance an
// accumulating session keeps for its end).
struct Delivered {
  std::string destination;
  bool clipboard_failed = false;
};

// The line (possibly empty) an event puts on standard error; a success says what was
// done with its text, never more than was.
std::string dictation_event_line(bool to_stdout, const dictation_session::DictationEvent& event,
                                 const std::optional<Delivered>& delivered = {});

// One run's standard error: a partial stays on its open line, redrawn in place, and the
// next line of any other kind starts on a line of its own rather than inside it.
class DictationScreen {
 public:
  // What the event adds to the screen (possibly nothing).
  std::string next(bool to_stdout, const dictation_session::DictationEvent& event,
                   const std::optional<Delivered>& delivered = {});
  void print(bool to_stdout, const dictation_session::DictationEvent& event,
             const std::optional<Delivered>& delivered = {});

 private:
  bool partial_open_ = false;
};

// How the command line reports a destination in the history; a result whose copy to the
// clipboard failed is reported as that failure, whatever its destination.
dictation::dictation_memory::DictationInsertionMemory cli_insertion(std::string_view destination,
                                                                    bool clipboard_failed = false);

// The text on standard output when asked, the saved file named, a failed clipboard copy
// reported, the history record appended unless `history_policy` is "off"; a failed
// append is a notice, never a failure.
void record_dictation_result(bool to_stdout, const std::string& history_policy,
                             dictation_session::DictationResult result);

// The copy of the settings this run delivers with: `--stdout` and `--note-only` decide
// the destination, and "insert" (no application to type into) becomes "clipboard".
config::Config dictation_config_for_run(const config::Config& config, bool to_stdout, bool note_only);

CliResult<> cmd_dictate(bool to_stdout, bool note_only, const config::Config& config);

// The dispatch of `dictate`: `--language` and `--device` replace the settings' language
// and recording device for this run only; `--preflight` only checks the model.
CliResult<> run_dictate(const cli_tree::Dictate& options, config::Config& config);

}  // namespace orvane::cli_app

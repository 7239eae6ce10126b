// `pellum coach start`: one Coach session in the foreground. It never opens a second
// microphone: it attaches to a running capture through the capture relay, follows
// the final utterances the live transcript writes into the event log, or, with
// `--live` and nothing else capturing, runs its own live capture. It obeys the
// control files `pause`, `resume`, `stop` and `feedback` write, keeps
// `copilot-status.json` current and holds `copilot.pid` for its whole life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "app/error.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/cli_tree/agents.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

// The transcript context handed to the engine with every request: at most 24
// utterances and 6000 bytes of text, the oldest leaving first.
class EvidenceWindow {
 public:
  static constexpr std::size_t max_entries = 24;
  static constexpr std::size_t max_bytes = 6000;

  void push(orvane::copilot::CopilotUtterance utterance);
  void trim();
  // The largest sequence among the partials, or `floor` when that is larger or there are none.
  std::uint64_t highest_partial_sequence(std::uint64_t floor) const;
  bool has_partials() const;
  // Drops the partials through `sequence`, or the earlier revisions of one partial.
  void remove_partials_through(std::uint64_t sequence);
  void remove_partial(std::uint64_t sequence);
  const std::deque<orvane::copilot::CopilotUtterance>& entries() const { return entries_; }

 private:
  std::deque<orvane::copilot::CopilotUtterance> entries_;
  std::size_t bytes_ = 0;
};

// What Coach follows when it attaches to nothing: "Coach is listening to the current
// recording." while `recording.pid` names a live owner, "Coach is listening to the live
// meeting." while `live-transcript.pid` does, else "Coach is waiting for a recording to start.".
std::string coach_listening_summary();

// The label a terminal shows before a nudge of `kind`.
std::string_view nudge_label(orvane::copilot::NudgeKind kind);

// The three styled lines (and the blank line before them) of a nudge on a terminal,
// or the plain one-line form when standard output is not one. Text from the model or
// the relay has its control characters escaped, so it cannot steer the terminal.
std::string tui_nudge_text(const orvane::copilot::Nudge& nudge, bool terminal);

CliResult<> cmd_copilot_start(const cli_tree::copilot::Start& options, config::Config& config);

}  // namespace orvane::cli_app

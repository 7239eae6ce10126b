// `pellum demo`: the pipeline on a built-in recording, five themed sample meetings with
// a guided walkthrough of what connects them, a one-question preview over them, and
// their removal. Sample meetings carry the tag "orvane-demo-seed" in their front
// matter; removal goes by that tag alone, never by names or by the body's text.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "commands/demo_wav.hpp"
#include "orvane/config/config.hpp"

namespace orvane::pipeline {
struct PipelineServices;
}

namespace orvane::cli_tree {

struct Demo;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

inline constexpr std::string_view demo_seed_tag = "orvane-demo-seed";

// What the walkthrough may do with the terminal. Without a terminal on standard error
// nothing waits and nothing is drawn; questions need standard input as well.
struct DemoTerminal {
  bool stderr_tty = false;
  bool stdin_tty = false;
  int width = 80;
  std::function<std::optional<std::string>()> read_line;  // one answer, none at end of input
  std::function<void(std::chrono::milliseconds)> pause;
  static DemoTerminal current();
};

// Columns of standard error's terminal, else `COLUMNS` (80 when it does not parse),
// clamped to 40..120.
int terminal_width();
int clamp_width(std::optional<int> terminal_columns, const char* columns_variable);

// Dates from one "now" in local time: N days before it ("%Y-%m-%d"), two days after
// that day, and that day at a local time with its offset ("2026-03-04T09:00:00+01:00").
std::string demo_date(std::chrono::system_clock::time_point now, int days_ago);
std::string demo_due_date(std::chrono::system_clock::time_point now, int days_ago);
std::string demo_datetime(std::chrono::system_clock::time_point now, int days_ago, int hour, int minute);

struct DemoMeetingFile {
  std::string name;
  std::string text;
};
// The five sample meetings, oldest first, dated from `now`.
std::vector<DemoMeetingFile> demo_meeting_files(std::chrono::system_clock::time_point now);

// What the walkthrough shows of the sample meetings: one row per meeting, oldest first,
// and a turn of one of them.
struct DemoRow {
  int days_ago = 0;
  std::string title;
  std::string attendees;  // "Maya Chen, Priya Nair"
  std::string quote;
};
std::vector<DemoRow> demo_rows();
struct DemoQuote {
  int days_ago = 0;
  std::string title;
  std::string speaker;
  std::string text;
};
DemoQuote demo_quote(std::size_t meeting, std::size_t turn);

// Whether a note's front matter `tags` list holds the seed tag.
bool is_demo_meeting(std::string_view text);

// Writes each sample meeting whose name is free (0600); returns the paths written.
CliResult<std::vector<std::filesystem::path>> write_demo_meetings(const std::filesystem::path& folder,
                                                                  std::chrono::system_clock::time_point now);
CliResult<> seed_demo_meetings(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                               const DemoTerminal& terminal);
// Deletes the sample meetings directly in the folder; returns how many.
CliResult<std::size_t> remove_demo_meetings(const std::filesystem::path& folder);
CliResult<> demo_query_preview(const std::filesystem::path& folder, const DemoTerminal& terminal);

// The walkthrough after seeding: `written` meetings were new in this run.
void play_walkthrough(std::size_t written, std::size_t people, const DemoTerminal& terminal);

// The pipeline on the built-in recording, on the real engines or on those given.
CliResult<> cmd_demo(const config::Config& config);
CliResult<> cmd_demo(const config::Config& config, pipeline::PipelineServices engines);
// What the pipeline demo says on standard error once its note is written: whether any
// speech was heard and, where none was or the model is the generated test model, why
// and what to do. And what it says when the run failed.
std::string demo_outcome_lines(const std::filesystem::path& note, bool no_speech, std::string_view model);
std::string demo_failure_lines(std::string_view error);

// `demo` and its flags routed as the dispatcher does.
CliResult<> run_demo(const cli_tree::Demo& options, const config::Config& config);

}  // namespace orvane::cli_app

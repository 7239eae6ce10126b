// The guided walkthrough after `demo --full` and the one-question preview of
// `demo --query`: everything on standard error, drawn and paced only on a terminal, and
// questions asked only when standard input is a terminal too. Its longer passages are
// the data files under walkthrough/.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/demo.hpp"
#include "commands/demo_data.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/cli_tree/matcher.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

struct Thread {
  std::string_view title;
  std::string_view question;
  std::array<std::pair<std::size_t, std::size_t>, 3> quotes;  // (meeting, turn)
  std::string_view explanation;  // the data file that says what the quotes show
};

const Thread thread_one{
    "The migration nobody is doing",
    "Is the dispatch database migration on track?",
    {{{0, 3}, {2, 3}, {3, 5}}},
    "walkthrough/thread-migration.txt"};

const Thread thread_two{
    "The gate that closes on launch day",
    "Will anything get in the way of the east side launch?",
    {{{1, 4}, {3, 2}, {4, 4}}},
    "walkthrough/thread-gate.txt"};

// Waits only where someone is watching.
void wait(const DemoTerminal& t, int ms) {
  if (t.stderr_tty && t.pause) t.pause(milliseconds(ms));
}

std::string rule(const DemoTerminal& t) {
  if (!t.stderr_tty) return "";
  std::string line;
  for (int i = 0; i < std::min(t.width, 72); ++i) line += "\u2500";
  return line + "\n";
}

void suggestions() { err(demo_text("walkthrough/suggestions.txt")); }

void play(const Thread& thread, const DemoTerminal& t) {
  err("> ");
  if (t.stderr_tty) {
    for (const char c : thread.question) {
      err(std::string_view(&c, 1));
      wait(t, 10);
    }
    err("\n");
  } else {
    err(fmt::format("{}\n", thread.question));
  }
  if (t.stderr_tty) {
    for (const auto& row : demo_rows()) {
      err(fmt::format("\r  Reading 5 meetings... {}\x1b[K", row.title));
      wait(t, 120);
    }
    err("\r  Reading 5 meetings...\x1b[K\n");
  } else {
    err("  Reading 5 meetings...\n");
  }
  for (const auto& [meeting, turn] : thread.quotes) {
    const DemoQuote q = demo_quote(meeting, turn);
    err(fmt::format("  {}d  {}\n    {}: \"{}\"\n", q.days_ago, q.title, q.speaker, q.text));
    wait(t, 400);
  }
  err(fmt::format("\n{}", demo_text(thread.explanation)));
}

bool declined(std::string_view answer) {
  const std::string a = base::text::ascii_lower(base::text::trim(answer));
  return a == "n" || a == "q" || a == "no" || a == "quit";
}

void closing(bool both, const DemoTerminal& t) {
  err(rule(t));
  err(both ? "Two threads. Five meetings. Zero manual work.\n" : "One thread. Five meetings. Zero manual work.\n");
  err(demo_text("walkthrough/closing.txt"));
}

std::string version() {
  std::string v = cli_tree::short_version();
  if (v.starts_with("pellum ")) v.erase(0, 7);
  while (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

}  // namespace

int clamp_width(std::optional<int> terminal_columns, const char* columns_variable) {
  int width = 80;
  if (terminal_columns) {
    width = *terminal_columns;
  } else if (columns_variable) {
    const std::string_view text(columns_variable);
    int parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec == std::errc() && end == text.data() + text.size()) width = parsed;
  }
  return std::clamp(width, 40, 120);
}

int terminal_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return clamp_width(size.ws_col, nullptr);
  return clamp_width(std::nullopt, std::getenv("COLUMNS"));
}

DemoTerminal DemoTerminal::current() {
  DemoTerminal t;
  t.stderr_tty = ::isatty(STDERR_FILENO) == 1;
  t.stdin_tty = ::isatty(STDIN_FILENO) == 1;
  t.width = t.stderr_tty ? terminal_width() : 80;
  t.read_line = []() -> std::optional<std::string> {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  };
  t.pause = [](milliseconds ms) { std::this_thread::sleep_for(ms); };
  return t;
}

void play_walkthrough(std::size_t written, std::size_t people, const DemoTerminal& t) {
  if (t.stderr_tty) err("\x1b[?25l");
  err(fmt::format("\n{}PELLUM {}  \u00b7  Northline Deliveries, two weeks of meetings\n{}\n", rule(t), version(),
                  rule(t)));
  for (const auto& row : demo_rows()) {
    err(fmt::format("  {:>3}  {}  ({})\n        \"{}\"\n", fmt::format("{}d", row.days_ago), row.title, row.attendees,
                    row.quote));
    wait(t, 300);
  }
  err(fmt::format("\n{} people \u00b7 {} meetings \u00b7 2 threads\n", people, written));
  err("Two threads run through these meetings. Neither was discussed directly.\n\n");
  wait(t, 600);
  if (!t.stdin_tty || !t.stderr_tty || !t.read_line) {
    suggestions();
    if (t.stderr_tty) err("\x1b[?25h");
    return;
  }
  err(fmt::format("[1] {} -- a commitment traced across 3 meetings\n", thread_one.title));
  err(fmt::format("[2] {} -- a security change about to wreck a delivery route\n", thread_two.title));
  err("Pick a thread (1/2), or q to explore on your own ");
  err("\x1b[?25h");
  const std::string answer = base::text::ascii_lower(base::text::trim(t.read_line().value_or("q")));
  err("\x1b[?25l");
  bool both = false;
  if (declined(answer)) {
    err("\n");
    suggestions();
    err("Missed the threads? Run `pellum demo --clean --full` to replay.\n");
    err("\x1b[?25h");
    return;
  }
  const bool second_first = answer == "2";
  play(second_first ? thread_two : thread_one, t);
  err(fmt::format("\nSee the other thread, {}? [Enter/q] ", second_first ? thread_one.title : thread_two.title));
  err("\x1b[?25h");
  const auto more = t.read_line();
  err("\x1b[?25l");
  if (more && !declined(*more)) {
    err("\n");
    play(second_first ? thread_one : thread_two, t);
    both = true;
  }
  err("\n");
  closing(both, t);
  err("\x1b[?25h");
}

CliResult<> demo_query_preview(const fs::path& folder, const DemoTerminal& t) {
  std::error_code ec;
  bool found = false;
  if (fs::is_directory(folder, ec)) {
    fs::directory_iterator entries(folder, ec);
    if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
    for (const auto& entry : entries) {
      if (!entry.is_regular_file(ec)) continue;
      auto text = base::util::read_file(entry.path());
      if (text && is_demo_meeting(*text)) {
        found = true;
        break;
      }
    }
  }
  if (!found) {
    err("No demo meetings found. Run `pellum demo --full` first.\n");
    return {};
  }
  if (t.stderr_tty) err("\x1b[?25l");
  play(thread_one, t);
  err("\n");
  closing(false, t);
  if (t.stderr_tty) err("\x1b[?25h");
  return {};
}

}  // namespace orvane::cli_app

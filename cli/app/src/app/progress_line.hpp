// The progress of long work on standard error. On a terminal: one line redrawn in place
// (the stage, the percent done, the time since the work began and an estimate of what
// is left), cut to the terminal's width rather than wrapped, at most a few times a
// second. Off a terminal: one plain line per stage, with no carriage returns. Whoever
// else writes to standard error while a line is shown goes through `around_progress`,
// so a notice never lands in the middle of the line. Never standard output: results go
// there.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvane::cli_app {

// Where the line is drawn.
struct ProgressScreen {
  bool terminal = false;                        // redraw in place; else plain stage lines
  std::function<std::size_t()> columns;         // the width; 0 or unset when unknown
  std::function<void(std::string_view)> write;  // the bytes, as they are
};

using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// Standard error: a terminal when it is one and TERM is not "dumb", its width asked for
// at every draw (a resized window is followed).
ProgressScreen stderr_screen();

// "m:ss", or "h:mm:ss" from an hour on.
std::string clock_text(std::chrono::steady_clock::duration elapsed);

class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds redraw_every{250};
  // An estimate needs this much of the stage's work behind it: early rates swing wildly.
  static constexpr std::chrono::seconds estimate_after{2};

  explicit ProgressLine(ProgressScreen screen, ProgressClock now = &std::chrono::steady_clock::now);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // A new stage ("Transcribing..."): drawn at once; its percent and estimate start anew.
  void stage(std::string label);
  // How much of the stage is done, in its own unit (seconds of audio, bytes); `detail`
  // follows the percent ("205/466 MB"). Reports may come from any thread.
  void advance(double done, double total, std::string detail = {});
  // Redraws when the elapsed time has moved on since the last draw.
  void tick();
  // Runs `write` with the line erased; the next draw brings it back.
  void around(const std::function<void()>& write);
  // The work is over: on a terminal the line gives way to `terminal_text` (a line of its
  // own when not empty); off one nothing is written, the stage lines told it already.
  // A later stage starts a new run, with its own elapsed time.
  void finish(std::string_view terminal_text = {});
  // Since the first stage of this run.
  std::chrono::steady_clock::duration elapsed() const;
  // "Done in m:ss.": the last line of a run on a terminal.
  std::string done_text() const;

 private:
  std::string text_at(std::chrono::steady_clock::time_point now) const;
  void draw(bool force);
  void erase();
  std::size_t fit(std::string& text) const;

  ProgressScreen screen_;
  ProgressClock now_;
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> started_;
  std::string label_;
  std::string detail_;
  std::optional<double> fraction_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, double>> first_report_;
  std::optional<std::chrono::steady_clock::time_point> drawn_at_;
  std::string drawn_;           // the text on the screen now
  std::size_t drawn_width_ = 0;  // its columns
  bool shown_ = false;
};

// A progress line on standard error for the length of one command. While it lives,
// cli::err and the diagnostic log write around it, and on a terminal a ticker keeps its
// elapsed time moving between reports.
class StderrProgress {
 public:
  StderrProgress();
  ~StderrProgress();
  StderrProgress(const StderrProgress&) = delete;
  StderrProgress& operator=(const StderrProgress&) = delete;
  ProgressLine& line() { return *line_; }
  bool terminal() const { return terminal_; }

 private:
  std::unique_ptr<ProgressLine> line_;
  bool terminal_ = false;
  std::jthread ticker_;
};

// Runs `write` (a write to standard error) with the shown progress line, if any, erased.
void around_progress(const std::function<void()>& write);

}  // namespace orvane::cli_app

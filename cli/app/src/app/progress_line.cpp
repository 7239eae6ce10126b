#include "app/progress_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::cli_app {

namespace {

using Clock = std::chrono::steady_clock;

// When the width is unknown, the width of the classic terminal.
constexpr std::size_t fallback_columns = 80;

// A line that cannot be drawn is lost: progress is never worth failing the work.
void write_stderr(std::string_view text) { (void)base::util::write_all(STDERR_FILENO, text); }

std::size_t stderr_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

// Columns as code points: the labels are ASCII, and a file name's wide characters are
// rare enough that a line one cell short is the worst case.
std::size_t width_of(std::string_view text) {
  std::size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

// The lines shown on standard error, the newest last; `around_progress` erases the
// newest. One per nesting command at most, so a plain vector does.
std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<ProgressLine*>& registry() {
  static std::vector<ProgressLine*> lines;
  return lines;
}

}  // namespace

ProgressScreen stderr_screen() {
  ProgressScreen screen;
  const char* term = std::getenv("TERM");
  // A dumb terminal cannot be trusted with a carriage return either (an editor's shell).
  screen.terminal = ::isatty(STDERR_FILENO) == 1 && !(term && std::string_view(term) == "dumb");
  screen.columns = &stderr_columns;
  screen.write = &write_stderr;
  return screen;
}

std::string clock_text(Clock::duration elapsed) {
  const auto secs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  if (secs >= 3600) return fmt::format("{}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
  return fmt::format("{}:{:02}", secs / 60, secs % 60);
}

ProgressLine::ProgressLine(ProgressScreen screen, ProgressClock now) : screen_(std::move(screen)), now_(std::move(now)) {}

ProgressLine::~ProgressLine() {
  std::lock_guard lock(mutex_);
  erase();
}

void ProgressLine::stage(std::string label) {
  std::lock_guard lock(mutex_);
  if (label == label_) return;
  const auto now = now_();
  if (!started_) started_ = now;
  label_ = std::move(label);
  detail_.clear();
  fraction_.reset();
  first_report_.reset();
  if (!screen_.terminal) {
    screen_.write(label_ + "\n");
    return;
  }
  draw(true);
}

void ProgressLine::advance(double done, double total, std::string detail) {
  std::lock_guard lock(mutex_);
  if (!screen_.terminal || label_.empty()) return;
  detail_ = std::move(detail);
  bool first = false;
  if (std::isfinite(done) && std::isfinite(total) && total > 0) {
    fraction_ = std::clamp(done / total, 0.0, 1.0);
    first = !first_report_;
    if (first) first_report_.emplace(now_(), *fraction_);
  }
  // The percent shows as soon as there is one; later reports wait their turn.
  draw(first);
}

void ProgressLine::tick() {
  std::lock_guard lock(mutex_);
  if (screen_.terminal && !label_.empty()) draw(false);
}

void ProgressLine::around(const std::function<void()>& write) {
  std::lock_guard lock(mutex_);
  if (!screen_.terminal || !shown_) {
    write();
    return;
  }
  erase();
  write();
  draw(true);
}

void ProgressLine::finish(std::string_view terminal_text) {
  std::lock_guard lock(mutex_);
  if (screen_.terminal) {
    erase();
    if (!terminal_text.empty()) screen_.write(std::string(terminal_text) + "\n");
  }
  started_.reset();
  label_.clear();
  detail_.clear();
  fraction_.reset();
  first_report_.reset();
  drawn_at_.reset();
}

Clock::duration ProgressLine::elapsed() const {
  std::lock_guard lock(mutex_);
  return started_ ? now_() - *started_ : Clock::duration::zero();
}

std::string ProgressLine::done_text() const { return "Done in " + clock_text(elapsed()) + "."; }

std::string ProgressLine::text_at(Clock::time_point now) const {
  std::string text = label_;
  if (fraction_) text += fmt::format(" {:3}%", static_cast<int>(std::floor(*fraction_ * 100.0)));
  if (!detail_.empty()) text += "  " + detail_;
  if (started_) text += fmt::format("  {} elapsed", clock_text(now - *started_));
  if (fraction_ && first_report_ && *fraction_ < 1.0 && *fraction_ > first_report_->second &&
      now - first_report_->first >= estimate_after) {
    // The rate of this stage so far, from its first report on.
    const double spent = std::chrono::duration<double>(now - first_report_->first).count();
    const double left = spent * (1.0 - *fraction_) / (*fraction_ - first_report_->second);
    text += fmt::format("  ~{} left", clock_text(std::chrono::seconds(static_cast<std::int64_t>(std::ceil(left)))));
  }
  return text;
}

std::size_t ProgressLine::fit(std::string& text) const {
  std::size_t columns = screen_.columns ? screen_.columns() : 0;
  if (columns == 0) columns = fallback_columns;
  // One column short of the edge: a character in the last column wraps on some terminals.
  const std::size_t room = columns - 1;
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (width == room) {
      text.resize(i);
      break;
    }
    ++width;
  }
  return width_of(text);
}

void ProgressLine::draw(bool force) {
  const auto now = now_();
  if (!force && drawn_at_ && now - *drawn_at_ < redraw_every) return;
  std::string text = text_at(now);
  const std::size_t width = fit(text);
  if (shown_ && text == drawn_) return;
  std::string bytes = "\r" + text;
  // Spaces over what the last, longer text left behind.
  if (drawn_width_ > width) bytes.append(drawn_width_ - width, ' ');
  screen_.write(bytes);
  drawn_ = std::move(text);
  drawn_width_ = std::max(width, drawn_width_);
  drawn_at_ = now;
  shown_ = true;
}

void ProgressLine::erase() {
  if (!screen_.terminal || !shown_) return;
  screen_.write("\r" + std::string(drawn_width_, ' ') + "\r");
  drawn_.clear();
  drawn_width_ = 0;
  shown_ = false;
}

StderrProgress::StderrProgress() {
  ProgressScreen screen = stderr_screen();
  terminal_ = screen.terminal;
  line_ = std::make_unique<ProgressLine>(std::move(screen));
  {
    std::lock_guard lock(registry_mutex());
    registry().push_back(line_.get());
  }
  if (!terminal_) return;
  ticker_ = std::jthread([line = line_.get()](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      wake.wait_for(lock, stop, ProgressLine::redraw_every, [] { return false; });
      if (!stop.stop_requested()) line->tick();
    }
  });
}

StderrProgress::~StderrProgress() {
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
  }
  std::lock_guard lock(registry_mutex());
  auto& lines = registry();
  lines.erase(std::remove(lines.begin(), lines.end(), line_.get()), lines.end());
  line_.reset();
}

void around_progress(const std::function<void()>& write) {
  std::lock_guard lock(registry_mutex());
  if (registry().empty()) {
    write();
    return;
  }
  registry().back()->around(write);
}

}  // namespace orvane::cli_app

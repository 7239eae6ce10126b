// What one reading of the calendars may spend, and what it has to say: a deadline the
// whole reading keeps (so the helper answers inside its caller's limit with what it
// read, and says so, rather than being cut off with nothing), a budget of recurrence
// steps shared by every event, and the warnings, each printed as "calsnap: ..." on
// stderr, where the caller reads them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace orvane::calsnap {

// Warnings printed at most; past it one line says how many more there were.
inline constexpr std::size_t max_warnings = 20;

class ReadBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReadBudget(std::optional<Clock::time_point> deadline = std::nullopt, std::size_t steps = 0)
      : deadline_(deadline), steps_left_(steps) {}
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;
  ~ReadBudget() {
    if (warnings_.size() > max_warnings)
      std::fprintf(stderr, "calsnap: %zu more warnings\n", warnings_.size() - max_warnings);
  }

  void warn(std::string text) {
    if (warnings_.size() < max_warnings) std::fputs(("calsnap: " + text + "\n").c_str(), stderr);
    warnings_.push_back(std::move(text));
  }

  // Whether the deadline has passed; the first time, says so.
  bool out_of_time() {
    if (!cut_ && deadline_ && Clock::now() >= *deadline_) {
      cut_ = true;
      warn("the calendars took too long to read; what was not read by then is left out");
    }
    return cut_;
  }

  // Takes one recurrence step; false once the steps or the time are spent.
  bool step() {
    if (cut_) return false;
    if (steps_left_ == 0) {
      if (!steps_spent_) warn("the calendars repeat too often to expand; later instances are left out");
      steps_spent_ = true;
      return false;
    }
    --steps_left_;
    return (steps_left_ & 1023) != 0 || !out_of_time();
  }

  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::optional<Clock::time_point> deadline_;
  std::size_t steps_left_;
  bool cut_ = false;
  bool steps_spent_ = false;
  std::vector<std::string> warnings_;
};

}  // namespace orvane::calsnap

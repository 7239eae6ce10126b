// The line protocol on standard output: the bare readiness line `ready`, then one
// compact JSON object per line, every "/" written "\/". Each line is one write(2)
// under a lock, so lines from different threads never interleave and reach a pipe at
// once. When the reader is gone (EPIPE) the owner is told once, so a recording nobody
// follows stops instead of filling the disk.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace orvane::sysrec {

using Event = nlohmann::ordered_json;

// The compact text of an event, "/" escaped; empty when it cannot be serialized.
std::string event_text(const Event& event);

class EventWriter {
 public:
  explicit EventWriter(int fd = 1) : fd_(fd) {}

  void emit(const Event& event);
  void emit_ready();
  // Called once, on the writing thread, when a line cannot be written because the
  // reader closed the pipe.
  void set_on_reader_gone(std::function<void()> callback);

 private:
  void write_line(std::string line);

  int fd_;
  std::mutex mutex_;
  std::function<void()> on_reader_gone_;
  bool reader_gone_ = false;
};

// The process-wide writer of recording and self-test lines.
EventWriter& events();

// Wall-clock time as "YYYY-MM-DDTHH:MM:SSZ".
std::string observed_at_now();
// Seconds of the monotonic clock (the recorder's uptime).
double uptime_seconds();
// Whole milliseconds of a seconds value, toward zero.
std::int64_t whole_ms(double seconds);
// Rounds to nearest, ties away from zero.
std::uint64_t round_away(double value);

}  // namespace orvane::sysrec

// Small helpers of the automations and coach commands: a comma-separated option read
// into its pieces, and the time the first streamed text of a model run arrived.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli {

// Pieces between commas, white space trimmed, blank pieces dropped, in order.
std::vector<std::string> split_comma_list(std::string_view value);

// Kinds of message a model stream delivers: text, and everything else (tool calls,
// status, the end).
enum class StreamMessageKind { Text, Other };

// Shared by a run's callbacks: the first non-empty text message records the monotonic
// time once; later messages and other kinds leave it as it is.
class FirstArrival {
 public:
  using Clock = std::chrono::steady_clock;
  void observe(StreamMessageKind kind, std::string_view text);
  std::optional<Clock::time_point> first() const;

 private:
  mutable std::mutex lock_;
  std::optional<Clock::time_point> first_;
};

}  // namespace orvane::cli

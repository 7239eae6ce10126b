// Small helpers of the automations and coach commands: a comma-separated option read
// into its pieces, and the time the first streamed text of a model run arrived. Also
// the short lists several commands print: recent meetings and memos, labels with
// counts, the error lines of the log, commitments by status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/text/comma_list.hpp"
#include "orvane/graph/references.hpp"
#include "orvane/search/hits.hpp"

namespace orvane::cli_app {

// Pieces between commas, white space trimmed, blank pieces dropped, in order.
using base::text::split_comma_list;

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

// "- {title} ({date})" for each hit that is not (is) exactly a "memo", the first
// `limit` of them.
std::vector<std::string> recent_meeting_lines(std::span<const search::SearchHit> hits, std::size_t limit);
std::vector<std::string> recent_memo_lines(std::span<const search::SearchHit> hits, std::size_t limit);

// "{label} ({count})" per pair, in order.
std::vector<std::string> count_labels(std::span<const std::pair<std::string, std::uint64_t>> counts);

// The lines holding "level":"error" as a JSON log writes it, or ERROR; case-sensitive.
// The views point where `lines` point (the log's text, read once).
std::vector<std::string_view> error_log_lines(std::span<const std::string_view> lines);

// The commitments whose status is exactly `status` ("Stale" is neither stale nor open).
std::vector<std::reference_wrapper<const graph::Commitment>> commitments_with_status(
    std::span<const graph::Commitment> commitments, std::string_view status);

}  // namespace orvane::cli_app

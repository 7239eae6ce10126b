#include "commands/list_helpers.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"

namespace orvane::cli_app {

void FirstArrival::observe(StreamMessageKind kind, std::string_view text) {
  if (kind != StreamMessageKind::Text || text.empty()) return;
  std::lock_guard guard(lock_);
  if (!first_) first_ = Clock::now();
}

std::optional<FirstArrival::Clock::time_point> FirstArrival::first() const {
  std::lock_guard guard(lock_);
  return first_;
}

namespace {
std::vector<std::string> hit_lines(std::span<const search::SearchHit> hits, std::size_t limit, bool memos) {
  std::vector<std::string> lines;
  for (const search::SearchHit& hit : hits) {
    if (lines.size() >= limit) break;
    if ((hit.content_type == "memo") != memos) continue;
    lines.push_back(fmt::format("- {} ({})", hit.title, hit.date));
  }
  return lines;
}
}  // namespace

std::vector<std::string> recent_meeting_lines(std::span<const search::SearchHit> hits, std::size_t limit) {
  return hit_lines(hits, limit, false);
}

std::vector<std::string> recent_memo_lines(std::span<const search::SearchHit> hits, std::size_t limit) {
  return hit_lines(hits, limit, true);
}

std::vector<std::string> count_labels(std::span<const std::pair<std::string, std::uint64_t>> counts) {
  std::vector<std::string> labels;
  labels.reserve(counts.size());
  for (const auto& [label, count] : counts) labels.push_back(fmt::format("{} ({})", label, count));
  return labels;
}

std::vector<std::string_view> error_log_lines(std::span<const std::string_view> lines) {
  std::vector<std::string_view> errors;
  for (const std::string_view line : lines)
    if (line.find("\"level\":\"error\"") != std::string::npos || line.find("ERROR") != std::string::npos)
      errors.emplace_back(line);
  return errors;
}

std::vector<std::reference_wrapper<const graph::Commitment>> commitments_with_status(
    std::span<const graph::Commitment> commitments, std::string_view status) {
  std::vector<std::reference_wrapper<const graph::Commitment>> kept;
  for (const graph::Commitment& commitment : commitments)
    if (commitment.status == status) kept.emplace_back(commitment);
  return kept;
}

}  // namespace orvane::cli_app

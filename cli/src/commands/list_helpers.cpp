#include "commands/list_helpers.hpp"

#include "orvane/base/text/utf8.hpp"

namespace orvane::cli {

std::vector<std::string> split_comma_list(std::string_view value) {
  std::vector<std::string> pieces;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view piece = base::text::trim_white_space(value.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return pieces;
}

void FirstArrival::observe(StreamMessageKind kind, std::string_view text) {
  if (kind != StreamMessageKind::Text || text.empty()) return;
  std::lock_guard guard(lock_);
  if (!first_) first_ = Clock::now();
}

std::optional<FirstArrival::Clock::time_point> FirstArrival::first() const {
  std::lock_guard guard(lock_);
  return first_;
}

}  // namespace orvane::cli

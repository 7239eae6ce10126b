#include "orvane/calendar_notes/meeting_link.hpp"

namespace orvane::calendar_notes::meeting_link {

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_valid_id(std::string_view text) {
  const auto dash = text.find('-');
  const auto head = text.substr(0, dash);
  if (head.size() != 16) return false;
  for (char c : head)
    if (!is_lower_hex(c)) return false;
  if (dash == std::string_view::npos) return true;
  const auto suffix = text.substr(dash + 1);
  if (suffix.empty() || suffix.size() > 3 || suffix.front() == '0') return false;
  for (char c : suffix)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace orvane::calendar_notes::meeting_link

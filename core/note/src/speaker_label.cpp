#include "orvane/note/speaker_label.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::note {

std::optional<SpeakerLabel> parse_speaker_label(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string_view rest = base::text::trim_white_space(valid);
  while (rest.starts_with('@')) rest.remove_prefix(1);
  rest = base::text::trim_white_space(rest);
  constexpr std::string_view word = "speaker";
  if (rest.size() < word.size() || !base::text::equals_ignore_ascii_case(rest.substr(0, word.size()), word))
    return std::nullopt;
  rest.remove_prefix(word.size());
  while (rest.starts_with('_') || rest.starts_with(' ')) rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  SpeakerLabel out{"SPEAKER_" + std::string(rest.substr(0, digits)), std::nullopt};
  rest = base::text::trim_white_space(rest.substr(digits));
  std::string_view name;
  if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') {
    name = base::text::trim_white_space(rest.substr(1, rest.size() - 2));
  } else if (rest.starts_with('/')) {
    name = base::text::trim_white_space(rest.substr(1));
  }
  if (!name.empty()) out.name = std::string(name);
  return out;
}

}  // namespace orvane::note

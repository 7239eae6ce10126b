#include "orvane/pipeline/speaker_reference.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::pipeline {

std::optional<SpeakerReference> parse_speaker_reference(std::string_view text) {
  std::string_view rest = text::trim_white_space(text);
  while (rest.starts_with('@')) rest.remove_prefix(1);
  constexpr std::string_view word = "speaker";
  if (rest.size() < word.size() || !text::equals_ignore_ascii_case(rest.substr(0, word.size()), word)) return std::nullopt;
  rest.remove_prefix(word.size());
  while (rest.starts_with(' ') || rest.starts_with('_')) rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  SpeakerReference reference{"SPEAKER_" + std::string(rest.substr(0, digits)), std::nullopt};
  const std::string_view tail = text::trim_white_space(rest.substr(digits));
  if (tail.starts_with('(') && tail.ends_with(')') && tail.size() >= 2) {
    const std::string_view inside = text::trim_white_space(tail.substr(1, tail.size() - 2));
    if (!inside.empty()) reference.rest = std::string(inside);
  } else if (tail.starts_with('/')) {
    const std::string_view after = text::trim_white_space(tail.substr(1));
    if (!after.empty()) reference.rest = std::string(after);
  }
  return reference;
}

}  // namespace orvane::pipeline

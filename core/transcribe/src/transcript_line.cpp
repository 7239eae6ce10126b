#include "orvane/transcribe/transcript_line.hpp"

#include "orvane/base/text/utf8.hpp"

namespace orvane::transcribe {

std::optional<std::string> normalize_transcript_line(std::string_view line) {
  const std::string valid = base::text::to_valid_utf8(line);
  std::string_view rest = base::text::trim_white_space(valid);
  while (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    rest = base::text::trim_white_space(rest.substr(close + 1));
  }
  std::string out;
  for (std::string_view word : base::text::split_white_space(rest)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace orvane::transcribe

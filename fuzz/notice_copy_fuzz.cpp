// The notice wording rules over any title and body (the input's first line is the
// title, the rest the body), as error texts reach them. Properties: no crash; title
// and body come out valid UTF-8 and the title never empty; a body is either the
// trimmed input, unreplaced, and then plain (at most 180 characters, one line, no
// brackets or backticks), or a replacement that records the trimmed input and is
// itself plain, so the rules applied again change nothing; the same input always
// gives the same copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_state/notification_copy.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nc = orvane::desktop_state::notification_copy;
  namespace text = orvane::base::text;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\n');
  const std::string_view title = input.substr(0, cut);
  const std::string_view body = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  const auto copy = nc::notice_text(title, body);
  require(text::valid_utf8(copy.title) && !copy.title.empty());
  require(text::valid_utf8(copy.body));
  const std::string valid_body = text::to_valid_utf8(body);
  const std::string trimmed(text::trim_white_space(valid_body));
  if (copy.replaced) {
    require(*copy.replaced == trimmed && !trimmed.empty());
    const auto again = nc::notice_text(copy.title, copy.body);
    require(!again.replaced && again.body == copy.body);
  } else {
    require(copy.body == trimmed);
    require(text::count_chars(trimmed) <= 180 && trimmed.find_first_of("\n{}[`") == std::string::npos);
  }
  require(nc::notice_text(title, body) == copy);
  // The token tests on their own agree with the rule: a plain body has none.
  if (!copy.replaced && !copy.body.empty())
    require(!nc::has_error_code_number(copy.body) && !nc::has_snake_case_identifier(copy.body) &&
            !nc::has_path_or_file_token(copy.body));
  return 0;
}

// The organisation-logo page reader over outside bytes, as a home page arrives. The
// input is the page (made valid UTF-8, as the lookup makes it) and, after its first NUL,
// a body the icon rules judge. Properties: every attribute name is non-empty, lowercase
// and free of the separators that end a name; every value is trimmed valid UTF-8; a
// `sizes` holding "any" declares 512; the candidates are at most six, best first, with
// no negative score, absolute addresses that parse; a body's image type agrees with
// its first bytes, and SVG only when served as such.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "org_icons_page.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/http/url.hpp"

namespace {

namespace icons = orvane::desktop_accounts::org_icons;
namespace text = orvane::base::text;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_attributes(const std::string& page) {
  for (const char* tag : {"link", "meta"}) {
    for (const auto& attributes : icons::scan_tags(page, tag)) {
      for (const auto& [name, value] : attributes) {
        check(!name.empty());
        check(std::none_of(name.begin(), name.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                 c == '\f' || c == '>';
        }));
        check(text::valid_utf8(value));
        check(text::trim_white_space(value) == value);
      }
      const auto sizes = icons::first_attribute(attributes, "sizes");
      if (sizes && std::string(*sizes) == "any") check(icons::declared_icon_size(attributes) == 512u);
    }
  }
}

void check_candidates(const std::string& page) {
  const auto candidates = icons::icon_candidates(page, "https://acme-corp.com/home/");
  check(candidates.size() <= 6);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) check(candidates[i - 1].score >= candidates[i].score);
    check(candidates[i].score >= 0);
    const auto parts = orvane::http::parse_url(candidates[i].url);
    check(parts && parts->scheme && parts->host);
  }
}

void check_body(std::string_view body) {
  using namespace std::string_view_literals;
  for (const std::string_view served : {""sv, "image/svg+xml"sv}) {
    const auto type = icons::icon_media_type(body, served);
    if (!type) continue;
    if (*type == "image/png") check(body.starts_with("\x89PNG\r\n\x1a\n"sv));
    if (*type == "image/jpeg") check(body.starts_with("\xff\xd8\xff"sv));
    if (*type == "image/gif") check(body.starts_with("GIF8"sv));
    if (*type == "image/webp") check(body.size() >= 13 && body.starts_with("RIFF"sv) && body.substr(8, 4) == "WEBP");
    if (*type == "image/x-icon") check(body.starts_with("\0\0\1\0"sv));
    if (*type == "image/svg+xml") check(served == "image/svg+xml");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string page = text::to_valid_utf8(input.substr(0, nul));
  check_attributes(page);
  check_candidates(page);
  check_body(nul == std::string_view::npos ? input : input.substr(nul + 1));
  return 0;
}

// Reading an organisation's home page for its icons: the tags' attributes, the declared
// sizes, the ranked candidates, and what a downloaded body is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::desktop_accounts::org_icons {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One attribute list per `<tag` (followed by white space or "/") up to its ">", names
// lowercased, values as written with &amp;, &quot; and &#39; decoded, then trimmed.
std::vector<Attributes> scan_tags(std::string_view text, std::string_view tag);

// The value of the first attribute of that name.
std::optional<std::string_view> first_attribute(const Attributes& attributes, std::string_view name);

// The smaller side of a "WxH" token's two halves (each a u32 decimal, "+" allowed).
std::optional<std::uint32_t> size_token_side(std::string_view width, std::string_view height);
// The first `sizes` attribute, letters A to Z folded, split at Unicode white space: 512
// when a token is "any", else the largest side of the tokens that read.
std::optional<std::uint32_t> declared_icon_size(const Attributes& attributes);

struct IconCandidate {
  std::string url;
  std::int32_t score = 0;
  bool operator==(const IconCandidate&) const = default;
};

// The page's icon links, its og:image, then /apple-touch-icon.png and /favicon.ico,
// resolved against `base`, best first (ties in page order), at most 6.
std::vector<IconCandidate> icon_candidates(std::string_view page, std::string_view base);

// The image type of a downloaded body by its first bytes (SVG only when served as
// "image/svg+xml"); none for anything else.
std::optional<std::string> icon_media_type(std::string_view body, std::string_view served_type);

}  // namespace orvane::desktop_accounts::org_icons

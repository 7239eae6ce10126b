// A small tag scanner rather than an HTML parser: a home page's head holds what we
// need, and a page is outside input, so the scanner is linear and never recurses.
#include "org_icons_page.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/http/url.hpp"

namespace orvane::desktop_accounts::org_icons {

namespace text = base::text;

namespace {

constexpr std::string_view html_blanks = " \t\n\r\f";

bool blank(char c) { return html_blanks.find(c) != std::string_view::npos; }

std::string decode_value(std::string_view raw) {
  std::string value(raw);
  text::replace_all(value, "&amp;", "&");
  text::replace_all(value, "&quot;", "\"");
  text::replace_all(value, "&#39;", "'");
  const std::string valid = text::to_valid_utf8(value);
  return std::string(text::trim_white_space(valid));
}

// The attributes between a tag's name and its ">".
Attributes read_attributes(std::string_view inside) {
  Attributes out;
  std::size_t i = 0;
  while (i < inside.size()) {
    if (blank(inside[i]) || inside[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < inside.size() && !blank(inside[i]) && inside[i] != '/' && inside[i] != '=') ++i;
    std::string name = text::ascii_lower(inside.substr(start, i - start));
    std::string value;
    if (i < inside.size() && inside[i] == '=') {
      ++i;
      if (i < inside.size() && (inside[i] == '"' || inside[i] == '\'')) {
        const char quote = inside[i++];
        const std::size_t close = std::min(inside.find(quote, i), inside.size());
        value = decode_value(inside.substr(i, close - i));
        i = close + 1;
      } else {
        const std::size_t begin = i;
        while (i < inside.size() && !blank(inside[i])) ++i;
        value = decode_value(inside.substr(begin, i - begin));
      }
    }
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

std::vector<std::string> tokens(std::string_view value) {
  const std::string lower = text::to_valid_utf8(text::ascii_lower(value));
  std::vector<std::string> out;
  for (const auto word : text::split_white_space(lower)) out.emplace_back(word);
  return out;
}

bool has(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::optional<std::uint32_t> read_u32(std::string_view half) {
  if (half.starts_with('+')) half.remove_prefix(1);
  if (half.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(half.data(), half.data() + half.size(), value);
  if (error != std::errc() || end != half.data() + half.size()) return std::nullopt;
  return value;
}

std::int32_t as_score(std::uint32_t size) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(size, std::numeric_limits<std::int32_t>::max()));
}

bool is_svg(const Attributes& link, const std::string& url) {
  const auto type = first_attribute(link, "type");
  if (type && text::ascii_lower(*type).find("svg") != std::string::npos) return true;
  const auto parts = http::parse_url(url);
  return parts && parts->path && text::ascii_lower(*parts->path).ends_with(".svg");
}

void add_links(std::string_view page, std::string_view base, std::vector<IconCandidate>& out) {
  for (const auto& link : scan_tags(page, "link")) {
    const auto rel = first_attribute(link, "rel");
    const auto words = rel ? tokens(*rel) : std::vector<std::string>{};
    const auto href = first_attribute(link, "href");
    if (!href || href->empty()) continue;
    auto url = http::resolve_url(base, *href);
    if (!url) continue;
    const auto declared = declared_icon_size(link);
    std::int32_t score = 0;
    if (has(words, "apple-touch-icon") || has(words, "apple-touch-icon-precomposed"))
      score = as_score(declared.value_or(180));
    else if (has(words, "icon"))
      score = declared ? as_score(*declared) : (is_svg(link, *url) ? 256 : 32);
    else
      continue;
    out.push_back({std::move(*url), score});
  }
}

void add_og_images(std::string_view page, std::string_view base, std::vector<IconCandidate>& out) {
  for (const auto& meta : scan_tags(page, "meta")) {
    auto key = first_attribute(meta, "property");
    if (!key) key = first_attribute(meta, "name");
    if (!key || text::ascii_lower(*key) != "og:image") continue;
    const auto content = first_attribute(meta, "content");
    if (!content) continue;
    if (auto url = http::resolve_url(base, *content)) out.push_back({std::move(*url), 40});
  }
}

void add_well_known(std::string_view base, std::string_view path, std::int32_t score,
                    std::vector<IconCandidate>& out) {
  auto url = http::resolve_url(base, path);
  if (!url) return;
  if (std::any_of(out.begin(), out.end(), [&](const IconCandidate& c) { return c.url == *url; })) return;
  out.push_back({std::move(*url), score});
}

}  // namespace

std::vector<Attributes> scan_tags(std::string_view page, std::string_view tag) {
  const std::string lower = text::ascii_lower(page);
  const std::string opening = "<" + text::ascii_lower(tag);
  std::vector<Attributes> out;
  std::size_t at = 0;
  while ((at = lower.find(opening, at)) != std::string::npos) {
    const std::size_t after = at + opening.size();
    if (after >= lower.size() || !(blank(lower[after]) || lower[after] == '/')) {
      at = after;
      continue;
    }
    const std::size_t close = lower.find('>', after);
    if (close == std::string::npos) break;
    out.push_back(read_attributes(page.substr(after, close - after)));
    at = close + 1;
  }
  return out;
}

std::optional<std::string_view> first_attribute(const Attributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

std::optional<std::uint32_t> size_token_side(std::string_view width, std::string_view height) {
  const auto w = read_u32(width);
  if (!w) return std::nullopt;
  const auto h = read_u32(height);
  if (!h) return std::nullopt;
  return std::min(*w, *h);
}

std::optional<std::uint32_t> declared_icon_size(const Attributes& attributes) {
  const auto sizes = first_attribute(attributes, "sizes");
  if (!sizes) return std::nullopt;
  const auto words = tokens(*sizes);
  if (has(words, "any")) return 512;
  std::optional<std::uint32_t> best;
  for (const auto& word : words) {
    const auto x = word.find('x');
    if (x == std::string::npos) continue;
    const auto side = size_token_side(std::string_view(word).substr(0, x), std::string_view(word).substr(x + 1));
    if (side && (!best || *side > *best)) best = side;
  }
  return best;
}

std::vector<IconCandidate> icon_candidates(std::string_view page, std::string_view base) {
  std::vector<IconCandidate> out;
  add_links(page, base, out);
  add_og_images(page, base, out);
  add_well_known(base, "/apple-touch-icon.png", 41, out);
  add_well_known(base, "/favicon.ico", 16, out);
  std::stable_sort(out.begin(), out.end(),
                   [](const IconCandidate& a, const IconCandidate& b) { return a.score > b.score; });
  if (out.size() > 6) out.resize(6);
  return out;
}

std::optional<std::string> icon_media_type(std::string_view body, std::string_view served_type) {
  const auto starts = [&](std::string_view magic, std::size_t at = 0) { return body.substr(at).starts_with(magic); };
  using namespace std::string_view_literals;
  if (body.size() >= 8 && starts("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (body.size() >= 3 && starts("\xff\xd8\xff"sv)) return "image/jpeg";
  if (body.size() >= 4 && starts("GIF8"sv)) return "image/gif";
  if (body.size() >= 13 && starts("RIFF"sv) && starts("WEBP"sv, 8)) return "image/webp";
  if (body.size() >= 4 && starts("\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (served_type == "image/svg+xml" &&
      text::ascii_lower(text::to_valid_utf8(body.substr(0, 512))).find("<svg") != std::string::npos)
    return "image/svg+xml";
  return std::nullopt;
}

}  // namespace orvane::desktop_accounts::org_icons

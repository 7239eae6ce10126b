#include "orvane/base/json/shared.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "orvane/base/text/utf8.hpp"

namespace orvane::json {

namespace {

constexpr std::string_view integer_range = "confidence integer must be between 0 and 100";
constexpr std::string_view float_range = "confidence float must be normalized between 0.0 and 1.0";
constexpr std::string_view not_numeric = "confidence string must be numeric";
constexpr std::string_view confidence_word = "an integer from 0 to 100, a normalized float, or a numeric string";

std::expected<std::uint8_t, std::string_view> from_integer(std::uint64_t v) {
  if (v > 100) return std::unexpected(integer_range);
  return static_cast<std::uint8_t>(v);
}

std::expected<std::uint8_t, std::string_view> from_fraction(double v) {
  if (!std::isfinite(v) || v < 0.0 || v > 1.0) return std::unexpected(float_range);
  return static_cast<std::uint8_t>(std::clamp(std::round(v * 100.0), 0.0, 100.0));
}

// Digits with at most one leading '+', fitting 64 bits.
std::optional<std::uint64_t> plain_integer(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{}) return std::nullopt;
  return v;
}

// A decimal float with an optional sign, or a word for infinity or not-a-number.
std::optional<double> plain_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.find('(') != std::string_view::npos) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // A finite text beyond the range of a double is no fraction either.
    return std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc{}) return std::nullopt;
  return v;
}

std::expected<std::uint8_t, std::string_view> from_text(std::string_view raw) {
  const std::string_view s = base::text::trim_white_space(raw);
  if (s.empty() || s == "+" || s == "-") return std::unexpected(not_numeric);
  if (auto i = plain_integer(s)) return from_integer(*i);
  auto f = plain_float(s);
  if (!f) return std::unexpected(not_numeric);
  return from_fraction(*f);
}

}  // namespace

Read<std::uint8_t> read_confidence_percent(Reader& r) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  std::expected<std::uint8_t, std::string_view> percent;
  if (*c == '"') {
    r.eat();
    auto s = r.string();
    if (!s) return std::unexpected(std::move(s.error()));
    percent = from_text(*s);
  } else if (*c == '-' || (*c >= '0' && *c <= '9')) {
    auto n = r.number();
    if (!n) return std::unexpected(std::move(n.error()));
    if (n->kind == Number::Unsigned) percent = from_integer(n->u);
    else if (n->kind == Number::Negative) percent = std::unexpected(integer_range);
    else percent = from_fraction(n->f);
  } else {
    return std::unexpected(r.invalid_type_here(confidence_word));
  }
  if (!percent) return std::unexpected(r.place(custom(std::string(percent.error()))));
  return *percent;
}

std::map<std::string, std::string> join_blank_lines(const std::map<std::string, std::vector<std::string>>& groups) {
  std::map<std::string, std::string> out;
  for (const auto& [key, texts] : groups) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) joined += "\n\n";
      joined += texts[i];
    }
    out.emplace(key, std::move(joined));
  }
  return out;
}

}  // namespace orvane::json

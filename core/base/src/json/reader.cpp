// The pull reader: white space, numbers, strings, skipping, nesting and placing
// failures. Positions and texts follow serde_json's, which the records' failure texts
// quote: "error" places at the last byte taken, "peek_error" at the byte after it.
#include "orvane/base/json/reader.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "orvane/base/text/utf8.hpp"

namespace orvane::json {

namespace {

constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number whose conversion left the range of a double was too large (rather
// than too small, which reads as zero): the position of its first significant digit
// relative to the decimal point, plus its exponent, is above zero.
bool too_large(std::string_view lexeme) {
  if (!lexeme.empty() && lexeme.front() == '-') lexeme.remove_prefix(1);
  const auto e = lexeme.find_first_of("eE");
  const std::string_view mantissa = lexeme.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = lexeme.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  const auto point = mantissa.find('.');
  const long long whole = static_cast<long long>(point == std::string_view::npos ? mantissa.size() : point);
  long long position = 0;  // digits between the point and the first significant digit
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    position = static_cast<long long>(i) < whole ? whole - static_cast<long long>(i)
                                                 : -(static_cast<long long>(i) - whole - 1);
    break;
  }
  return position + exponent > 0;
}

}  // namespace

std::string ReadError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// ---- Failure texts --------------------------------------------------------------------------

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // "-1.2345e+06"
  std::string out;
  if (sci.front() == '-') {
    out = "-";
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  // digits × 10^k, with 10^(kk-1) <= value < 10^kk; the layout follows the magnitude.
  const int n = static_cast<int>(digits.size());
  const int k = exp10 - (n - 1);
  const int kk = n + k;
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string found(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Negative: return fmt::format("integer `{}`", n.i);
    case Number::Float: break;
  }
  return fmt::format("floating point `{}`", float_text(n.f));
}

std::string found_string(std::string_view s) { return "string " + quoted_literal(s); }

std::string quoted_literal(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
          // U+0080..U+009F, the C1 controls, are escaped too.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[++i]));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return out;
}

ReadError custom(std::string message) { return ReadError{std::move(message)}; }

ReadError invalid_type(std::string_view found, std::string_view expected) {
  return custom(fmt::format("invalid type: {}, expected {}", found, expected));
}

ReadError invalid_value(std::string_view found, std::string_view expected) {
  return custom(fmt::format("invalid value: {}, expected {}", found, expected));
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
  return custom(fmt::format("invalid length {}, expected {}", length, expected));
}

ReadError missing_field(std::string_view key) { return custom(fmt::format("missing field `{}`", key)); }

ReadError duplicate_field(std::string_view key) { return custom(fmt::format("duplicate field `{}`", key)); }

ReadError unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  if (expected.empty()) return custom(fmt::format("unknown field `{}`, there are no fields", key));
  return custom(fmt::format("unknown field `{}`, expected {}", key, one_of(expected)));
}

ReadError unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  if (expected.empty()) return custom(fmt::format("unknown variant `{}`, there are no variants", variant));
  return custom(fmt::format("unknown variant `{}`, expected {}", variant, one_of(expected)));
}

// ---- Places -----------------------------------------------------------------------------------

std::optional<char> Reader::peek() {
  for (; at_ < in_.size(); ++at_) {
    const char c = in_[at_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
  }
  return std::nullopt;
}

std::size_t Reader::line_of(std::size_t index, std::size_t& column) const {
  const std::string_view head = in_.substr(0, index);
  const auto newline = head.rfind('\n');
  const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
  column = index - start;
  const auto lines = std::count(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(start), '\n');
  return 1 + static_cast<std::size_t>(lines);
}

ReadError Reader::error_at(std::size_t index, std::string message) const {
  ReadError e{std::move(message)};
  e.line = line_of(index, e.column);
  return e;
}

ReadError Reader::error(std::string message) const { return error_at(at_, std::move(message)); }

ReadError Reader::peek_error(std::string message) const {
  return error_at(std::min(in_.size(), at_ + 1), std::move(message));
}

ReadError Reader::place(ReadError e) const {
  if (e.line == 0) e.line = line_of(at_, e.column);
  return e;
}

ReadError Reader::invalid_type_here(std::string_view expected) {
  const auto next = peek();
  if (!next) return peek_error(std::string(eof_value));
  std::string what;
  switch (*next) {
    case 'n':
    case 't':
    case 'f': {
      eat();
      const std::string_view rest = *next == 'n' ? "ull" : *next == 't' ? "rue" : "alse";
      if (auto i = ident(rest); !i) return i.error();
      what = *next == 'n' ? "null" : *next == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      eat();
      auto s = string();
      if (!s) return s.error();
      what = found_string(*s);
      break;
    }
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default: {
      if (*next != '-' && !is_digit(*next)) return peek_error("expected value");
      auto n = number();
      if (!n) return n.error();
      what = found(*n);
    }
  }
  return place(invalid_type(what, expected));
}

// ---- Scalars -------------------------------------------------------------------------------------

Read<void> Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_ == in_.size()) return std::unexpected(error(std::string(eof_value)));
    if (in_[at_++] != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

Read<void> Reader::skip_number() {
  if (in_[at_] == '-') eat();
  if (at_ == in_.size()) return std::unexpected(error(std::string(eof_value)));
  const char first = in_[at_++];
  if (first == '0') {
    if (at_ < in_.size() && is_digit(in_[at_])) return std::unexpected(peek_error("invalid number"));
  } else if (is_digit(first)) {
    while (at_ < in_.size() && is_digit(in_[at_])) eat();
  } else {
    return std::unexpected(error("invalid number"));
  }
  if (at_ < in_.size() && in_[at_] == '.') {
    eat();
    const std::size_t digits = at_;
    while (at_ < in_.size() && is_digit(in_[at_])) eat();
    if (at_ == digits)
      return std::unexpected(peek_error(at_ < in_.size() ? "invalid number" : std::string(eof_value)));
  }
  if (at_ < in_.size() && (in_[at_] == 'e' || in_[at_] == 'E')) {
    eat();
    if (at_ < in_.size() && (in_[at_] == '+' || in_[at_] == '-')) eat();
    if (at_ == in_.size()) return std::unexpected(error(std::string(eof_value)));
    if (!is_digit(in_[at_++])) return std::unexpected(error("invalid number"));
    while (at_ < in_.size() && is_digit(in_[at_])) eat();
  }
  return {};
}

Read<Number> Reader::number() {
  const std::size_t start = at_;
  if (auto s = skip_number(); !s) return std::unexpected(s.error());
  const std::string_view lexeme = in_.substr(start, at_ - start);
  const bool negative = lexeme.front() == '-';
  const std::string_view digits = lexeme.substr(negative ? 1 : 0);

  if (digits.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t u = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (ec == std::errc{}) {
      // -0 is the integer zero; a negative integer must fit 64 bits to stay one.
      if (!negative || u == 0) return Number{Number::Unsigned, u, 0, 0};
      if (u <= (1ULL << 63)) return Number{Number::Negative, 0, static_cast<std::int64_t>(0 - u), 0};
    }
  }
  // Fractions, exponents and integers too long for 64 bits are read as a double.
  Number n{Number::Float, 0, 0, 0};
  const auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n.f);
  if (ec == std::errc::result_out_of_range) {
    if (too_large(lexeme)) return std::unexpected(error("number out of range"));
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

Read<std::string_view> Reader::number_text() {
  const std::size_t start = at_;
  if (auto s = skip_number(); !s) return std::unexpected(s.error());
  return in_.substr(start, at_ - start);
}

Read<std::string> Reader::string() {
  std::string out;
  if (auto b = string_body(&out); !b) return std::unexpected(b.error());
  if (!base::text::valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
  return out;
}

// Reads up to and including the closing quote; with `out` null the text is only
// scanned, and \u escapes are not checked for surrogate pairs.
Read<void> Reader::string_body(std::string* out) {
  for (;;) {
    std::size_t run = at_;
    while (run < in_.size()) {
      const unsigned char c = static_cast<unsigned char>(in_[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    if (out != nullptr) out->append(in_.substr(at_, run - at_));
    at_ = run;
    if (at_ == in_.size()) return std::unexpected(error(std::string(eof_string)));
    const char c = in_[at_++];
    if (c == '"') return {};
    if (c != '\\') return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (auto e = escape(out); !e) return e;
  }
}

Read<void> Reader::escape(std::string* out) {
  if (at_ == in_.size()) return std::unexpected(error(std::string(eof_string)));
  char plain = 0;
  switch (in_[at_++]) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
  }
  if (plain != 0) {
    if (out != nullptr) out->push_back(plain);
    return {};
  }
  auto high = hex_escape();
  if (!high) return std::unexpected(high.error());
  if (out == nullptr) return {};
  if (*high >= 0xDC00 && *high <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  if (*high < 0xD800 || *high > 0xDBFF) {
    base::text::append_utf8(*out, *high);
    return {};
  }
  // A high surrogate: its low half must follow as a second \u escape.
  for (char want : {'\\', 'u'}) {
    if (at_ == in_.size()) return std::unexpected(error(std::string(eof_string)));
    if (in_[at_++] != want) return std::unexpected(error("unexpected end of hex escape"));
  }
  auto low = hex_escape();
  if (!low) return std::unexpected(low.error());
  if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  base::text::append_utf8(*out, 0x10000 + ((static_cast<char32_t>(*high) - 0xD800) << 10) + (*low - 0xDC00));
  return {};
}

Read<std::uint16_t> Reader::hex_escape() {
  if (in_.size() - at_ < 4) {
    at_ = in_.size();
    return std::unexpected(error(std::string(eof_string)));
  }
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(in_[at_++]);
    if (v < 0) return std::unexpected(error("invalid escape"));
    n = static_cast<std::uint16_t>(n * 16 + v);
  }
  return n;
}

// ---- Structure ------------------------------------------------------------------------------------

Read<void> Reader::skip() {
  std::vector<char> open;  // '[' or '{' of each container we are inside, innermost last
  for (;;) {
    const auto next = peek();
    if (!next) return std::unexpected(peek_error(std::string(eof_value)));
    bool opened = false;
    Read<void> scalar;
    switch (*next) {
      case 'n': eat(); scalar = ident("ull"); break;
      case 't': eat(); scalar = ident("rue"); break;
      case 'f': eat(); scalar = ident("alse"); break;
      case '"': eat(); scalar = string_body(nullptr); break;
      case '[':
      case '{':
        eat();
        open.push_back(*next);
        opened = true;
        break;
      default:
        if (*next != '-' && !is_digit(*next)) return std::unexpected(peek_error("expected value"));
        scalar = skip_number();
    }
    if (!scalar) return scalar;
    if (open.empty()) return {};

    // Close what ends here; stop where the next value (or key) starts.
    bool after_value = !opened;
    for (;;) {
      const char frame = open.back();
      const auto c = peek();
      if (!c) return std::unexpected(peek_error(std::string(frame == '[' ? eof_list : eof_object)));
      if (after_value && *c == ',') {
        eat();
        break;
      }
      if (*c == (frame == '[' ? ']' : '}')) {
        eat();
        open.pop_back();
        if (open.empty()) return {};
        after_value = true;
        continue;
      }
      if (after_value) return std::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    if (open.back() == '{') {
      auto c = peek();
      if (!c) return std::unexpected(peek_error(std::string(eof_object)));
      if (*c != '"') return std::unexpected(peek_error("key must be a string"));
      eat();
      if (auto key = string_body(nullptr); !key) return key;
      if (auto sep = colon(); !sep) return sep;
    }
  }
}

Read<void> Reader::descend() {
  if (--remaining_depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
  eat();
  return {};
}

Read<bool> Reader::next_element(bool& first) {
  const auto c = peek();
  if (!c) return std::unexpected(peek_error(std::string(eof_list)));
  if (*c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
  eat();
  const auto after = peek();
  if (!after) return std::unexpected(peek_error(std::string(eof_value)));
  if (*after == ']') return std::unexpected(peek_error("trailing comma"));
  return true;
}

Read<std::optional<std::string>> Reader::next_key(bool& first) {
  auto c = peek();
  if (!c) return std::unexpected(peek_error(std::string(eof_object)));
  if (*c == '}') return std::nullopt;
  if (*c == ',' && !first) {
    eat();
    c = peek();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error("expected `,` or `}`"));
  }
  if (!c) return std::unexpected(peek_error(std::string(eof_value)));
  if (*c == '}') return std::unexpected(peek_error("trailing comma"));
  if (*c != '"') return std::unexpected(peek_error("key must be a string"));
  eat();
  auto key = string();
  if (!key) return std::unexpected(key.error());
  return std::optional<std::string>(std::move(*key));
}

Read<void> Reader::colon() {
  const auto c = peek();
  if (!c) return std::unexpected(peek_error(std::string(eof_object)));
  if (*c != ':') return std::unexpected(peek_error("expected `:`"));
  eat();
  return {};
}

Read<void> Reader::end_array() {
  const auto c = peek();
  if (!c) return std::unexpected(peek_error(std::string(eof_list)));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    const auto after = peek();
    return std::unexpected(peek_error(after && *after == ']' ? "trailing comma" : "trailing characters"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

Read<void> Reader::end_object() {
  const auto c = peek();
  if (!c) return std::unexpected(peek_error(std::string(eof_object)));
  if (*c == '}') {
    eat();
    return {};
  }
  return std::unexpected(peek_error(*c == ',' ? "trailing comma" : "trailing characters"));
}

Read<void> Reader::end() {
  if (peek()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

}  // namespace orvane::json

// Reads TOML text into the lossless tree. Every byte between tokens is kept as
// decoration, every key line and header gets its order in the document, and the text is
// checked as strictly as toml++ checks it (duplicate keys, tables defined twice, bad
// escapes, numbers and dates, control characters, invalid UTF-8), so every tree we hold
// is one toml++ also reads. Where toml++ is looser than TOML 1.1 (hexadecimal floats,
// Unicode bare keys), we are not, and toml++ is only handed texts we accepted.
#include "orvane/config/toml_edit.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <tuple>

#include "orvane/base/text/utf8.hpp"
#include "toml_edit/bare_key.hpp"

namespace orvane::config::toml_edit::detail {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Tab is the one control character TOML lets through unescaped.
bool is_control(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7F;
}
bool is_token(char c) { return is_bare(c) || c == '+' || c == '.' || c == ':'; }

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits with single underscores between them ("1_000"), in the given base.
bool digits_with_underscores(std::string_view s, int base) {
  if (s.empty() || s.front() == '_' || s.back() == '_') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      if (s[i + 1] == '_') return false;
      continue;
    }
    int d = hex_digit(s[i]);
    if (d < 0 || d >= base) return false;
  }
  return true;
}

std::string without_underscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

int two_digits(std::string_view s, std::size_t at) {
  if (at + 2 > s.size() || !is_digit(s[at]) || !is_digit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// "2024-02-29" at the start of s.
bool looks_like_date(std::string_view s) {
  return s.size() >= 10 && is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]) &&
         s[4] == '-' && is_digit(s[5]) && is_digit(s[6]) && s[7] == '-' && is_digit(s[8]) && is_digit(s[9]);
}

std::string joined(const std::vector<Key>& keys, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < keys.size(); ++i) {
    if (i > 0) out += '.';
    out += keys[i].name();
  }
  return out;
}

}  // namespace

struct Parser {
  std::string_view src;
  std::size_t pos = 0;
  Newline style = Newline::lf;
  std::size_t next_position = 0;
  std::size_t nodes = 0;
  std::optional<ParseError> error;

  // Numbers, dates and times written longer than toml++ reads, with what they hold.
  struct LongScalar {
    std::size_t offset = 0;
    std::size_t length = 0;
    Value value;
  };
  std::vector<LongScalar>* long_scalars = nullptr;
  // Where a multi-line string goes on after a line-ending backslash with a character
  // outside ASCII: toml++ 3.3 asks whether it is white space, and its table of white
  // space reaches __builtin_unreachable for most such characters (U+00A1-U+0499 among
  // them), so it is handed that character as an escape instead.
  std::vector<std::size_t>* non_ascii_after_backslash = nullptr;

  bool fail(std::size_t at, std::string message) {
    if (!error) error = ParseError{std::move(message), at};
    return false;
  }
  // One more value or table, refused past max_nodes.
  bool node(std::size_t at) {
    if (++nodes <= max_nodes) return true;
    return fail(at, fmt::format("more than {} values and tables; a settings file holds far fewer", max_nodes));
  }
  bool at_end() const { return pos >= src.size(); }
  char peek(std::size_t ahead = 0) const { return pos + ahead < src.size() ? src[pos + ahead] : '\0'; }
  bool at_line_break() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

  Decor decor(std::string_view prefix, std::string_view suffix) const {
    Decor d;
    d.prefix = std::string(prefix);
    d.suffix = std::string(suffix);
    d.newline = style;
    return d;
  }

  // A key as it names a table made along a path: name and spelling, no spacing.
  static Key plain(const Key& k) {
    Key p;
    p.name_ = k.name_;
    p.repr_ = k.repr_;
    return p;
  }

  // ---- whitespace, comments, line ends ----

  std::string_view spaces() {
    std::size_t start = pos;
    while (!at_end() && is_ws(peek())) ++pos;
    return src.substr(start, pos - start);
  }

  bool comment() {
    ++pos;  // '#'
    while (!at_end() && peek() != '\n') {
      if (peek() == '\r') {
        if (peek(1) == '\n') break;
        return fail(pos, "a carriage return must be followed by a line feed");
      }
      if (is_control(peek())) return fail(pos, "control characters are not allowed in comments");
      ++pos;
    }
    return true;
  }

  // Spaces, comments and line ends, as one run of text.
  bool trivia(std::string_view& text) {
    std::size_t start = pos;
    while (!at_end()) {
      char c = peek();
      if (is_ws(c) || c == '\n') {
        ++pos;
      } else if (c == '\r') {
        if (peek(1) != '\n') return fail(pos, "a carriage return must be followed by a line feed");
        pos += 2;
      } else if (c == '#') {
        if (!comment()) return false;
      } else {
        break;
      }
    }
    text = src.substr(start, pos - start);
    return true;
  }

  // The rest of a key line or header line: spaces, a comment, the line end (or the end
  // of the text).
  bool line_end(std::string_view& text) {
    std::size_t start = pos;
    spaces();
    if (peek() == '#' && !comment()) return false;
    if (at_line_break()) {
      pos += peek() == '\r' ? 2 : 1;
    } else if (peek() == '\r') {
      return fail(pos, "a carriage return must be followed by a line feed");
    } else if (!at_end()) {
      return fail(pos, "expected the end of the line");
    }
    text = src.substr(start, pos - start);
    return true;
  }

  bool check_utf8() {
    for (std::size_t i = pos; i < src.size();) {
      if (static_cast<unsigned char>(src[i]) < 0x80) {
        ++i;
        continue;
      }
      const base::text::Scalar c = base::text::decode(src, i);
      if (!c.valid) return fail(i, "invalid UTF-8");
      i += c.size;
    }
    return true;
  }

  // ---- keys ----

  bool key_segment(Key& key) {
    std::size_t start = pos;
    char c = peek();
    if (!at_end() && c == '"') {
      if (!basic_string(key.name_)) return false;
    } else if (!at_end() && c == '\'') {
      if (!literal_string(key.name_)) return false;
    } else if (!at_end() && is_bare(c)) {
      while (!at_end() && is_bare(peek())) ++pos;
      key.name_ = std::string(src.substr(start, pos - start));
    } else {
      return fail(pos, "expected a key");
    }
    key.repr_ = std::string(src.substr(start, pos - start));
    return true;
  }

  // `a . "b" . c`: each segment keeps the spaces around it.
  bool key_path(std::vector<Key>& keys, std::vector<std::size_t>& offsets) {
    while (true) {
      std::string_view before = spaces();
      offsets.push_back(pos);
      Key k;
      if (!key_segment(k)) return false;
      std::string_view after = spaces();
      k.decor_ = decor(before, after);
      keys.push_back(std::move(k));
      if (keys.size() > max_depth) return fail(offsets.back(), "keys are nested too deeply");
      if (at_end() || peek() != '.') return true;
      ++pos;
    }
  }

  // ---- strings ----

  bool hex_escape(std::string& out, std::size_t at, int digits) {
    char32_t cp = 0;
    for (int i = 0; i < digits; ++i) {
      int d = at_end() ? -1 : hex_digit(peek());
      if (d < 0) return fail(pos, "expected a hexadecimal digit in an escape sequence");
      cp = cp * 16 + static_cast<char32_t>(d);
      ++pos;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return fail(at, "an escape sequence must name a Unicode scalar value");
    base::text::append_utf8(out, cp);
    return true;
  }

  bool escape(std::string& out) {
    std::size_t at = pos;
    char c = peek(1);
    pos += 2;
    switch (c) {
      case 'b': out += '\b'; return true;
      case 't': out += '\t'; return true;
      case 'n': out += '\n'; return true;
      case 'f': out += '\f'; return true;
      case 'r': out += '\r'; return true;
      case 'e': out += '\x1B'; return true;
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case 'x': return hex_escape(out, at, 2);
      case 'u': return hex_escape(out, at, 4);
      case 'U': return hex_escape(out, at, 8);
      default: return fail(at, "invalid escape sequence");
    }
  }

  bool basic_string(std::string& out) {
    std::size_t start = pos++;
    while (true) {
      if (at_end() || peek() == '\n' || peek() == '\r') return fail(start, "unterminated string");
      char c = peek();
      if (c == '"') {
        ++pos;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (is_control(c)) return fail(pos, "control characters must be escaped in strings");
      out += c;
      ++pos;
    }
  }

  bool literal_string(std::string& out) {
    std::size_t start = pos++;
    while (true) {
      if (at_end() || peek() == '\n' || peek() == '\r') return fail(start, "unterminated string");
      char c = peek();
      if (c == '\'') {
        ++pos;
        return true;
      }
      if (is_control(c)) return fail(pos, "control characters are not allowed in literal strings");
      out += c;
      ++pos;
    }
  }

  // Up to two quotes may end the content right before the closing three.
  bool closing_quotes(std::string& out, char quote, bool& closed) {
    std::size_t n = 0;
    while (peek(n) == quote && pos + n < src.size()) ++n;
    closed = n >= 3;
    if (n > 5) return fail(pos, "too many quotes at the end of a multi-line string");
    out.append(closed ? n - 3 : n, quote);
    pos += n;
    return true;
  }

  // A line end inside a multi-line string reads as "\n" whatever the file uses.
  bool multiline_line_break(std::string& out) {
    if (peek() == '\r' && peek(1) != '\n')
      return fail(pos, "a carriage return must be followed by a line feed");
    pos += peek() == '\r' ? 2 : 1;
    out += '\n';
    return true;
  }

  // A backslash at the end of a line drops the line end and the spaces that follow.
  bool line_ending_backslash(bool& taken) {
    std::size_t p = pos + 1;
    while (p < src.size() && is_ws(src[p])) ++p;
    bool newline =
        p < src.size() && (src[p] == '\n' || (src[p] == '\r' && p + 1 < src.size() && src[p + 1] == '\n'));
    taken = newline;
    if (!newline) return p == pos + 1 || fail(pos, "invalid escape sequence");
    pos = p;
    while (!at_end() && (is_ws(peek()) || at_line_break())) pos += peek() == '\r' ? 2 : 1;
    if (non_ascii_after_backslash && !at_end() && static_cast<unsigned char>(peek()) >= 0x80)
      non_ascii_after_backslash->push_back(pos);
    return true;
  }

  bool multiline_string(std::string& out, char quote) {
    std::size_t start = pos;
    pos += 3;
    if (at_line_break()) pos += peek() == '\r' ? 2 : 1;  // a line end right after the quotes is dropped
    while (true) {
      if (at_end()) return fail(start, "unterminated multi-line string");
      char c = peek();
      if (c == quote) {
        bool closed = false;
        if (!closing_quotes(out, quote, closed)) return false;
        if (closed) return true;
      } else if (c == '\\' && quote == '"') {
        bool taken = false;
        if (!line_ending_backslash(taken)) return false;
        if (!taken && !escape(out)) return false;
      } else if (c == '\n' || c == '\r') {
        if (!multiline_line_break(out)) return false;
      } else if (is_control(c)) {
        return fail(pos, "control characters must be escaped in strings");
      } else {
        out += c;
        ++pos;
      }
    }
  }

  // ---- scalars ----

  bool integer_in_base(std::string_view digits, int base, std::size_t at, Value& v) {
    if (!digits_with_underscores(digits, base)) return fail(at, "invalid number");
    std::uint64_t value = 0;
    for (char c : digits) {
      if (c == '_') continue;
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(hex_digit(c));
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(at, "integer out of range");
    }
    v.kind_ = ValueKind::integer;
    v.data_ = static_cast<std::int64_t>(value);
    return true;
  }

  // Tells an exponent that overflows a double from one that only underflows to zero,
  // by the position of the first significant digit.
  static bool overflows(std::string_view whole, std::string_view frac, std::string_view exp) {
    long e = 0;
    bool negative = !exp.empty() && exp[0] == '-';
    for (char c : exp)
      if (is_digit(c)) e = std::min(e * 10 + (c - '0'), 100000L);
    if (negative) e = -e;
    std::string w = without_underscores(whole), f = without_underscores(frac);
    std::size_t first = w.find_first_not_of('0');
    long magnitude = first != std::string::npos ? static_cast<long>(w.size() - first) - 1
                                                : -static_cast<long>(f.find_first_not_of('0')) - 1;
    return magnitude + e > 0;
  }

  bool number(std::string_view token, std::size_t at, Value& v) {
    std::string_view s = token;
    bool signed_ = s[0] == '+' || s[0] == '-';
    bool negative = s[0] == '-';
    if (signed_) s.remove_prefix(1);
    if (s == "inf" || s == "nan") {
      double d =
          s == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
      v.kind_ = ValueKind::floating;
      v.data_ = negative ? -d : d;
      return true;
    }
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
      if (signed_) return fail(at, "hexadecimal, octal and binary integers take no sign");
      return integer_in_base(s.substr(2), s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2, at, v);
    }
    std::size_t int_end = s.find_first_of(".eE");
    std::string_view whole = s.substr(0, int_end), frac, exp;
    if (!digits_with_underscores(whole, 10)) return fail(at, "invalid number");
    if (whole.size() > 1 && whole[0] == '0') return fail(at, "leading zeros are not allowed");
    std::string_view rest = int_end == std::string_view::npos ? std::string_view() : s.substr(int_end);
    if (!rest.empty() && rest[0] == '.') {
      std::size_t frac_end = rest.find_first_of("eE");
      frac = rest.substr(1, frac_end == std::string_view::npos ? std::string_view::npos : frac_end - 1);
      if (!digits_with_underscores(frac, 10)) return fail(at, "invalid number");
      rest = frac_end == std::string_view::npos ? std::string_view() : rest.substr(frac_end);
    }
    if (!rest.empty()) {
      exp = rest.substr(1);
      std::string_view digits = !exp.empty() && (exp[0] == '+' || exp[0] == '-') ? exp.substr(1) : exp;
      if (!digits_with_underscores(digits, 10)) return fail(at, "invalid number");
    }
    if (int_end == std::string_view::npos) return decimal_integer(whole, negative, at, v);
    std::string text = without_underscores(s);
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(whole, frac, exp)) return fail(at, "float out of range");
      d = 0.0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
      return fail(at, "invalid number");
    }
    v.kind_ = ValueKind::floating;
    v.data_ = negative ? -d : d;
    return true;
  }

  bool decimal_integer(std::string_view digits, bool negative, std::size_t at, Value& v) {
    std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (char c : digits) {
      if (c == '_') continue;
      std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      if (value > (limit - digit) / 10) return fail(at, "integer out of range");
      value = value * 10 + digit;
    }
    v.kind_ = ValueKind::integer;
    v.data_ = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
    return true;
  }

  // hh:mm[:ss[.fraction]] at s[at]; returns the index after it, or npos.
  static std::size_t read_time(std::string_view s, std::size_t at, Time& t) {
    t.hour = two_digits(s, at);
    t.minute = two_digits(s, at + 3);
    if (t.hour < 0 || t.minute < 0 || s[at + 2] != ':') return std::string_view::npos;
    std::size_t p = at + 5;
    t.second = 0;
    if (p < s.size() && s[p] == ':') {
      t.second = two_digits(s, p + 1);
      if (t.second < 0) return std::string_view::npos;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        std::size_t digits = 0;
        t.nanosecond = 0;
        for (++p; p < s.size() && is_digit(s[p]); ++p, ++digits)
          if (digits < 9) t.nanosecond = t.nanosecond * 10 + static_cast<std::uint32_t>(s[p] - '0');
        if (digits == 0) return std::string_view::npos;
        for (; digits < 9; ++digits) t.nanosecond *= 10;
      }
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::string_view::npos;
    return p;
  }

  // "+hh:mm", "-hh:mm", "Z" at the end of an offset date-time.
  bool offset(std::string_view s, std::size_t& p, std::size_t at, TomlDateTime& dt) {
    if (p == s.size()) return true;
    if (s[p] == 'Z' || s[p] == 'z') {
      dt.offset_minutes = 0;
      ++p;
      return true;
    }
    if ((s[p] != '+' && s[p] != '-') || p + 6 != s.size() || s[p + 3] != ':') return true;
    int h = two_digits(s, p + 1), m = two_digits(s, p + 4);
    if (h < 0 || m < 0 || h > 23 || m > 59) return fail(at, "invalid time offset");
    dt.offset_minutes = (s[p] == '-' ? -1 : 1) * (h * 60 + m);
    p += 6;
    return true;
  }

  bool date_time(std::string_view s, std::size_t at, Value& v) {
    TomlDateTime dt;
    std::size_t p = 0;
    if (looks_like_date(s)) {
      Date d{std::stoi(std::string(s.substr(0, 4))), two_digits(s, 5), two_digits(s, 8)};
      if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month))
        return fail(at, "invalid date");
      dt.date = d;
      p = 10;
      if (p < s.size() && s[p] != 'T' && s[p] != 't' && s[p] != ' ') return fail(at, "invalid date-time");
    }
    if (p < s.size() || !dt.date) {
      if (dt.date) ++p;  // the 'T' or space
      Time t;
      if (p + 5 > s.size() || (p = read_time(s, p, t)) == std::string_view::npos)
        return fail(at, "invalid time");
      dt.time = t;
      if (dt.date && !offset(s, p, at, dt)) return false;
      if (p != s.size()) return fail(at, "invalid date-time");
    }
    v.kind_ = ValueKind::date_time;
    v.data_ = dt;
    return true;
  }

  // Numbers, booleans, dates and times: one run of token characters, classified.
  bool scalar(Value& v) {
    std::size_t start = pos;
    while (!at_end() && is_token(peek())) ++pos;
    // "1979-05-27 07:32:00": a space may stand between a date and its time.
    if (pos - start == 10 && looks_like_date(src.substr(start)) && peek() == ' ' && is_digit(peek(1)) &&
        is_digit(peek(2)) && peek(3) == ':') {
      ++pos;
      while (!at_end() && is_token(peek())) ++pos;
    }
    std::string_view token = src.substr(start, pos - start);
    if (token.empty()) return fail(start, "expected a value");
    if (token == "true" || token == "false") {
      v.kind_ = ValueKind::boolean;
      v.data_ = token == "true";
      return true;
    }
    if (looks_like_date(token) || (token.size() >= 3 && token[2] == ':')) return date_time(token, start, v);
    if (!is_digit(token[0]) && token[0] != '+' && token[0] != '-' && token != "inf" && token != "nan")
      return fail(start, "expected a value");
    return number(token, start, v);
  }

  // ---- values ----

  bool value(Value& v, std::size_t depth) {
    std::size_t start = pos;
    if (!node(start)) return false;
    char c = peek();
    if (c == '[') return array(v, depth);
    if (c == '{') return inline_table(v, depth);
    if (c == '"' || c == '\'') {
      std::string text;
      bool multiline = src.substr(pos).starts_with(c == '"' ? "\"\"\"" : "'''");
      bool ok = multiline ? multiline_string(text, c) : c == '"' ? basic_string(text) : literal_string(text);
      if (!ok) return false;
      v.kind_ = ValueKind::string;
      v.data_ = std::move(text);
    } else if (!scalar(v)) {
      return false;
    } else if (long_scalars != nullptr && pos - start > longest_scalar_for_toml_pp) {
      long_scalars->push_back({start, pos - start, v});  // without repr: it renders canonically
    }
    v.repr_ = std::string(src.substr(start, pos - start));
    return true;
  }

  bool array(Value& v, std::size_t depth) {
    if (depth + 1 > max_depth) return fail(pos, "arrays and inline tables are nested too deeply");
    std::size_t start = pos++;
    Array arr;
    while (true) {
      std::string_view before;
      if (!trivia(before)) return false;
      if (at_end()) return fail(start, "unterminated array");
      if (peek() == ']') {
        arr.trailing_comma_ = !arr.values_.empty();  // only reached right after a comma
        arr.trailing_ = decor(before, "");
        ++pos;
        break;
      }
      Value element;
      if (!value(element, depth + 1)) return false;
      std::string_view after;
      if (!trivia(after)) return false;
      if (peek() == ',' && !at_end()) {
        element.decor_ = decor(before, after);
        arr.values_.push_back(std::move(element));
        ++pos;
        continue;
      }
      if (at_end()) return fail(start, "unterminated array");
      if (peek() != ']') return fail(pos, "expected ',' or ']' in an array");
      // Spacing before "]" belongs to the array, so an element added later goes before it.
      element.decor_ = decor(before, "");
      arr.values_.push_back(std::move(element));
      arr.trailing_ = decor(after, "");
      ++pos;
      break;
    }
    v.kind_ = ValueKind::array;
    v.data_ = std::move(arr);
    return true;
  }

  bool inline_table(Value& v, std::size_t depth) {
    if (depth + 1 > max_depth) return fail(pos, "arrays and inline tables are nested too deeply");
    std::size_t start = pos++;
    Table table(TableKind::inline_table);
    while (true) {
      std::string_view before;
      if (!trivia(before)) return false;
      if (at_end()) return fail(start, "unterminated inline table");
      if (peek() == '}') {
        table.trailing_comma_ = !table.entries_.empty();
        // "{}" says nothing about spacing; an entry added later gets "{ a = 1 }".
        if (!before.empty() || !table.entries_.empty()) table.trailing_ = decor(before, "");
        ++pos;
        break;
      }
      std::vector<Key> keys;
      std::vector<std::size_t> offsets;
      Value element;
      if (!key_and_value(before, keys, offsets, element, depth + 1)) return false;
      std::string_view after;
      if (!trivia(after)) return false;
      bool last = peek() != ',' || at_end();
      if (at_end()) return fail(start, "unterminated inline table");
      if (last && peek() != '}') return fail(pos, "expected ',' or '}' in an inline table");
      element.decor_.suffix = std::string(last ? std::string_view() : after);
      if (last) table.trailing_ = decor(after, "");
      if (!insert_key_value(table, std::move(keys), offsets, std::move(element))) return false;
      ++pos;
      if (last) break;
    }
    v.kind_ = ValueKind::inline_table;
    v.data_ = std::move(table);
    return true;
  }

  // `key = value` up to the end of the value; `before` is the text ahead of the key.
  bool key_and_value(std::string_view before, std::vector<Key>& keys, std::vector<std::size_t>& offsets,
                     Value& v, std::size_t depth) {
    if (!key_path(keys, offsets)) return false;
    keys.front().decor_.prefix = std::string(before) + *keys.front().decor_.prefix;
    if (at_end() || peek() != '=') return fail(pos, "expected '=' after a key");
    ++pos;
    std::string_view between = spaces();
    if (at_end() || peek() == '\n' || peek() == '\r' || peek() == '#')
      return fail(pos, "expected a value after '='");
    if (depth + keys.size() > max_depth) return fail(offsets.front(), "keys are nested too deeply");
    if (!value(v, depth + keys.size())) return false;
    v.decor_ = decor(between, "");
    return true;
  }

  // ---- structure ----

  // Puts `a.b.c = v` into `table`, making the dotted tables a and a.b on the way.
  bool insert_key_value(Table& table, std::vector<Key> keys, const std::vector<std::size_t>& offsets,
                        Value v) {
    Table* t = &table;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      Table::Entry* e = t->find(keys[i].name_);
      if (e == nullptr) {
        if (!node(offsets[i])) return false;
        Table dotted(TableKind::dotted);
        dotted.within_inline_ = t->within_inline_;
        e = &t->append(Table::Entry{plain(keys[i]), Item(std::move(dotted)), {}, {}});
      }
      Table* child = e->item.as_table();
      if (child == nullptr)
        return fail(offsets[i], fmt::format("'{}' is already defined as a value", joined(keys, i + 1)));
      // Dotted keys may fill a parent that `[a.b.c]` made; from then on it is theirs.
      if (child->kind_ == TableKind::implicit) child->kind_ = TableKind::dotted;
      if (child->kind_ != TableKind::dotted)
        return fail(offsets[i], fmt::format("table '{}' is already defined; dotted keys cannot add to it",
                                            joined(keys, i + 1)));
      t = child;
    }
    if (t->find(keys.back().name_))
      return fail(offsets.back(), fmt::format("duplicate key '{}'", joined(keys, keys.size())));
    Key leaf = std::move(keys.back());
    keys.pop_back();
    t->append(Table::Entry{std::move(leaf), Item(std::move(v)), std::move(keys), next_position++});
    return true;
  }

  bool key_value_line(std::string_view before, Table& section, std::size_t depth) {
    std::vector<Key> keys;
    std::vector<std::size_t> offsets;
    Value v;
    if (!key_and_value(before, keys, offsets, v, depth)) return false;
    std::string_view after;
    if (!line_end(after)) return false;
    v.decor_.suffix = std::string(after);
    return insert_key_value(section, std::move(keys), offsets, std::move(v));
  }

  // The table a header's parent path leads to: tables are entered (the last entry of an
  // array of tables), missing ones made implicit.
  Table* header_parent(Table& root, const std::vector<Key>& keys, std::size_t start) {
    Table* t = &root;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      Table::Entry* e = t->find(keys[i].name_);
      if (e == nullptr) {
        if (!node(start)) return nullptr;
        e = &t->append(Table::Entry{plain(keys[i]), Item(Table(TableKind::implicit)), {}, {}});
      }
      if (Table* child = e->item.as_table()) {
        t = child;
      } else if (ArrayOfTables* tables = e->item.as_array_of_tables()) {
        t = &tables->tables_.back();
      } else {
        fail(start, fmt::format("'{}' is already defined as a value", joined(keys, i + 1)));
        return nullptr;
      }
    }
    return t;
  }

  bool header(Document& doc, std::string_view before, Table*& section, std::size_t& depth) {
    std::size_t start = pos;
    bool array_of_tables = peek(1) == '[';
    pos += array_of_tables ? 2 : 1;
    std::vector<Key> keys;
    std::vector<std::size_t> offsets;
    if (!key_path(keys, offsets)) return false;
    if (at_end() || peek() != ']' || (array_of_tables && peek(1) != ']'))
      return fail(
          pos, array_of_tables ? "expected ']]' after a table header" : "expected ']' after a table header");
    pos += array_of_tables ? 2 : 1;
    std::string_view after;
    if (!line_end(after)) return false;

    Table* parent = header_parent(doc.root_, keys, start);
    if (parent == nullptr) return false;
    std::string name = joined(keys, keys.size());
    Table::Entry* e = parent->find(keys.back().name_);
    Table* table = nullptr;
    if ((array_of_tables || e == nullptr) && !node(start)) return false;
    if (array_of_tables) {
      if (e == nullptr) e = &parent->append(Table::Entry{plain(keys.back()), Item(ArrayOfTables()), {}, {}});
      ArrayOfTables* tables = e->item.as_array_of_tables();
      if (tables == nullptr)
        return fail(start, fmt::format("'{}' is already defined; it cannot become an array of tables", name));
      table = &tables->tables_.emplace_back();
    } else if (e == nullptr) {
      e = &parent->append(Table::Entry{plain(keys.back()), Item(Table()), {}, {}});
      table = e->item.as_table();
    } else {
      table = e->item.as_table();
      // `[a.b]` then `[a]`: defining an implicit parent later is allowed, once.
      if (table == nullptr || table->kind_ != TableKind::implicit)
        return fail(start, fmt::format("table '{}' is defined more than once", name));
      table->kind_ = TableKind::standard;
    }
    table->header_decor_ = decor(before, after);
    table->header_path_ = std::move(keys);
    table->position_ = next_position++;
    section = table;
    depth = table->header_path_.size();
    return true;
  }

  bool document(Document& doc) {
    if (src.starts_with("\xEF\xBB\xBF")) {
      doc.bom_ = true;
      pos = 3;
    }
    if (!check_utf8()) return false;
    std::size_t lf = src.find('\n');
    style = lf != std::string_view::npos && lf > 0 && src[lf - 1] == '\r' ? Newline::crlf : Newline::lf;
    doc.newline_ = style;
    Table* section = &doc.root_;
    std::size_t depth = 0;
    while (true) {
      std::string_view before;
      if (!trivia(before)) return false;
      if (at_end()) {
        doc.trailing_ = std::string(before);
        return true;
      }
      char c = peek();
      if (c == '[') {
        if (!header(doc, before, section, depth)) return false;
      } else if (is_bare(c) || c == '"' || c == '\'') {
        if (!key_value_line(before, *section, depth)) return false;
      } else {
        return fail(pos, "expected a key or a table header");
      }
    }
  }
};

}  // namespace orvane::config::toml_edit::detail

namespace orvane::config::toml_edit {

std::expected<Document, ParseError> Document::parse(std::string_view text) {
  try {
    detail::Parser parser;
    parser.src = text;
    Document doc;
    if (!parser.document(doc)) return std::unexpected(*parser.error);
    return doc;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ParseError{"out of memory", 0});
  }
}

std::expected<Value, ParseError> Value::from_toml(std::string_view text) {
  try {
    detail::Parser parser;
    parser.src = text;
    Value v;
    if (!parser.check_utf8() || !parser.value(v, 0)) return std::unexpected(*parser.error);
    if (!parser.at_end()) return std::unexpected(ParseError{"unexpected text after the value", parser.pos});
    v.decor_ = Decor{};
    return v;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ParseError{"out of memory", 0});
  }
}

std::expected<std::string, ParseError> text_for_toml_pp(std::string_view text) {
  try {
    detail::Parser parser;
    parser.src = text;
    std::vector<detail::Parser::LongScalar> long_scalars;
    std::vector<std::size_t> non_ascii;
    parser.long_scalars = &long_scalars;
    parser.non_ascii_after_backslash = &non_ascii;
    Document doc;
    if (!parser.document(doc)) return std::unexpected(*parser.error);
    // (offset, length, replacement), applied from the end so earlier offsets hold.
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> edits;
    for (const auto& scalar : long_scalars) {
      std::string canonical = scalar.value.to_string();
      canonical.resize(scalar.length, ' ');
      edits.emplace_back(scalar.offset, scalar.length, std::move(canonical));
    }
    for (std::size_t at : non_ascii) {
      const auto scalar = base::text::decode(text, at);
      edits.emplace_back(at, scalar.size,
                         scalar.value > 0xFFFF ? fmt::format("\\U{:08X}", static_cast<std::uint32_t>(scalar.value))
                                               : fmt::format("\\u{:04X}", static_cast<std::uint32_t>(scalar.value)));
    }
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    std::string out(text);
    for (const auto& [offset, length, replacement] : edits) out.replace(offset, length, replacement);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ParseError{"out of memory", 0});
  }
}

}  // namespace orvane::config::toml_edit

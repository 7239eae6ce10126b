// Text is handled as Unicode scalars; invalid UTF-8 bytes become U+FFFD on the way in
// and are then removed as replacement characters, like those the decoder wrote.
#include "orvane/transcribe/asr_text_guard.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/languages.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::transcribe::asr_text_guard {

namespace {

// 27 classes; None is a character of no script.
enum class ScriptClass : std::uint8_t {
  None, Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic, Devanagari, Bengali, Gurmukhi, Gujarati, Oriya,
  Tamil, Telugu, Kannada, Malayalam, Sinhala, Thai, Lao, Tibetan, Myanmar, Georgian, Ethiopic, Khmer,
  Mongolian, Cjk, OtherAlphabetic,
};

struct Range {
  char32_t lo, hi;
};

bool in(char32_t c, std::initializer_list<Range> ranges) {
  return std::ranges::any_of(ranges, [c](const Range& r) { return c >= r.lo && c <= r.hi; });
}

ScriptClass script_of(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return ScriptClass::Latin;
  if (c == 0xAA || c == 0xBA) return ScriptClass::Latin;
  if (c == 0xD7 || c == 0xF7) return ScriptClass::None;
  if (in(c, {{0xC0, 0x2FF}, {0x1D00, 0x1DBF}, {0xA720, 0xA7FF}, {0xAB30, 0xAB6F}, {0xFB00, 0xFB06},
             {0x1E00, 0x1EFF}, {0x2C60, 0x2C7F}}))
    return ScriptClass::Latin;
  if (in(c, {{0x300, 0x36F}})) return ScriptClass::None;
  if (in(c, {{0x370, 0x3FF}, {0x1F00, 0x1FFF}})) return ScriptClass::Greek;
  if (in(c, {{0x2DE0, 0x2DFF}, {0x400, 0x52F}, {0x1C80, 0x1C8F}, {0xA640, 0xA69F}})) return ScriptClass::Cyrillic;
  if (in(c, {{0x530, 0x58F}})) return ScriptClass::Armenian;
  if (in(c, {{0x590, 0x5FF}, {0xFB1D, 0xFB4F}})) return ScriptClass::Hebrew;
  if (in(c, {{0x600, 0x6FF}, {0x750, 0x77F}, {0x8A0, 0x8FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}}))
    return ScriptClass::Arabic;
  if (in(c, {{0x900, 0x97F}, {0xA8E0, 0xA8FF}})) return ScriptClass::Devanagari;
  if (c >= 0x980 && c <= 0xEFF)
    return static_cast<ScriptClass>(static_cast<int>(ScriptClass::Bengali) + static_cast<int>((c - 0x980) / 128));
  if (in(c, {{0xF00, 0xFFF}})) return ScriptClass::Tibetan;
  if (in(c, {{0x1000, 0x109F}})) return ScriptClass::Myanmar;
  if (in(c, {{0x10A0, 0x10FF}, {0x2D00, 0x2D2F}})) return ScriptClass::Georgian;
  if (in(c, {{0x1200, 0x139F}})) return ScriptClass::Ethiopic;
  if (in(c, {{0x1780, 0x17FF}})) return ScriptClass::Khmer;
  if (in(c, {{0x1800, 0x18AF}})) return ScriptClass::Mongolian;
  if (in(c, {{0x3000, 0x303F}})) return ScriptClass::None;
  if (in(c, {{0x2E80, 0x2FDF}, {0x3040, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7AF},
             {0xF900, 0xFAFF}, {0xFF00, 0xFFEF}, {0x1100, 0x11FF}, {0x20000, 0x3FFFF}}))
    return ScriptClass::Cjk;
  if (c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c))) return ScriptClass::OtherAlphabetic;
  return ScriptClass::None;
}

bool is_script_letter(ScriptClass s) { return s != ScriptClass::None && s != ScriptClass::Latin; }

using Chars = std::u32string;

Chars decode(std::string_view s) {
  Chars out;
  for (std::size_t at = 0; at < s.size();) {
    const base::text::Scalar sc = base::text::decode(s, at);
    out.push_back(sc.valid ? sc.value : U'\uFFFD');
    at += sc.size;
  }
  return out;
}

std::string encode(const Chars& chars) {
  std::string out;
  for (char32_t c : chars) base::text::append_utf8(out, c);
  return out;
}

bool is_control(char32_t c) { return (c <= 0x1F && c != U'\t' && c != U'\n') || (c >= 0x7F && c <= 0x9F); }

Chars strip_decoder_chars(const Chars& in, TextGuardReport& report) {
  Chars out;
  out.reserve(in.size());
  for (char32_t c : in) {
    if (c == 0xFFFD)
      ++report.replacement_chars;
    else if (is_control(c))
      ++report.control_chars;
    else
      out.push_back(c);
  }
  return out;
}

bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}
bool is_significant(char32_t c) { return !base::text::is_white_space(c) && !(c >= '0' && c <= '9') && !is_ascii_punct(c); }

// The end of the longest qualifying run of period e from p, or p when none qualifies.
std::size_t run_end(const Chars& t, std::size_t p, std::size_t e) {
  const std::size_t n = t.size();
  if (!std::any_of(t.begin() + p, t.begin() + p + e, is_significant)) return p;
  std::size_t copies = 1;
  std::size_t end = p + e;
  while (end + e <= n && std::equal(t.begin() + p, t.begin() + p + e, t.begin() + end)) {
    ++copies;
    end += e;
  }
  const bool qualifies = e == 1 ? copies >= 10 : copies >= 4 && end - p >= 40;
  if (!qualifies) return p;
  for (std::size_t added = 0; end < n && added < e && t[end] == t[p + added]; ++added) ++end;
  return end;
}

Chars collapse_repetition_loops(const Chars& t, TextGuardReport& report) {
  Chars out;
  out.reserve(t.size());
  const std::size_t n = t.size();
  std::size_t p = 0;
  while (p < n) {
    if (n - p < 2 || base::text::is_white_space(t[p])) {
      out.push_back(t[p++]);
      continue;
    }
    std::size_t best_end = p, best_e = 0;
    for (std::size_t e = 1; e <= std::min<std::size_t>((n - p) / 2, 40); ++e) {
      const std::size_t end = run_end(t, p, e);
      if (end - p > best_end - p) best_end = end, best_e = e;
    }
    if (best_e == 0) {
      out.push_back(t[p++]);
      continue;
    }
    const std::size_t copied = best_e >= 2 ? best_e : 0;
    out.insert(out.end(), t.begin() + p, t.begin() + p + copied);
    report.repetition_chars += (best_end - p) - copied;
    p = best_end;
  }
  return out;
}

void add_distinct(std::vector<ScriptClass>& list, ScriptClass s) {
  if (std::ranges::find(list, s) == list.end()) list.push_back(s);
}

std::optional<std::vector<ScriptClass>> scripts_of_language(std::optional<std::string_view> language) {
  if (!language) return std::nullopt;
  const std::string code = base::text::ascii_lower(base::text::trim_white_space(base::text::to_valid_utf8(*language)));
  std::string_view cut = code;
  cut = cut.substr(0, cut.find_first_of("_-"));
  cut = base::text::trim_white_space(cut);
  if (cut.empty() || cut == "auto") return std::nullopt;
  for (const auto& info : base::languages::SUPPORTED_LANGUAGES) {
    if (!base::text::equals_ignore_ascii_case(info.code, cut)) continue;
    std::vector<ScriptClass> allowed;
    for (char32_t c : decode(info.native_name))
      if (is_script_letter(script_of(c))) add_distinct(allowed, script_of(c));
    return allowed;
  }
  return std::nullopt;
}

std::vector<ScriptClass> allowed_scripts(std::optional<std::string_view> language, const Chars& chars) {
  if (auto fixed = scripts_of_language(language)) return *fixed;
  std::vector<ScriptClass> order;
  std::array<std::size_t, 27> counts{};
  std::size_t total = 0;
  for (char32_t c : chars) {
    const ScriptClass s = script_of(c);
    if (s == ScriptClass::None) continue;
    add_distinct(order, s);
    ++counts[static_cast<std::size_t>(s)];
    ++total;
  }
  std::vector<ScriptClass> allowed;
  for (ScriptClass s : order)
    if (s != ScriptClass::Latin && 2 * counts[static_cast<std::size_t>(s)] > total) allowed.push_back(s);
  return allowed;
}

Chars strip_foreign_script_runs(const Chars& t, const std::vector<ScriptClass>& allowed, TextGuardReport& report) {
  auto foreign = [&](char32_t c) {
    const ScriptClass s = script_of(c);
    return is_script_letter(s) && std::ranges::find(allowed, s) == allowed.end();
  };
  if (std::ranges::none_of(t, foreign)) return t;
  Chars out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (!foreign(t[i])) {
      out.push_back(t[i++]);
      continue;
    }
    std::size_t last = i, count = 0;
    for (std::size_t j = i; j < t.size(); ++j) {
      if (foreign(t[j])) {
        last = j;
        ++count;
      } else if (script_of(t[j]) != ScriptClass::None) {
        break;
      }
    }
    if (count <= 2)
      out.insert(out.end(), t.begin() + i, t.begin() + last + 1);
    else
      report.foreign_script_chars += count;
    i = last + 1;
  }
  return out;
}

std::string normalize_spacing(const Chars& t) {
  Chars out;
  for (char32_t c : t) {
    if (c == U' ') {
      if (!out.empty() && out.back() != U' ' && out.back() != U'\n') out.push_back(c);
      continue;
    }
    if (std::u32string_view(U"!),.:;?").find(c) != std::u32string_view::npos && !out.empty() && out.back() == U' ')
      out.pop_back();
    out.push_back(c);
  }
  const std::string s = encode(out);
  return std::string(base::text::trim_white_space(s));
}

bool has_alnum(std::string_view s) {
  for (char32_t c : decode(s))
    if (u_isUAlphabetic(static_cast<UChar32>(c)) || u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
      return true;
  return false;
}

}  // namespace

TextGuardReport& TextGuardReport::operator+=(const TextGuardReport& o) {
  replacement_chars += o.replacement_chars;
  control_chars += o.control_chars;
  repetition_chars += o.repetition_chars;
  foreign_script_chars += o.foreign_script_chars;
  return *this;
}

GuardedText guard_text(std::string_view input, std::optional<std::string_view> language) {
  TextGuardReport report;
  const Chars stripped = strip_decoder_chars(decode(input), report);
  const Chars collapsed = collapse_repetition_loops(stripped, report);
  const Chars kept = strip_foreign_script_runs(collapsed, allowed_scripts(language, collapsed), report);
  if (report.total() == 0) return {std::string(input), report};
  return {normalize_spacing(kept), report};
}

GuardedLines guard_lines(std::vector<std::string> lines, std::optional<std::string_view> language) {
  struct Line {
    std::string prefix;
    Chars body;
    TextGuardReport report;
  };
  std::vector<Line> parts;
  Chars joined;
  for (const std::string& line : lines) {
    Line part;
    std::string_view body = line;
    if (line.starts_with('[')) {
      if (const auto at = line.find("] "); at != std::string::npos) {
        part.prefix = line.substr(0, at + 2);
        body = std::string_view(line).substr(at + 2);
      }
    }
    part.body = collapse_repetition_loops(strip_decoder_chars(decode(body), part.report), part.report);
    joined += part.body;
    joined += U' ';
    parts.push_back(std::move(part));
  }
  const auto allowed = allowed_scripts(language, joined);
  GuardedLines out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    Line& part = parts[k];
    const Chars kept = strip_foreign_script_runs(part.body, allowed, part.report);
    if (part.report.total() == 0) {
      out.lines.push_back(std::move(lines[k]));
      continue;
    }
    std::string body = normalize_spacing(kept);
    if (has_alnum(body)) out.lines.push_back(part.prefix + body);
    out.report += part.report;
  }
  return out;
}

void log_report(std::string_view surface, const TextGuardReport& report) {
  if (report.total() == 0) return;
  std::vector<std::string> rules;
  if (report.replacement_chars) rules.emplace_back("replacement_char");
  if (report.control_chars) rules.emplace_back("control_char");
  if (report.repetition_chars) rules.emplace_back("repetition_loop");
  if (report.foreign_script_chars) rules.emplace_back("foreign_script");
  std::string listed = "[";
  for (const auto& r : rules) listed += (listed.size() > 1 ? ", " : "") + r;
  listed += "]";
  whisper_guard::diag::emit(whisper_guard::diag::Level::Info, "orvane_core::asr_text_guard",
                            "asr text guard removed decoder garbage",
                            {{"surface", std::string(surface)},
                             {"removed_chars", std::to_string(report.total())},
                             {"rules", listed}});
  nlohmann::json extra = {{"surface", std::string(surface)},
                          {"removed_chars", report.total()},
                          {"replacement_chars", report.replacement_chars},
                          {"control_chars", report.control_chars},
                          {"repetition_chars", report.repetition_chars},
                          {"foreign_script_chars", report.foreign_script_chars},
                          {"rules", rules}};
  nlohmann::json entry = {{"ts", base::timefmt::rfc3339_now()}, {"level", "info"}, {"step", "asr_text_guard"},
                          {"file", ""}, {"message", "removed decoder garbage from recognizer text"},
                          {"extra", std::move(extra)}};
  (void)base::logging::append_log(entry);
}

}  // namespace orvane::transcribe::asr_text_guard

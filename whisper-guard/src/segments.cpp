// The segment guards. Texts come straight from the recogniser, so they are decoded
// leniently: an invalid byte is neither white space nor a letter.
#include "orvane/whisper_guard/segments.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "orvane/base/text/trim.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::whisper_guard::segments {

namespace {

constexpr std::string_view target = "whisper_guard::segments";
constexpr std::size_t max_inner_bytes = 40;
constexpr std::size_t max_words = 4;

struct Scalar {
  UChar32 c;  // negative for an invalid byte
  std::size_t begin, end;
};

std::vector<Scalar> scalars(std::string_view s) {
  std::vector<Scalar> out;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    const std::int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), i, n, c);
    out.push_back({c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i)});
  }
  return out;
}

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }
bool is_numeric(UChar32 c) {
  if (c < 0) return false;
  const auto cat = u_charType(c);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}
bool is_alnum(UChar32 c) { return c >= 0 && (u_isUAlphabetic(c) || is_numeric(c)); }

std::string_view trim(std::string_view s) {
  return base::text::trim_scalars(
      s, [](const base::text::Scalar& c) { return c.valid && base::text::is_white_space(c.value); });
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_word = false;
  for (const Scalar& sc : scalars(s)) {
    if (is_space(sc.c)) {
      if (in_word) out.push_back(s.substr(start, sc.begin - start));
      in_word = false;
    } else if (!in_word) {
      start = sc.begin;
      in_word = true;
    }
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

std::string lowercase(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string out;
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Non-alphanumeric scalars removed from both ends.
std::string_view strip_non_alnum(std::string_view s) {
  const auto all = scalars(s);
  std::size_t first = 0;
  while (first < all.size() && !is_alnum(all[first].c)) ++first;
  if (first == all.size()) return s.substr(s.size());
  std::size_t last = all.size();
  while (last > first && !is_alnum(all[last - 1].c)) --last;
  return s.substr(all[first].begin, all[last - 1].end - all[first].begin);
}

bool bracketed(std::string_view s) {
  return s.size() >= 2 && ((s.front() == '(' && s.back() == ')') || (s.front() == '[' && s.back() == ']'));
}

bool digits_and_colons(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || c == ':'; });
}

bool is_always_noise(std::string_view text) {
  const std::string t = lowercase(trim(text));
  return t == "[blank_audio]" || t == "[music]" || t == "[silence]" || t == "music";
}

bool is_filler(std::string_view s) {
  static constexpr std::array<std::string_view, 13> fillers = {
      "ok", "so", "uh", "um", "yes", "and", "but", "hmm", "mhm", "okay", "yeah", "well", "right"};
  const std::string lower = lowercase(trim(s));
  return std::ranges::find(fillers, strip_non_alnum(lower)) != fillers.end();
}

bool is_trailing_filler(std::string_view text) {
  const std::string t = lowercase(trim(text));
  return t == "you" || t == "okay." || t == "yeah.";
}

std::string normalized_line(std::string_view line) {
  std::string out;
  for (const std::string& word : normalize_words(line_text(line))) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string count(std::size_t n) { return std::to_string(n); }

}  // namespace

std::string_view script_name(Script script) {
  switch (script) {
    case Script::Latin: return "Latin";
    case Script::Cjk: return "Cjk";
    case Script::Other: return "Other";
    case Script::Unknown: return "Unknown";
  }
  return "Unknown";
}

std::string_view line_text(std::string_view line) {
  const auto at = line.find("] ");
  return at == std::string_view::npos ? line : line.substr(at + 2);
}

std::vector<std::string> normalize_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : words(text)) {
    std::string lower = lowercase(piece);
    const auto all = scalars(lower);
    if (std::ranges::any_of(all, [](const Scalar& sc) { return is_numeric(sc.c); })) {
      out.push_back(std::move(lower));
      continue;
    }
    const std::string_view kept = strip_non_alnum(lower);
    if (!kept.empty()) out.emplace_back(kept);
  }
  return out;
}

bool is_noise_marker(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty() || s.starts_with("[...]")) return false;
  if (s.ends_with('.')) s.remove_suffix(1);
  if (!bracketed(s)) return false;
  const std::string_view inner = s.substr(1, s.size() - 2);
  if (digits_and_colons(inner) || inner.size() > max_inner_bytes) return false;
  const std::vector<std::string_view> parts = words(inner);
  if (parts.empty() || parts.size() > max_words) return false;
  return std::ranges::find(noise_marker_vocabulary, lowercase(parts.back())) != noise_marker_vocabulary.end();
}

Script classify_script(std::string_view text) {
  std::size_t latin = 0, cjk = 0, other = 0;
  for (const Scalar& sc : scalars(text)) {
    const UChar32 c = sc.c;
    if (c < 0 || !u_isUAlphabetic(c)) continue;
    if ((c < 0x80) || (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF))
      ++latin;
    else if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x309F) ||
             (c >= 0x30A0 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF))
      ++cjk;
    else
      ++other;
  }
  const std::size_t total = latin + cjk + other;
  if (total == 0) return Script::Unknown;
  if (latin * 2 >= total) return Script::Latin;
  if (cjk * 2 >= total) return Script::Cjk;
  return Script::Other;
}

Lines dedup_segments(const Lines& lines) {
  if (lines.size() < 3) return lines;
  Lines out;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (is_always_noise(line_text(lines[i]))) {
      out.push_back(lines[i++]);
      continue;
    }
    const auto words_i = normalize_words(line_text(lines[i]));
    std::size_t j = i + 1;
    if (!words_i.empty())
      while (j < lines.size() && normalize_words(line_text(lines[j])) == words_i) ++j;
    const std::size_t run = words_i.empty() ? 1 : j - i;
    out.push_back(lines[i]);
    if (run < 3) {
      ++i;
      continue;
    }
    diag::emit(diag::Level::Debug, target,
               "detected repetition loop in whisper output - collapsing " + count(run) + " segments",
               {{"first_segment", count(i)}, {"repeated_count", count(run)},
                {"text", diag::quoted(line_text(lines[i]))}});
    out.push_back("[...] [repeated audio removed - " + count(run - 1) + " identical segments collapsed]");
    i += run;
  }
  return out;
}

namespace {

constexpr std::size_t window = 10;
constexpr std::size_t loop_threshold = 5;

// The most frequent non-filler phrase of [s, s + 10); ties go to the greatest.
std::pair<std::string, std::size_t> top_phrase(const std::vector<std::string>& norm, const std::vector<bool>& filler,
                                               std::size_t s) {
  std::map<std::string, std::size_t> counts;
  for (std::size_t k = s; k < s + window; ++k)
    if (!filler[k] && !norm[k].empty()) ++counts[norm[k]];
  std::pair<std::string, std::size_t> best{"", 0};
  for (const auto& [phrase, n] : counts)
    if (n >= best.second) best = {phrase, n};
  return best;
}

// Where a loop region starting at s ends (exclusive).
std::size_t region_end(const std::vector<std::string>& norm, const std::vector<bool>& filler, std::size_t s,
                       const std::string& phrase) {
  std::size_t e = s + window;
  const std::size_t n = norm.size();
  while (e < n) {
    if (norm[e] == phrase || filler[e]) {
      ++e;
    } else if (e + 1 < n && norm[e + 1] == phrase) {
      e += 2;
    } else if (e + 2 < n && norm[e + 2] == phrase) {
      e += 3;
    } else {
      break;
    }
  }
  return e;
}

}  // namespace

Lines dedup_interleaved(const Lines& lines) {
  if (lines.size() < window) return lines;
  const std::size_t n = lines.size();
  std::vector<std::string> norm(n);
  std::vector<bool> filler(n), marked(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    norm[k] = normalized_line(lines[k]);
    filler[k] = is_filler(norm[k]);
  }
  std::size_t s = 0;
  while (s + window <= n) {
    const auto [phrase, top] = top_phrase(norm, filler, s);
    if (top < loop_threshold) {
      ++s;
      continue;
    }
    const std::size_t e = region_end(norm, filler, s, phrase);
    std::size_t occurrences = 0, fillers = 0;
    for (std::size_t k = s; k < e; ++k) {
      if (norm[k] == phrase) ++occurrences;
      if (filler[k]) ++fillers;
    }
    diag::emit(diag::Level::Debug, target,
               "detected interleaved hallucination loop - marking " + count(e - s) + " lines for removal",
               {{"region_start", count(s)}, {"region_end", count(e)}, {"occurrences", count(occurrences)},
                {"filler_count", count(fillers)}, {"phrase", diag::quoted(phrase)}});
    bool first = true;
    for (std::size_t k = s; k < e; ++k) {
      if (norm[k] == phrase) {
        marked[k] = !first;
        first = false;
      } else if (filler[k]) {
        marked[k] = true;
      }
    }
    s = e;
  }
  const std::size_t removed = static_cast<std::size_t>(std::ranges::count(marked, true));
  if (removed == 0) return lines;
  Lines out;
  for (std::size_t k = 0; k < n;) {
    if (!marked[k]) {
      out.push_back(lines[k++]);
      continue;
    }
    std::size_t run = 0;
    while (k < n && marked[k]) ++run, ++k;
    out.push_back("[...] [hallucinated repetition removed - " + count(run) + " lines collapsed]");
  }
  diag::emit(diag::Level::Info, target, "interleaved dedup complete",
             {{"original", count(n)}, {"removed", count(removed)}, {"remaining", count(out.size())}});
  return out;
}

Lines strip_foreign_script(const Lines& lines) {
  if (lines.size() < 2) return lines;
  std::vector<Script> scripts;
  std::size_t latin = 0, cjk = 0, other = 0;
  for (const auto& line : lines) {
    scripts.push_back(classify_script(line_text(line)));
    latin += scripts.back() == Script::Latin;
    cjk += scripts.back() == Script::Cjk;
    other += scripts.back() == Script::Other;
  }
  const std::size_t total = latin + cjk + other;
  if (total <= 1) return lines;
  // n / total >= 0.7, in integers.
  auto majority = [total](std::size_t k) { return k * 10 >= total * 7; };
  Script major;
  if (majority(latin))
    major = Script::Latin;
  else if (majority(cjk))
    major = Script::Cjk;
  else if (majority(other))
    major = Script::Other;
  else
    return lines;
  Lines out;
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (scripts[k] == major || scripts[k] == Script::Unknown) out.push_back(lines[k]);
  if (out.size() != lines.size())
    diag::emit(diag::Level::Info, target, "removed foreign-script hallucination lines",
               {{"removed", count(lines.size() - out.size())}, {"majority", std::string(script_name(major))}});
  return out;
}

Lines collapse_noise_markers(const Lines& lines) {
  if (lines.size() < 3) return lines;
  const std::size_t n = lines.size();
  std::vector<bool> marker(n);
  for (std::size_t k = 0; k < n; ++k) marker[k] = is_noise_marker(line_text(lines[k]));
  Lines collapsed;
  for (std::size_t k = 0; k < n;) {
    if (!marker[k]) {
      collapsed.push_back(lines[k++]);
      continue;
    }
    const std::size_t r = k;
    while (k < n && marker[k]) ++k;
    const std::size_t run = k - r;
    if (run <= 2) {
      for (std::size_t m = r; m < k; ++m) collapsed.push_back(lines[m]);
      continue;
    }
    collapsed.push_back(lines[r]);
    collapsed.push_back("[...] [non-speech audio removed - " + count(run - 1) + " markers collapsed]");
    diag::emit(diag::Level::Debug, target, "collapsed consecutive noise markers",
               {{"run_start", count(r)}, {"collapsed", count(run - 1)},
                {"sample", diag::quoted(line_text(lines[r]))}});
  }
  const std::size_t total = collapsed.size();
  const std::size_t markers = static_cast<std::size_t>(
      std::ranges::count_if(collapsed, [](const std::string& l) { return is_noise_marker(line_text(l)); }));
  if (markers >= 8 && markers < total && static_cast<double>(markers) / static_cast<double>(total) >= 0.66) {
    diag::emit(diag::Level::Info, target, "high noise marker density - stripping scattered markers",
               {{"markers", count(markers)}, {"total", count(total)},
                {"ratio", count(static_cast<std::size_t>(
                              static_cast<double>(markers) / static_cast<double>(total) * 100.0 + 0.5)) + "%"}});
    Lines out;
    for (auto& line : collapsed)
      if (!is_noise_marker(line_text(line))) out.push_back(std::move(line));
    out.push_back("[" + count(total - out.size()) + " scattered non-speech markers removed]");
    return out;
  }
  if (collapsed.size() != n)
    diag::emit(diag::Level::Info, target, "collapsed noise markers",
               {{"original", count(n)}, {"removed", count(n - collapsed.size())}});
  return collapsed;
}

Lines trim_trailing_noise(const Lines& lines) {
  if (lines.empty()) return {};
  const std::size_t n = lines.size();
  std::size_t noise = 0;
  while (noise < n && is_always_noise(line_text(lines[n - 1 - noise]))) ++noise;
  std::size_t kept = 0, fillers = 0;
  if (noise < n) {
    const std::size_t before_tail = n - noise;
    while (fillers < before_tail && is_trailing_filler(line_text(lines[before_tail - 1 - fillers]))) ++fillers;
    kept = fillers >= 5 ? before_tail - fillers : before_tail;
  }
  if (kept == n) return lines;
  diag::emit(diag::Level::Info, target, "removed trailing noise from transcript",
             {{"trimmed", count(n - kept)}, {"always_noise", count(noise)}, {"filler", count(fillers)}});
  Lines out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(kept));
  out.push_back("[Recording ended - " + count(n - kept) + " lines of trailing noise removed]");
  return out;
}

namespace {

// The community whose volunteers' credit lines Whisper learnt from subtitled video.
constexpr std::string_view subtitle_community_domain = "amara.org";

constexpr std::array<std::string_view, 12> hallucination_phrases = {
    "please subscribe",          "see you next time",         "like and subscribe",
    "thanks for watching",       "thank you for watching",    "smash that like button",
    "captions by the cyclope",   "please like and subscribe", "don't forget to subscribe",
    "see you in the next video", "thank you so much for watching", "please subscribe to our channel"};

constexpr std::array<std::string_view, 6> hallucination_prefixes = {
    "transcripted by", "transcribed by", "captions by", "captioned by", "subtitles by", "translated by"};

constexpr std::array<std::string_view, 11> stop_commands = {
    "ok stop",          "okay stop",         "orvane stop",        "hey orvane stop",
    "end recording",    "stop recording",    "end the recording",  "stop the recording",
    "end transcription", "stop transcription", "stop transcribing"};

constexpr std::string_view dedup_marker_prefix = "[...] [repeated audio removed";

// Lower-cased, trimmed, its closing punctuation dropped, trimmed again.
std::string hallucination_text(std::string_view line) {
  std::string lower = lowercase(trim(line_text(line)));
  std::string_view t = trim(lower);
  while (!t.empty() && std::string_view("!,.:;?").find(t.back()) != std::string_view::npos) t.remove_suffix(1);
  return std::string(trim(t));
}

bool is_credit_line(std::string_view t) {
  const std::string credit = std::string(subtitle_community_domain) + " community";
  if (t == credit) return true;
  for (std::string_view lead : {"the ", "subtitles by the ", "translated by the ", "transcribed by the "})
    if (t.size() == lead.size() + credit.size() && t.starts_with(lead) && t.ends_with(credit)) return true;
  return false;
}

bool is_link_line(std::string_view t) {
  const auto parts = words(t);
  if (parts.empty()) return false;
  const std::string_view first = parts.front();
  return first.starts_with("www.") || first.starts_with("http://") || first.starts_with("https://");
}

bool is_known_hallucination(std::string_view t) {
  if (std::ranges::find(hallucination_phrases, t) != hallucination_phrases.end() || is_credit_line(t)) return true;
  return std::ranges::any_of(hallucination_prefixes, [t](std::string_view p) { return t.starts_with(p); }) ||
         is_link_line(t);
}

// Trimmed and lower-cased with its final dots removed; nothing is trimmed after them,
// so "stop recording ." keeps its blank and does not match.
std::string command_text(std::string_view line) {
  std::string t = lowercase(trim(line_text(line)));
  while (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

bool has_text(std::string_view line) { return !trim(line_text(line)).empty(); }

}  // namespace

Lines strip_known_hallucinations(const Lines& lines) {
  Lines out;
  for (const auto& line : lines) {
    const std::string t = hallucination_text(line);
    if (t.empty() || !is_known_hallucination(t)) out.push_back(line);
  }
  if (out.size() != lines.size())
    diag::emit(diag::Level::Info, target, "removed known whisper-hallucination phrases",
               {{"removed", count(lines.size() - out.size())}});
  return out;
}

Lines strip_trailing_commands(const Lines& lines) {
  Lines out = lines;
  for (int pass = 0; pass < 2 && !out.empty(); ++pass) {
    const std::string t = command_text(out.back());
    if (t.size() < 7 || std::ranges::none_of(stop_commands, [&t](std::string_view c) { return t.ends_with(c); }))
      break;
    diag::emit(diag::Level::Info, target, "stripping trailing voice command",
               {{"text", diag::quoted(line_text(out.back()))}});
    out.pop_back();
  }
  return out;
}

CleanedSegments clean_segments_with_options(const Lines& lines, const SegmentCleanOptions& options) {
  SegmentCleanReport report;
  report.input = lines.size();
  Lines current = lines;
  auto step = [&current](bool enabled, Lines (*guard)(const Lines&), std::size_t& after) {
    if (enabled) current = guard(current);
    after = current.size();
  };
  step(options.strip_known_hallucinations, strip_known_hallucinations, report.after_hallucinations);
  if (options.dedup_segments) {
    current = dedup_segments(current);
    if (!options.keep_dedup_markers)
      std::erase_if(current, [](const std::string& l) { return l.starts_with(dedup_marker_prefix); });
  }
  report.after_dedup = current.size();
  step(options.dedup_interleaved, dedup_interleaved, report.after_interleaved);
  step(options.strip_foreign_script, strip_foreign_script, report.after_script_filter);
  step(options.strip_trailing_commands, strip_trailing_commands, report.after_trailing_commands);
  step(options.trim_trailing_noise, trim_trailing_noise, report.after_trailing_noise);
  step(options.collapse_noise_markers, collapse_noise_markers, report.after_noise_markers);
  report.removed = report.input > current.size() ? report.input - current.size() : 0;
  const bool any_text = std::ranges::any_of(current, [](const std::string& l) { return has_text(l); });
  report.only_noise = any_text && std::ranges::all_of(current, [](const std::string& l) {
                        return !has_text(l) || is_noise_marker(line_text(l));
                      });
  return {std::move(current), report};
}

CleanedTranscript clean_transcript(std::string_view transcript) {
  Lines lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = transcript.find('\n', start);
    lines.emplace_back(transcript.substr(start, lf == std::string_view::npos ? lf : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  const SegmentCleanOptions all{.dedup_segments = true,
                                .dedup_interleaved = true,
                                .strip_foreign_script = true,
                                .collapse_noise_markers = true,
                                .trim_trailing_noise = true,
                                .strip_trailing_commands = true,
                                .strip_known_hallucinations = true,
                                .keep_dedup_markers = true};
  auto cleaned = clean_segments_with_options(lines, all);
  std::string text;
  for (std::size_t k = 0; k < cleaned.lines.size(); ++k) {
    if (k > 0) text += '\n';
    text += cleaned.lines[k];
  }
  return {std::move(text), cleaned.report};
}

}  // namespace orvane::whisper_guard::segments

#include "orvane/dictation/cleanup.hpp"

#include <algorithm>
#include <vector>

#include "chars.hpp"

namespace orvane::dictation::dictation_cleanup {

namespace {

using Words = std::vector<std::string_view>;

const Words command_words = {"cd",   "rg",   "ls",   "cp",   "mv",    "git",    "pwd",
                             "ssh",  "scp",  "npm",  "set",  "curl",  "pnpm",   "yarn",
                             "node", "cargo", "python", "export", "python3"};

constexpr std::u32string_view clause_punctuation = U"!,.:;?";

bool is_clause_punctuation(char32_t c) { return clause_punctuation.find(c) != std::u32string_view::npos; }

std::u32string trim(std::u32string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && chars::is_white_space(s[begin])) ++begin;
  while (end > begin && chars::is_white_space(s[end - 1])) --end;
  return std::u32string(s.substr(begin, end - begin));
}

// The first white-space separated token of the line, its start trimmed.
std::u32string first_token(std::string_view line) {
  const std::u32string chars = chars::to_u32(line);
  std::size_t begin = 0;
  while (begin < chars.size() && chars::is_white_space(chars[begin])) ++begin;
  std::size_t end = begin;
  while (end < chars.size() && !chars::is_white_space(chars[end])) ++end;
  return chars.substr(begin, end - begin);
}

// Single spaces between words, none at line ends, at most one blank line in a row.
std::u32string normalise_white_space(std::u32string_view text) {
  const std::u32string trimmed = trim(text);
  std::u32string out;
  bool pending_space = false;
  int line_feeds = 0;
  for (const char32_t c : trimmed) {
    if (c == U'\n') {
      if (line_feeds < 2) out.push_back(c);
      pending_space = false;
      ++line_feeds;
    } else if (chars::is_white_space(c)) {
      if (!out.empty() && line_feeds == 0) pending_space = true;
    } else {
      if (pending_space) out.push_back(U' ');
      out.push_back(c);
      pending_space = false;
      line_feeds = 0;
    }
  }
  return out;
}

// No space before clause punctuation; none is added after it.
std::u32string space_punctuation(std::u32string_view line) {
  std::u32string out;
  for (const char32_t c : line) {
    if (is_clause_punctuation(c)) {
      while (!out.empty() && out.back() == U' ') out.pop_back();
      out.push_back(c);
    } else if (c == U' ') {
      if (!out.empty() && out.back() != U' ') out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return trim(out);
}

}  // namespace

std::string tidy_spacing(std::string_view text) {
  const std::u32string normalised = normalise_white_space(chars::to_u32(text));
  std::u32string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = normalised.find(U'\n', at);
    const std::u32string_view line = std::u32string_view(normalised).substr(at, end == std::u32string::npos ? std::u32string::npos : end - at);
    out += space_punctuation(line);
    if (end == std::u32string::npos) break;
    out.push_back(U'\n');
    at = end + 1;
  }
  return chars::to_utf8(out);
}

bool looks_like_shell_command(std::string_view line) {
  std::u32string token = first_token(line);
  const std::size_t prompt = token.find_first_not_of(U"#$>");
  token.erase(0, prompt == std::u32string::npos ? token.size() : prompt);
  const std::string word = chars::to_utf8(token);
  return std::find(command_words.begin(), command_words.end(), word) != command_words.end();
}

bool looks_like_code(std::string_view line) {
  if (looks_like_shell_command(line)) return true;
  const std::u32string token = first_token(line);
  if (token.find(U"--") != std::u32string::npos || token.find(U"://") != std::u32string::npos) return true;
  if (token.find_first_of(U"/\\_.") != std::u32string::npos) return true;
  // iPhone, eBay, getValue.
  return std::any_of(token.begin() + std::min<std::size_t>(1, token.size()), token.end(),
                     [](char32_t c) { return chars::is_uppercase(c); });
}

}  // namespace orvane::dictation::dictation_cleanup

#include "orvane/base/text/trim.hpp"
#include "orvane/note/summary_lines.hpp"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/title_guards.hpp"

namespace orvane::note {
namespace {

constexpr std::array<std::string_view, 16> decision_stop_words = {
    "a", "an", "to", "of", "in", "on", "at", "is", "we", "it", "the", "for", "was", "will", "they", "should"};
constexpr std::array<std::string_view, 23> topic_stop_words = {
    "a",  "an",   "and",  "as",   "at", "by",     "for", "from", "in",  "of",  "on",   "or",
    "the", "to", "with", "we", "should", "will", "be",  "is",   "are", "use", "using"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

// The longest prefix of letters, digits, spaces and "-".
std::string_view leading_run(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const base::text::Scalar c = base::text::decode(s, at);
    if (!(c.valid && (c.value == ' ' || c.value == '-' || u_isalnum(static_cast<UChar32>(c.value))))) break;
    at += c.size;
  }
  return s.substr(0, at);
}

std::optional<std::string> run_after(std::string_view text, std::string_view needle, std::size_t at) {
  if (at == std::string::npos) return std::nullopt;
  const std::string_view run = base::text::trim(leading_run(text.substr(at + needle.size())));
  if (run.empty()) return std::nullopt;
  return std::string(run);
}

std::string_view trim_to_alnum(std::string_view word) {
  return base::text::trim_scalars(
      word, [](const base::text::Scalar& s) { return !(s.valid && u_isalnum(static_cast<UChar32>(s.value))); });
}

}  // namespace

ActionLine parse_action_line(std::string_view line) {
  const std::string valid = base::text::to_valid_utf8(line);
  const std::string_view text = valid;
  ActionLine out{"unassigned", std::string(base::text::trim_white_space(text)), std::nullopt};
  if (text.starts_with('@')) {
    if (const std::size_t colon = text.find(':', 1); colon != std::string_view::npos) {
      out.assignee = std::string(base::text::trim_white_space(text.substr(1, colon - 1)));
      out.task = std::string(base::text::trim_white_space(text.substr(colon + 1)));
    }
  }
  out.due = due_phrase(out.task);
  return out;
}

std::pair<std::optional<std::string>, std::string> split_owner(std::string_view line) {
  const std::string valid = base::text::to_valid_utf8(line);
  const std::string_view text = valid;
  if (text.starts_with('@')) {
    if (const std::size_t colon = text.find(':', 1); colon != std::string_view::npos) {
      std::optional<std::string> owner;
      if (const std::string_view o = base::text::trim_white_space(text.substr(1, colon - 1)); !o.empty()) owner = std::string(o);
      return {std::move(owner), std::string(base::text::trim_white_space(text.substr(colon + 1)))};
    }
  }
  return {std::nullopt, std::string(base::text::trim_white_space(text))};
}

std::optional<std::string> due_phrase(std::string_view line) {
  const std::string valid = base::text::to_valid_utf8(line);
  const std::string lower = base::text::ascii_lower(valid);
  // "by" as a word: after a space or an opening bracket, as in "(by Friday)", the form
  // the summary prompt asks for.
  std::size_t by = lower.find("by ");
  while (by != std::string::npos && (by == 0 || (lower[by - 1] != ' ' && lower[by - 1] != '(')))
    by = lower.find("by ", by + 1);
  if (auto due = run_after(valid, "by ", by)) return due;
  return run_after(valid, "due ", lower.find("due "));
}

std::optional<std::string> decision_topic(std::string_view decision) {
  const std::string valid = base::text::to_valid_utf8(decision);
  std::string phrase;
  int kept = 0;
  for (std::string_view word : base::text::split_white_space(valid)) {
    if (listed(decision_stop_words, base::text::to_lower(word))) continue;
    if (!phrase.empty()) phrase += ' ';
    phrase += word;
    if (++kept == 4) break;
  }
  if (phrase.empty()) return std::nullopt;
  phrase = base::text::to_lower(phrase);
  if (reads_as_task(phrase, std::string_view(valid))) return std::nullopt;
  return phrase;
}

std::string topic_key(std::string_view label) {
  const std::string valid = base::text::to_valid_utf8(label);
  std::string out;
  int kept = 0;
  for (std::string_view word : base::text::split_white_space(valid)) {
    const std::string lower = base::text::to_lower(trim_to_alnum(word));
    if (lower.empty() || listed(topic_stop_words, lower)) continue;
    if (!out.empty()) out += ' ';
    out += lower;
    if (++kept == 4) break;
  }
  return out;
}

}  // namespace orvane::note

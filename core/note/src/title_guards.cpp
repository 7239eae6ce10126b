#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/trim.hpp"
#include "orvane/note/title_guards.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/uchar.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/names.hpp"
#include "orvane/note/speaker_label.hpp"

namespace orvane::note {
namespace {

constexpr std::array<std::string_view, 6> echo_phrases = {"concise meeting title", "the title text", "here is the title",
                                                          "here's the title",      "as an ai",       "meeting title:"};
constexpr std::array<std::string_view, 15> reply_openers = {
    "i'll ",     "i will ",  "i'd ",      "i can ",     "i have ", "i've ", "here is ",  "here's ",
    "here are ", "sure,",    "sure ",     "certainly",  "of course", "let me ", "based on "};

constexpr std::array<std::string_view, 20> task_verbs = {"add",   "ask",    "run",    "call",    "send",
                                                         "asked", "build",  "check",  "email",   "reach",
                                                         "share", "study",  "create", "follow",  "review",
                                                         "update", "confirm", "deliver", "provide", "schedule"};
constexpr std::array<std::string_view, 18> object_words = {"a",   "an",   "to",    "my",    "me",    "us",
                                                           "the", "our",  "your",  "his",   "her",   "him",
                                                           "their", "them", "this", "that", "these", "those"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

bool is_alnum(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }

// Leading and trailing characters that are neither letters nor digits removed.
std::string_view trim_to_alnum(std::string_view word) {
  return base::text::trim_scalars(word, [](const base::text::Scalar& s) { return !(s.valid && is_alnum(s.value)); });
}

}  // namespace

bool looks_like_instruction_echo(std::string_view candidate) {
  const std::string valid = base::text::to_valid_utf8(candidate);
  const std::string t = base::text::to_lower(base::text::trim_white_space(valid));
  if (t.empty()) return false;
  for (std::string_view phrase : echo_phrases)
    if (t.find(phrase) != std::string::npos) return true;
  if (t.size() < 5) return false;
  return std::ranges::any_of(reply_openers, [&](std::string_view opener) { return t.starts_with(opener); });
}

std::string sanitize_llm_title_candidate(std::string_view answer) {
  const std::string valid = base::text::to_valid_utf8(answer);
  std::string_view line;
  for (std::size_t at = 0; at <= valid.size();) {
    const std::size_t lf = std::min(valid.find('\n', at), valid.size());
    std::string_view piece = std::string_view(valid).substr(at, lf - at);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    if (!base::text::trim_white_space(piece).empty()) {
      line = piece;
      break;
    }
    at = lf + 1;
  }
  line = base::text::trim_white_space(line);
  for (std::string_view label : {"Title:", "title:", "Meeting title:", "meeting title:"}) {
    if (line.starts_with(label)) {
      line.remove_prefix(label.size());
      break;
    }
  }
  line = base::text::trim(base::text::trim_white_space(line), "\"'*-` ");
  const std::string collapsed = collapse_white_space(line);
  return std::string(base::text::trim(collapsed, ".:;"));
}

bool reads_as_task(std::string_view phrase, std::optional<std::string_view> source) {
  if (parse_speaker_reference(phrase)) return true;
  const std::string valid = base::text::to_valid_utf8(phrase);
  const std::vector<std::string_view> words = base::text::split_white_space(valid);
  if (words.empty()) return true;
  const auto verbs = std::ranges::count_if(words, [](std::string_view w) { return listed(task_verbs, w); });
  if (valid.find("reach out") != std::string::npos || valid.find("follow up") != std::string::npos) return true;

  const std::string second_source = base::text::to_valid_utf8(source.value_or(phrase));
  std::vector<std::string> second;
  for (std::string_view word : base::text::split_white_space(second_source))
    if (std::string_view core = trim_to_alnum(word); !core.empty()) second.push_back(base::text::to_lower(core));

  if (!listed(task_verbs, words.front())) return verbs >= 2;
  if (words.size() == 1) return true;
  if (second.size() > words.size()) return true;
  if (second.size() < 2) return verbs >= 2;
  if (listed(object_words, second[1])) return true;
  return verbs >= 2;
}

}  // namespace orvane::note

// Decisions that only say something is not decided yet ("We haven't decided the venue")
// belong to the open questions; a decision that decides anything stays put.
#include <string>
#include <vector>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/pattern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/provenance.hpp"
#include "orvane/summarize/answer_reader.hpp"

namespace orvane::summarize {
namespace {

using base::text::Pattern;
using base::text::PatternMatch;

const Pattern& undecided_prefix() {
  static const Pattern pattern(
      "(?ix)^(?:\n"
      "                no\\s+se\\s+ha\\s+tomado\\s+una\\s+decisi[o\u00f3]n|\n"
      "                no\\s+se\\s+tom[o\u00f3]\\s+una\\s+decisi[o\u00f3]n|\n"
      "                (?:(?:todav[i\u00ed]a|a[u\u00fa]n)\\s+)?no\\s+decidimos|\n"
      "                no\\s+hemos\\s+decidido|\n"
      "                (?:we\\s+)?(?:have\\s+not|haven['\u2019]t)\\s+decided\n"
      "            )\\b");
  return pattern;
}

const Pattern& subject_undecided() {
  static const Pattern pattern(
      "(?ix)^(?:(?P<subject>(?:(?:the|el|la)\\s+)?[\\p{L}]+)\\s+)?(?:\n"
      "                (?:is|are|was|were)\\s+not\\s+decided|\n"
      "                (?:is\\s+)?not\\s+yet\\s+decided|\n"
      "                sigue\\s+pendiente|remains?\\s+open|(?:is\\s+)?left\\s+undecided\n"
      "            )\\s*$");
  return pattern;
}

const Pattern& clause_split() {
  static const Pattern pattern(
      "(?ix)[;,.!?:\\n\u2014]|\\s+(?:\n"
      "                and|but|although|though|while|whereas|because|so|\n"
      "                y|pero|aunque|mientras|porque|as[i\u00ed]\\s+que\n"
      "            )\\s+");
  return pattern;
}

const Pattern& article_noun() {
  static const Pattern pattern(R"((?ix)^(?:the|el|la|los|las)\s+[\p{L}]+$)");
  return pattern;
}

std::string open_topic_source() {
  const std::string noun = R"((?:(?:the|el|la|los|las)\s+)?[\p{L}]+)";
  std::string english = R"((?:renew|cancel|launch)(?:\s+{0})?(?:\s+on\s+{1})?)";
  base::text::replace_all(english, "{0}", noun);
  base::text::replace_all(english, "{1}", R"([0-9]{1,2}/[0-9]{1,2}/[0-9]{4})");
  const std::string quoted = "[\u2018'][\\p{L}]+(?:\\s+[\\p{L}]+)*[\u2019']";
  std::string spanish = R"((?:renovar|cancelar|lanzar)(?:\s+{0})?)";
  base::text::replace_all(spanish, "{0}", noun);

  std::string source =
      "(?ix)^(?:\n"
      "            {0}|\n"
      "            whether\\s+(?:\n"
      "                (?:we\\s+will|to)\\s+{1}|\n"
      "                we\\s+agreed\\s+not\\s+to\\s+{1}|\n"
      "                {2}\\s+is\\s+accurate|\n"
      "                to\\s+use\\s+{0}\\s+or\\s+{0}\n"
      "            )|\n"
      "            (?:si|cu[a\u00e1]ndo)\\s+(?:\n"
      "                vamos\\s+a\\s+{3}(?:\\s+o\\s+{3})?|\n"
      "                acordamos\\s+no\\s+{3}|\n"
      "                {2}\\s+es\\s+correcto|\n"
      "                usamos\\s+la\\s+opci[o\u00f3]n\\s+[\\p{L}]+\\s+o\\s+[\\p{L}]+\n"
      "            )|\n"
      "            not\\s+to\\s+{1}|no\\s+{3}|\n"
      "            sobre\\s+el\\s+uso\\s+de\\s+la\\s+opci[o\u00f3]n\\s+[\\p{L}]+\\s+o\\s+[\\p{L}]+\n"
      "        )$";
  base::text::replace_all(source, "{0}", noun);
  base::text::replace_all(source, "{1}", english);
  base::text::replace_all(source, "{2}", quoted);
  base::text::replace_all(source, "{3}", spanish);
  return source;
}

const Pattern& open_topic() {
  static const Pattern pattern(open_topic_source());
  return pattern;
}

bool is_negative_subject(std::string_view subject) {
  const std::string lower = base::text::to_lower(subject);
  for (std::string_view word : {"no", "non", "none", "nada", "never", "nadie", "nunca", "nobody", "nothing",
                                "neither", "ninguno", "ninguna"}) {
    if (lower == word) return true;
  }
  return false;
}

// Whether every clause of the decision says something is undecided (or names what is).
bool only_undecided(std::string_view s) {
  bool undecided = false;
  bool pending = false;
  std::size_t from = 0;
  while (from <= s.size()) {
    const std::optional<PatternMatch> separator = clause_split().find(s, from);
    const std::size_t end = separator ? separator->start : s.size();
    const std::string_view piece = base::text::trim_white_space(s.substr(from, end - from));
    if (!piece.empty()) {
      if (const std::optional<PatternMatch> prefix = undecided_prefix().find(piece)) {
        const std::string_view rest = base::text::trim_white_space(piece.substr(prefix->end));
        if (!rest.empty() && !open_topic().matches(rest)) return false;
        pending = article_noun().matches(rest);
        undecided = true;
      } else if (const std::optional<PatternMatch> subject = subject_undecided().find(piece); !subject) {
        if (!pending || !article_noun().matches(piece)) return false;
      } else {
        const auto index = subject_undecided().group_index("subject");
        const std::optional<std::string_view> word = index ? subject->group(piece, *index) : std::nullopt;
        if (word && is_negative_subject(*word)) return false;
        undecided = true;
        pending = false;
      }
    }
    if (!separator) break;
    const std::string_view sep = base::text::trim_white_space(s.substr(separator->start, separator->end - separator->start));
    if (!(base::text::equals_ignore_ascii_case(sep, "and") || base::text::equals_ignore_ascii_case(sep, "y"))) pending = false;
    from = separator->end;
  }
  return undecided;
}

std::string bare(std::string_view line) {
  return std::string(base::text::trim_white_space(note::provenance::split_markers(line).text));
}

}  // namespace

note::StructuredSummary reclassify_explicit_undecided(note::StructuredSummary summary) {
  std::vector<std::string> kept;
  for (std::string& decision : summary.decisions) {
    const std::string text = bare(decision);
    if (!only_undecided(text)) {
      kept.push_back(std::move(decision));
      continue;
    }
    const bool known = std::ranges::any_of(summary.open_questions,
                                           [&](const std::string& question) { return bare(question) == text; });
    if (!known) summary.open_questions.push_back(std::move(decision));
  }
  summary.decisions = std::move(kept);
  return summary;
}

}  // namespace orvane::summarize

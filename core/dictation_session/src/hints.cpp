#include "orvane/dictation_session/hints.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/google_calendar_feed.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/yaml.hpp"
#include "orvane/pipeline/decode_hints.hpp"
#include "orvane/transcribe/hint_phrases.hpp"

namespace orvane::dictation_session {

namespace fs = std::filesystem;
namespace yaml = note::markdown::yaml;
using base::text::trim_white_space;

namespace {

constexpr std::size_t max_events = 64;
constexpr std::size_t max_notes = 48;

bool has_uppercase(std::string_view s) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(s.data(), i, n, c);
    if (c >= 0 && u_isUUppercase(c)) return true;
  }
  return false;
}

std::string upper_first(std::string_view word) {
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(word.data(), i, static_cast<std::int32_t>(word.size()), c);
  if (c < 0) return std::string(word);
  char buf[U8_MAX_LENGTH];
  std::int32_t len = 0;
  UBool bad = false;
  U8_APPEND(buf, len, U8_MAX_LENGTH, u_toupper(c), bad);
  if (bad) return std::string(word);
  return std::string(buf, static_cast<std::size_t>(len)) + std::string(word.substr(static_cast<std::size_t>(i)));
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool event_on(std::string_view start, std::string_view date) {
  start = trim_white_space(start);
  if (auto parsed = base::timefmt::parse_rfc3339(start)) {
    const auto local = base::timefmt::to_local(*parsed);
    return fmt::format("{:04}-{:02}-{:02}", local.year, local.month, local.day) == date;
  }
  if (!start.starts_with(date)) return false;
  const std::string_view rest = start.substr(date.size());
  return rest.empty() || rest[0] == ' ' || rest[0] == 'T' || rest[0] == 't';
}

const yaml::Node* member(const yaml::Node& map, std::string_view key) {
  if (map.kind != yaml::Node::Kind::Mapping) return nullptr;
  for (std::size_t i = 0; i < map.entries(); ++i)
    if (map.key_at(i).is_scalar() && map.key_at(i).text == key) return &map.value_at(i);
  return nullptr;
}

template <class F>
void each_item(const yaml::Node* seq, F f) {
  if (seq == nullptr || seq->kind != yaml::Node::Kind::Sequence) return;
  for (const auto& item : seq->children) f(item);
}

void push_label(std::vector<std::string>& terms, const yaml::Node& item) {
  if (const auto* label = member(item, "label"); label != nullptr && label->is_scalar())
    push_hint_term(terms, label->text, false);
}

}  // namespace

void push_hint_term(std::vector<std::string>& terms, std::string_view text, bool slug) {
  if (terms.size() >= max_hint_terms) return;
  std::string term(trim_white_space(text));
  if (slug && term.find(' ') == std::string::npos && term.find('@') == std::string::npos &&
      term.find('-') != std::string::npos && !has_uppercase(term)) {
    std::string joined;
    std::size_t from = 0;
    while (from <= term.size()) {
      const std::size_t dash = std::min(term.find('-', from), term.size());
      if (dash > from) {
        if (!joined.empty()) joined += ' ';
        joined += upper_first(std::string_view(term).substr(from, dash - from));
      }
      from = dash + 1;
    }
    if (!joined.empty()) term = std::move(joined);
  }
  const std::string_view trimmed = trim_white_space(term);
  if (trimmed.empty() || base::text::count_chars(trimmed) > max_hint_term_chars) return;
  for (const auto& existing : terms)
    if (existing.size() == trimmed.size() && base::text::equals_ignore_ascii_case(existing, trimmed)) return;
  terms.emplace_back(trimmed);
}

std::vector<std::string> reprocess_hint_terms(const fs::path& calendar_cache, const fs::path& notes_dir,
                                              std::string_view date) {
  std::vector<std::string> terms;
  if (auto feed = calendar::read_saved_feed(calendar_cache)) {
    std::size_t seen = 0;
    for (const auto& event : feed->events) {
      if (seen++ == max_events) break;
      if (!event_on(event.start, date)) continue;
      for (const auto& who : event.attendees) push_hint_term(terms, who, false);
    }
  }
  std::error_code ec;
  fs::directory_iterator it(notes_dir, ec);
  if (ec) return terms;
  std::size_t notes = 0;
  for (const auto& entry : it) {
    if (notes >= max_notes || terms.size() >= max_hint_terms) break;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(date) || !name.ends_with(".md")) continue;
    ++notes;
    auto text = read_small_file(entry.path());
    if (!text) continue;
    const std::string valid = base::text::to_valid_utf8(*text);
    const auto split = note::markdown::split_frontmatter(valid);
    if (split.frontmatter.empty()) continue;
    auto root = yaml::parse(split.frontmatter);
    if (!root) continue;
    each_item(member(*root, "attendees"), [&](const yaml::Node& n) {
      if (n.is_scalar()) push_hint_term(terms, n.text, false);
    });
    if (const auto* raw = member(*root, "attendees_raw"); raw != nullptr && raw->is_scalar())
      for (const auto& who : note::markdown::parse_attendees_raw(raw->text)) push_hint_term(terms, who, false);
    each_item(member(*root, "people"), [&](const yaml::Node& n) {
      if (n.is_scalar())
        push_hint_term(terms, n.text, true);
      else
        push_label(terms, n);
    });
    if (const auto* entities = member(*root, "entities"))
      each_item(member(*entities, "people"), [&](const yaml::Node& n) { push_label(terms, n); });
  }
  return terms;
}

transcribe::DecodeHints reprocess_decode_hints(const config::Config& config,
                                               const transcribe::vocabulary::VocabularyStore* vocabulary,
                                               const std::vector<std::string>& terms) {
  if (config.dictation.cleanup_engine == "none") return {};
  std::optional<std::vector<transcribe::DecodeHintCandidate>> store_candidates;
  if (vocabulary != nullptr) {
    store_candidates.emplace();
    for (auto& c : transcribe::sorted_hint_phrases(vocabulary->entries))
      store_candidates->push_back({std::move(c.form), transcribe::DecodeHintOrigin::vocabulary(c.source)});
  }
  const auto base = pipeline::build_decode_hints({.attendees = terms, .identity = &config.identity,
                                                  .vocabulary = store_candidates});
  std::vector<transcribe::DecodeHintCandidate> first;
  // The personal dictionary is the user's own entry, as a manual vocabulary entry is.
  for (const auto& [spoken, written] : config.dictation.experience.dictionary)
    first.push_back({written, transcribe::DecodeHintOrigin::vocabulary(transcribe::VocabularySource::Manual)});
  if (store_candidates) first.insert(first.end(), store_candidates->begin(), store_candidates->end());
  first.insert(first.end(), base.candidates.begin(), base.candidates.end());
  // Remembered window titles are not kept on this platform's settings record: the second
  // list is the common one alone.
  return transcribe::DecodeHints::from_typed_candidates(first, base.secondary_candidates);
}

}  // namespace orvane::dictation_session

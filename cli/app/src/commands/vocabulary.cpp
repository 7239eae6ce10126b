#include "commands/vocabulary.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/policy.hpp"
#include "commands/people.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/graph_projection/graph_worker.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "orvane/cli_tree/library.hpp"
#include "orvane/cli_tree/queries.hpp"

namespace orvane::cli_app {

namespace {

namespace voc = transcribe::vocabulary;
using graph_projection::PolicyProjectionRequest;
using graph::ProjectionOperation;

constexpr std::string_view kind_words[] = {"person", "organization", "project", "term", "acronym"};
constexpr std::string_view saved_note =
    "Saved. Future transcripts, search, and live graph answers can use this vocabulary; existing raw transcripts "
    "stay unchanged.";

CliError vocabulary_failure(const voc::VocabularyError& error) { return CliError(error.text()); }

void report(std::string_view line) { err(shown(line) + "\n"); }

nlohmann::ordered_json entries_json(const voc::VocabularyStore& store) { return voc::to_json(store)["entries"]; }

// A hand-made entry: global, normal priority, created and updated now.
voc::VocabularyEntry manual_entry(voc::VocabularyKind kind, std::string canonical, std::vector<std::string> aliases,
                                  std::vector<std::string> misspellings) {
  const std::string now = base::timefmt::rfc3339_now();
  voc::VocabularyEntry entry;
  entry.kind = kind;
  entry.canonical = std::move(canonical);
  entry.aliases = std::move(aliases);
  entry.misspellings = std::move(misspellings);
  entry.created_at = now;
  entry.updated_at = now;
  return entry;
}

CliResult<> cmd_list(const cli_tree::vocabulary::List& command, const std::filesystem::path& path) {
  auto store = voc::load_at(path);
  if (!store) return std::unexpected(vocabulary_failure(store.error()));
  if (command.json) return out_json(voc::to_json(*store));
  if (store->entries.empty()) {
    err("No vocabulary entries yet.\n");
    err("Add one with: pellum vocabulary add --kind person \"Maren Holt\" --alias Maren\n");
  } else {
    std::string out = fmt::format("Vocabulary entries ({}):\n", store->entries.size());
    for (const voc::VocabularyEntry& entry : store->entries) {
      std::string line = fmt::format("  {} [{}] {}", entry.id, voc::kind_name(entry.kind), entry.canonical);
      if (!entry.aliases.empty()) line += fmt::format(" aliases: {}", fmt::join(entry.aliases, ", "));
      out += shown(line) + "\n";
    }
    err(out);
  }
  err(fmt::format("Vocabulary file: {}\n", path.string()));
  return {};
}

CliResult<> cmd_add(const cli_tree::vocabulary::Add& command, const std::filesystem::path& path) {
  const auto* word = std::find(std::begin(kind_words), std::end(kind_words), command.kind);
  if (word == std::end(kind_words))
    return std::unexpected(CliError(fmt::format("unknown vocabulary kind: {}", command.kind)));
  const auto kind = static_cast<voc::VocabularyKind>(word - std::begin(kind_words));
  auto saved = voc::update_at(path, [&](voc::VocabularyStore& store) -> voc::Result<void> {
    store.entries.push_back(manual_entry(kind, command.canonical, command.aliases, command.misspellings));
    return {};
  });
  if (!saved) return std::unexpected(vocabulary_failure(saved.error()));
  if (command.json)
    return out_json(nlohmann::ordered_json{
        {"path", path.string()}, {"entries", entries_json(*saved)}, {"note", saved_note}});
  report(fmt::format("Saved vocabulary entry for \"{}\".", base::text::trim_white_space(command.canonical)));
  err("Future transcripts, search, and live graph answers can use it.\nExisting raw transcripts stay unchanged.\n");
  return {};
}

CliResult<> cmd_remove(const cli_tree::vocabulary::Remove& command, const std::filesystem::path& path) {
  bool removed = false;
  // The file is rewritten, in normalised form, even when nothing matched.
  auto saved = voc::update_at(path, [&](voc::VocabularyStore& store) -> voc::Result<void> {
    const std::size_t before = store.entries.size();
    std::erase_if(store.entries, [&](const voc::VocabularyEntry& entry) {
      return entry.id == command.id || entry.canonical == command.id;
    });
    removed = store.entries.size() != before;
    return {};
  });
  if (!saved) return std::unexpected(vocabulary_failure(saved.error()));
  if (command.json)
    return out_json(nlohmann::ordered_json{{"path", path.string()}, {"removed", removed}, {"entries", entries_json(*saved)}});
  if (!removed) {
    report(fmt::format("No vocabulary entry found with id or canonical: {}", command.id));
    return {};
  }
  report(fmt::format("Removed vocabulary entry: {}", command.id));
  err("Existing raw transcripts stay unchanged.\n");
  return {};
}

CliResult<> cmd_rebuild(const cli_tree::vocabulary::Rebuild& command, const config::Config& config) {
  auto stats = rebuild_graph_stats(config);
  if (!stats) return std::unexpected(stats.error());
  if (command.json) return out_json(json::write(*stats));
  err(fmt::format("Verified vocabulary against a live graph projection: {} people, {} meetings, {} commitments in "
                  "{}ms\nExisting raw transcripts stay unchanged.\n",
                  stats->people_count, stats->meeting_count, stats->commitment_count, stats->rebuild_ms));
  return {};
}

CliResult<> cmd_suggest(const cli_tree::vocabulary::Suggest& command, const config::Config& config,
                        const std::filesystem::path& path) {
  const bool allowed = restricted_policy_allows();
  auto snapshot = search::read_authorized_meeting(command.meeting, config, allowed);
  if (!snapshot) return std::unexpected(CliError("meeting is unavailable under the active assistant policy"));
  // An unreadable vocabulary only means more suggestions.
  auto store = voc::load_at(path);
  const auto suggestions = vocabulary_suggestions(snapshot->content, store ? *store : voc::VocabularyStore{});
  if (!snapshot->reauthorize_exact(config, allowed))
    return std::unexpected(CliError("meeting changed or became unavailable under the active assistant policy"));
  if (command.json) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const VocabularySuggestion& suggestion : suggestions) array.push_back(to_json(suggestion));
    return out_json(array);
  }
  const std::string shown_path = command.meeting.string();
  if (suggestions.empty()) {
    report(fmt::format("No vocabulary suggestions found for {}.", shown_path));
    return {};
  }
  std::string out = shown(fmt::format("Vocabulary suggestions for {}:", shown_path)) + "\n";
  for (const VocabularySuggestion& s : suggestions)
    out += shown(fmt::format("  {} [{}] — {} (count: {})", s.canonical, s.kind, s.reason, s.count)) + "\n";
  out += "Suggestions are not applied automatically. Add one with:\n";
  out += "  pellum vocabulary add --kind person \"Name\" --alias Alias\n";
  err(out);
  return {};
}

// ---- The phrase rules ----

constexpr std::string_view everywhere_words[] = {
    "No", "Hey", "I'm", "Why", "Yep", "Cool", "Does", "Good", "Have", "He's", "I'll", "I've", "It's", "Like",
    "Make", "Okay", "Sure", "They", "That", "Then", "This", "Well", "What", "Your", "Yeah", "Great", "Hello",
    "Let's", "Right", "She's", "Thank", "There", "We're", "Friday", "Monday", "Sunday", "Thanks", "That's",
    "You're", "Awesome", "Because", "Exactly", "There's", "Tuesday", "Totally", "Actually", "Saturday",
    "Thursday", "Basically", "Wednesday", "Absolutely"};
constexpr std::string_view sentence_start_words[] = {
    "An", "It", "So", "We", "And", "But", "The", "Next", "That", "Then", "This", "Later", "These", "Today",
    "Meeting", "Tomorrow", "Yesterday", "Transcript"};

template <std::size_t N>
bool listed(const std::string_view (&words)[N], std::string_view word) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// One code point from the front of `text` (a stray byte counts as one).
std::string_view first_char(std::string_view text) {
  if (text.empty()) return text;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t size = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.substr(0, std::min(size, text.size()));
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The code point of one UTF-8 character (0 for a stray byte).
char32_t code_point(std::string_view ch) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(ch[i]) & 0x3F); };
  const auto lead = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 2) return (static_cast<char32_t>(lead & 0x1F) << 6) | byte(1);
  if (ch.size() == 3) return (static_cast<char32_t>(lead & 0x0F) << 12) | (byte(1) << 6) | byte(2);
  if (ch.size() == 4) return (static_cast<char32_t>(lead & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
  return 0;
}

// A letter or digit: ASCII ones, and every other character outside the Latin-1 signs,
// the general and CJK punctuation blocks and the private and replacement ranges.
bool letter_or_digit(std::string_view ch) {
  if (ch.size() == 1) return ascii_alnum(ch[0]);
  const char32_t cp = code_point(ch);
  const bool sign = cp == 0 || (cp >= 0x80 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 ||
                    (cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x3000 && cp <= 0x303F) ||
                    (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFE00 && cp <= 0xFE6F) || cp >= 0xFFF0;
  return !sign;
}

// Upper case: A-Z, or a character the case folding lowers.
bool uppercase_letter(std::string_view ch) {
  if (ch.size() == 1) return ch[0] >= 'A' && ch[0] <= 'Z';
  return base::text::to_lower(ch) != ch;
}

std::string_view trim_to_letters(std::string_view word) {
  while (!word.empty() && !letter_or_digit(first_char(word))) word.remove_prefix(first_char(word).size());
  while (!word.empty()) {
    std::size_t start = word.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80) --start;
    if (letter_or_digit(word.substr(start))) break;
    word.remove_suffix(word.size() - start);
  }
  return word;
}

bool all_uppercase(std::string_view word) {
  for (std::string_view rest = word; !rest.empty();) {
    const std::string_view ch = first_char(rest);
    if (!uppercase_letter(ch)) return false;
    rest.remove_prefix(ch.size());
  }
  return true;
}

bool breaks_phrase(std::string_view word, std::size_t position) {
  return word.size() <= 1 || !uppercase_letter(first_char(word)) || all_uppercase(word) ||
         word.starts_with("SPEAKER_") || listed(everywhere_words, word) ||
         (position == 0 && listed(sentence_start_words, word));
}

std::vector<std::string> body_phrases(std::string_view body) {
  std::vector<std::string> phrases;
  std::vector<std::string_view> current;
  const auto record = [&] {
    if (!current.empty()) phrases.push_back(fmt::format("{}", fmt::join(current, " ")));
    current.clear();
  };
  for (std::string_view rest = body; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = base::text::trim_white_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.starts_with('#') || line.starts_with("- ") || line.starts_with("* ")) continue;
    for (std::string_view segments = line; !segments.empty();) {
      const std::size_t cut = segments.find_first_of(".!?:;");
      const std::string_view segment = segments.substr(0, cut);
      segments = cut == std::string_view::npos ? std::string_view() : segments.substr(cut + 1);
      std::size_t position = 0;
      for (std::string_view raw : base::text::split_white_space(segment)) {
        const std::string_view word = trim_to_letters(raw);
        if (breaks_phrase(word, position++))
          record();
        else
          current.push_back(word);
      }
      record();
    }
  }
  return phrases;
}

// The attendee as a name: what comes before " (", trimmed of white space and of
// ";", "," and "-" at both ends.
std::string clean_attendee(std::string_view attendee) {
  std::string_view name = attendee.substr(0, attendee.find(" ("));
  name = base::text::trim_white_space(name);
  while (!name.empty() && (name.front() == ';' || name.front() == ',' || name.front() == '-')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ';' || name.back() == ',' || name.back() == '-')) name.remove_suffix(1);
  return std::string(base::text::trim_white_space(name));
}

constexpr std::size_t max_phrases = 10;
constexpr std::size_t max_suggestions = 20;

}  // namespace

std::string command_word(std::string_view word) {
  const bool bare = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return ascii_alnum(c) || c == '.' || c == '_' || c == '-';
  });
  return bare ? std::string(word) : base::text::shell_quote(word);
}

nlohmann::ordered_json to_json(const VocabularySuggestion& suggestion) {
  return nlohmann::ordered_json{{"canonical", suggestion.canonical},
                                {"kind", suggestion.kind},
                                {"aliases", suggestion.aliases},
                                {"reason", suggestion.reason},
                                {"count", suggestion.count}};
}

std::string vocabulary_match_key(std::string_view text) {
  return base::text::ascii_lower(fmt::format("{}", fmt::join(base::text::split_white_space(text), " ")));
}

std::vector<VocabularySuggestion> vocabulary_suggestions(std::string_view note_text, const voc::VocabularyStore& store) {
  std::set<std::string, std::less<>> known;
  for (const voc::VocabularyEntry& entry : store.entries)
    for (const std::string& form : entry.surface_forms()) known.insert(vocabulary_match_key(form));

  const note::markdown::SplitNote split = note::markdown::split_frontmatter(note_text);
  std::vector<VocabularySuggestion> suggestions;
  if (auto frontmatter = note::markdown::read_frontmatter(split.frontmatter)) {
    for (const std::string& attendee : frontmatter->normalized_attendees()) {
      std::string name = clean_attendee(attendee);
      if (name.empty()) continue;
      if (!known.insert(vocabulary_match_key(name)).second) continue;
      // A first or last name alone is then not proposed again as a phrase.
      for (std::string_view word : base::text::split_white_space(name)) known.insert(vocabulary_match_key(word));
      suggestions.push_back({.canonical = std::move(name), .kind = "person", .aliases = {},
                             .reason = "attendee not in vocabulary", .count = 1});
    }
  }

  std::map<std::string, std::uint64_t, std::less<>> counts;
  for (std::string& phrase : body_phrases(split.body))
    if (!known.contains(vocabulary_match_key(phrase))) ++counts[std::move(phrase)];
  std::vector<std::pair<std::string, std::uint64_t>> phrases;
  for (auto& [phrase, count] : counts)
    if (count >= 2 && phrase.size() >= 4) phrases.emplace_back(phrase, count);
  // The map already holds byte order; a stable sort by count keeps it for ties.
  std::stable_sort(phrases.begin(), phrases.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (phrases.size() > max_phrases) phrases.resize(max_phrases);
  for (auto& [phrase, count] : phrases)
    suggestions.push_back({.canonical = std::move(phrase), .kind = "term", .aliases = {},
                           .reason = "repeated capitalized phrase in transcript", .count = count});
  if (suggestions.size() > max_suggestions) suggestions.resize(max_suggestions);
  return suggestions;
}

CliResult<graph::GraphStats> rebuild_graph_stats(const config::Config& config) {
  auto answer = graph_projection::graph_worker::run_policy_projection_worker(
      config, PolicyProjectionRequest{PolicyProjectionRequest::RebuildStats{}});
  if (!answer) return std::unexpected(CliError(answer.error().text()));
  return answer_value<graph::GraphStats>(std::move(*answer), ProjectionOperation::RebuildStats,
                                         "policy graph worker returned the wrong rebuild response");
}

CliResult<> cmd_vocabulary(const cli_tree::Vocabulary& command, const config::Config& config) {
  const std::filesystem::path path = voc::vocabulary_path();
  if (const auto* list = std::get_if<cli_tree::vocabulary::List>(&command.command)) return cmd_list(*list, path);
  if (const auto* add = std::get_if<cli_tree::vocabulary::Add>(&command.command)) return cmd_add(*add, path);
  if (const auto* remove = std::get_if<cli_tree::vocabulary::Remove>(&command.command)) return cmd_remove(*remove, path);
  if (const auto* suggest = std::get_if<cli_tree::vocabulary::Suggest>(&command.command))
    return cmd_suggest(*suggest, config, path);
  return cmd_rebuild(std::get<cli_tree::vocabulary::Rebuild>(command.command), config);
}

// ---- People merge ----

ResolvedPerson resolve_graph_person(std::string_view selector, const std::vector<graph::PersonSummary>& people) {
  const std::string_view wanted = base::text::trim_white_space(selector);
  for (const graph::PersonSummary& person : people)
    if (base::text::equals_ignore_ascii_case(person.slug, wanted)) return {person.name, true};
  const graph::PersonSummary* named = nullptr;
  std::size_t matches = 0;
  for (const graph::PersonSummary& person : people)
    if (base::text::equals_ignore_ascii_case(person.name, wanted)) ++matches, named = &person;
  if (matches == 1) return {named->name, true};
  return {std::string(wanted), false};
}

const voc::VocabularyEntry* find_person_vocabulary_entry(const std::vector<voc::VocabularyEntry>& entries,
                                                         std::string_view name) {
  for (const voc::VocabularyEntry& entry : entries)
    if (entry.kind == voc::VocabularyKind::Person && base::text::equals_ignore_ascii_case(entry.canonical, name))
      return &entry;
  return nullptr;
}

CliResult<> cmd_people_merge(const cli_tree::people::Merge& command, const config::Config& config) {
  auto answer = graph_projection::graph_worker::run_policy_projection_worker(
      config, PolicyProjectionRequest{PolicyProjectionRequest::RelationshipMap{.limit = 10'000}});
  if (!answer) return std::unexpected(CliError(answer.error().text()));
  auto people = answer_value<std::vector<graph::PersonSummary>>(
      std::move(*answer), ProjectionOperation::RelationshipMap,
      "policy graph worker returned the wrong relationship response");
  if (!people) return std::unexpected(people.error());

  std::vector<std::string> unresolved;
  const ResolvedPerson canonical = resolve_graph_person(command.canonical, *people);
  if (!canonical.found) unresolved.push_back(canonical.name);
  std::vector<std::string> variants;
  for (const std::string& selector : command.aliases) {
    ResolvedPerson variant = resolve_graph_person(selector, *people);
    if (!variant.found) unresolved.push_back(variant.name);
    const auto same = [&](const std::string& name) { return base::text::equals_ignore_ascii_case(name, variant.name); };
    if (same(canonical.name) || std::any_of(variants.begin(), variants.end(), same)) continue;
    variants.push_back(std::move(variant.name));
  }
  if (variants.empty())
    return std::unexpected(
        CliError(fmt::format("nothing to merge: no variant distinct from canonical \"{}\"", canonical.name)));
  if (!unresolved.empty())
    report(fmt::format("  Note: not currently in the graph, treated as literal name(s): {}", fmt::join(unresolved, ", ")));

  const std::filesystem::path path = voc::vocabulary_path();
  auto saved = voc::update_at(path, [&](voc::VocabularyStore& store) -> voc::Result<void> {
    store.entries.push_back(manual_entry(voc::VocabularyKind::Person, canonical.name, variants, {}));
    return {};
  });
  if (!saved) {
    const auto* conflict = std::get_if<voc::VocabularyError::AliasConflict>(&saved.error().value);
    if (conflict == nullptr) return std::unexpected(vocabulary_failure(saved.error()));
    // The conflict names both canonicals in file order; the other one is the entry
    // that already holds the variant.
    const std::string& other =
        base::text::equals_ignore_ascii_case(conflict->first, canonical.name) ? conflict->second : conflict->first;
    std::string entry_note, remove_hint;
    if (auto again = voc::load_at(path))
      if (const auto* existing = find_person_vocabulary_entry(again->entries, other);
          existing != nullptr && !existing->id.empty()) {
        entry_note = fmt::format(" (vocabulary entry {})", existing->id);
        remove_hint = fmt::format(": pellum vocabulary remove {}", command_word(existing->id));
      }
    return std::unexpected(CliError(fmt::format(
        "\"{}\" is already a confirmed variant of \"{}\"{}. Merge into \"{}\" instead (make it the canonical), or "
        "remove that entry first{}.",
        conflict->form, other, entry_note, other, remove_hint)));
  }

  std::optional<std::uint64_t> people_after;
  if (!command.no_rebuild) {
    if (auto stats = rebuild_graph_stats(config))
      people_after = stats->people_count;
    else
      report(fmt::format("  Saved the merge, but its live projection could not be verified ({}). The correction will "
                         "be read automatically by future graph commands.",
                         stats.error().message()));
  }
  if (command.json)
    return out_json(nlohmann::ordered_json{
        {"canonical", canonical.name},
        {"aliases", variants},
        {"unresolved", unresolved},
        {"saved", true},
        {"rebuilt", people_after.has_value()},
        {"people_before", people->size()},
        {"people_after", people_after ? nlohmann::ordered_json(*people_after) : nlohmann::ordered_json(nullptr)}});
  report(fmt::format("Merged {} variant(s) into \"{}\": {}", variants.size(), canonical.name, fmt::join(variants, ", ")));
  if (people_after)
    err(fmt::format("  Correction verified: {} → {} people in the current projection.\n", people->size(), *people_after));
  else if (command.no_rebuild)
    err("  Saved without validation (--no-rebuild); future graph commands read it automatically.\n");
  return {};
}

}  // namespace orvane::cli_app

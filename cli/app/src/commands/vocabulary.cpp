#include "commands/vocabulary.hpp"

#include <algorithm>
#include <variant>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/meeting_rules.hpp"
#include "app/policy.hpp"
#include "commands/people.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/graph_projection/graph_worker.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "orvane/transcribe/vocabulary_suggestions.hpp"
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
  // As the other reports: a pipe or a file gets the JSON beside the report.
  return json_wanted() ? out_json(voc::to_json(*store)) : CliResult<>{};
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

namespace {

// The meeting a slug or path names, as `get` resolves it. Under a denying assistant
// policy every refusal reads the same, so it tells nothing of what exists.
CliResult<search::AuthorizedMeetingSnapshot> suggestion_source(const std::string& meeting, const config::Config& config,
                                                              bool allowed) {
  const CliError denied("meeting is unavailable under the active assistant policy");
  auto found = slug_or_path(meeting, config);
  if (!found) return std::unexpected(allowed ? std::move(found.error()) : denied);
  if (!*found)
    return std::unexpected(allowed ? CliError(fmt::format("no meeting found matching slug or path: {}", shown(meeting)))
                                   : denied);
  auto snapshot = search::read_authorized_meeting(**found, config, allowed);
  if (!snapshot) return std::unexpected(allowed ? CliError(snapshot.error().text()) : denied);
  return std::move(*snapshot);
}

}  // namespace

CliResult<> cmd_suggest(const cli_tree::vocabulary::Suggest& command, const config::Config& config,
                        const std::filesystem::path& path) {
  const bool allowed = restricted_policy_allows();
  auto snapshot = suggestion_source(command.meeting.string(), config, allowed);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // An unreadable vocabulary only means more suggestions.
  auto store = voc::load_at(path);
  const auto suggestions = voc::vocabulary_suggestions(snapshot->content, store ? *store : voc::VocabularyStore{});
  if (!snapshot->reauthorize_exact(config, allowed))
    return std::unexpected(meeting_changed_error());
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const voc::VocabularySuggestion& suggestion : suggestions) array.push_back(voc::to_json(suggestion));
  if (command.json) return out_json(array);
  const std::string shown_path = shown(command.meeting.string());
  if (suggestions.empty()) {
    report(fmt::format("No vocabulary suggestions found for {}.", shown_path));
  } else {
    std::string out = shown(fmt::format("Vocabulary suggestions for {}:", shown_path)) + "\n";
    for (const voc::VocabularySuggestion& s : suggestions)
      out += shown(fmt::format("  {} [{}] — {} (count: {})", s.canonical, s.kind, s.reason, s.count)) + "\n";
    out += "Suggestions are not applied automatically. Add one with:\n";
    out += "  pellum vocabulary add --kind person \"Name\" --alias Alias\n";
    err(out);
  }
  // As the other reports: a pipe or a file gets the JSON beside the report.
  return json_wanted() ? out_json(array) : CliResult<>{};
}


}  // namespace

std::string command_word(std::string_view word) {
  const bool bare = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || c == '.' || c == '_' || c == '-';
  });
  return bare ? std::string(word) : base::text::shell_quote(word);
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
  // Another merge saving its correction meanwhile changes the inputs under this read;
  // nothing is saved yet, so the read is taken again, a few times.
  auto answer = graph_projection::graph_worker::run_policy_projection_worker(
      config, PolicyProjectionRequest{PolicyProjectionRequest::RelationshipMap{.limit = 10'000}});
  for (int again = 0; again < 3 && !answer && answer.error().text().find("changed") != std::string::npos; ++again)
    answer = graph_projection::graph_worker::run_policy_projection_worker(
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

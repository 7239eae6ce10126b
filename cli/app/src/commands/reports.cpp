#include "commands/reports.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "commands/query_text.hpp"
#include "commands/report_forms.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/config/config.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/summary_lines.hpp"
#include "orvane/speakers/speaker_confirmations.hpp"
#include "orvane/cli_tree/library.hpp"
#include "orvane/cli_tree/queries.hpp"

namespace orvane::cli_app {

namespace {

// One report line on standard error. Titles, tasks and owners come from notes anyone
// may have written: escaped, they cannot drive the terminal.
void report(std::string_view line) { err(shown(line) + "\n"); }

std::string due_or_none(const std::optional<std::string>& due) { return due.value_or("no due date"); }

// A task that already ends with its due date ("Send deck (due Friday)", "... by Friday")
// is not followed by it a second time.
bool task_names_due(std::string_view task, std::string_view due) {
  if (task.ends_with(')')) task.remove_suffix(1);
  if (due.empty() || task.size() <= due.size()) return false;
  const char before = task[task.size() - due.size() - 1];
  return (before == ' ' || before == '(') &&
         base::text::equals_ignore_ascii_case(task.substr(task.size() - due.size()), due);
}

std::string action_line(const search::OpenActionItem& item) {
  // An item nobody owns ("unassigned", "TBD") is its task alone, as the note writes it.
  const std::string owner =
      note::markdown::is_unassigned(item.assignee) ? std::string() : fmt::format("@{}: ", item.assignee);
  if (item.due && task_names_due(item.task, *item.due)) return fmt::format("  {}{}", owner, item.task);
  // A note written before its due phrase was read ("Send deck (by Friday)") has no due
  // field, yet its task says when: "no due date" after it would contradict it.
  if (!item.due && note::due_phrase(item.task)) return fmt::format("  {}{}", owner, item.task);
  return fmt::format("  {}{} ({})", owner, item.task, due_or_none(item.due));
}

CliError search_failure(const SearchError& error) { return CliError(error.text()); }

}  // namespace

search::SpeakerOverlay confirmed_speakers() {
  // The store is read whole once per command, on the first note: a report over a large
  // library would otherwise read every row again for each note. A report reads its
  // notes on several threads, so the first read is made once for all of them.
  using StoreRead = graph::overlays::OverlayResult<graph::overlays::SpeakerConfirmationSet>;
  struct SharedRead {
    std::once_flag once;
    std::optional<StoreRead> read;
    // A name set aside is said once per note and label, however often the report reads it.
    std::mutex said_lock;
    std::set<std::string, std::less<>> said;
  };
  auto shared = std::make_shared<SharedRead>();
  return [shared](const std::filesystem::path& note, std::string_view text,
                  std::vector<note::markdown::SpeakerAttribution>& speaker_map) {
    const auto store = base::overlays::orvane_home_dir() / "overlays.db";
    std::call_once(shared->once, [&] {
      shared->read = graph::overlays::materialize_corrections(
          store, std::chrono::steady_clock::now() + graph::overlays::materialization_budget.time);
    });
    const auto from_read = [&set = *shared->read](const std::filesystem::path&, const std::filesystem::path& meeting,
                                                  std::string_view bytes)
        -> std::expected<std::vector<speakers::overlays::SpeakerConfirmation>, speakers::overlays::ConfirmationError> {
      if (!set) return std::unexpected(speakers::overlays::ConfirmationError::Failed{set.error().text()});
      return set->confirmations_of_note(meeting, bytes);
    };
    const auto confirmations = speakers::overlays::confirmations_on_source_at(store, note, text, from_read);
    if (!confirmations) {
      spdlog::warn("speaker confirmations were left out of the research context store={} note={} error={}",
                   store.string(), note.string(), confirmations.error().text());
      return;
    }
    if (!confirmations->kept.empty()) speakers::overlays::apply_speaker_confirmations(speaker_map, confirmations->kept);
    // Said as the people graph says it, where the name would otherwise leave without a word.
    for (const speakers::overlays::SpeakerConfirmation& c : confirmations->set_aside) {
      const std::lock_guard guard(shared->said_lock);
      if (shared->said.insert(note.native() + '\0' + c.speaker_label).second)
        spdlog::warn("{}: {}", note.native(), speakers::overlays::set_aside_notice(note, c));
    }
  };
}

CliResult<> cmd_actions(const cli_tree::Actions& command, const config::Config& config) {
  if (auto allowed = authorize_restricted_override(command.include_restricted, "cli.actions"); !allowed)
    return allowed;
  const std::optional<std::string_view> assignee =
      command.assignee ? std::optional<std::string_view>(*command.assignee) : std::nullopt;
  auto items = search::find_open_actions(config, assignee, command.include_restricted);
  if (!items) return std::unexpected(search_failure(items.error()));
  if (items->empty()) {
    // The service counts a meetings folder it cannot reach as an empty one: only one that
    // was never made is, and a dangling link or a path out of reach is the failure that
    // the other queries report.
    const bool not_started = library_not_started(config.output_dir);
    if (!not_started && !library_reachable(config.output_dir))
      return std::unexpected(search_failure(SearchError::DirNotFound{config.output_dir}));
    report("No open action items found.");
    if (not_started) err(empty_library_lines(config.output_dir));
    return json_wanted() ? out("[]\n") : CliResult<>{};
  }
  report(fmt::format("Open action items ({}):", items->size()));
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const search::OpenActionItem& item : *items) {
    report(action_line(item));
    report(fmt::format("    from: {} — {}", item.meeting_date, item.meeting_title));
    array.push_back(open_action_hit_json(item));
  }
  return json_wanted() ? out_json(array) : CliResult<>{};
}

CliResult<> cmd_research(const cli_tree::Research& command, const config::Config& config) {
  if (auto allowed = authorize_restricted_override(command.include_restricted, "cli.research"); !allowed)
    return allowed;
  search::SearchFilters filters;
  filters.content_type = command.content_type;
  filters.since = command.since;
  filters.attendee = command.attendee;
  filters.include_restricted = command.include_restricted;
  auto context = search::cross_meeting_research(command.query, config, filters, confirmed_speakers());
  // A meetings folder that was never made is a library with nothing in it yet.
  const bool not_started = !context && library_not_started(config.output_dir, context.error());
  if (not_started) {
    context = search::ResearchContext{};
    context->query = command.query;
  }
  if (!context) return std::unexpected(search_failure(context.error()));
  if (context->related_decisions.empty() && context->related_open_intents.empty() &&
      context->recent_meetings.empty()) {
    report(fmt::format("No cross-meeting results found for {}.", command.query));
    if (not_started) err(empty_library_lines(config.output_dir));
  } else {
    report(fmt::format("Cross-meeting research for {}:", command.query));
    if (!context->related_topics.empty()) {
      std::string labels;
      for (const std::string& label : parenthesized_labels(context->related_topics))
        labels += (labels.empty() ? "" : ", ") + label;
      report("  Related topics: " + labels);
    }
    if (!context->related_decisions.empty()) report("  Recent decisions:");
    for (const search::DecisionReference& d : context->related_decisions)
      report(fmt::format("    {} — {}", d.date, d.what));
    if (!context->related_open_intents.empty()) report("  Open follow-ups:");
    for (const search::IntentReference& i : context->related_open_intents)
      report(fmt::format("    {}: {} ({}{})", intent_kind_report_form(i.kind), i.what,
                         owner_part(i.who, i.who_original, i.who_provenance), due_or_none(i.by_date)));
    if (!context->recent_meetings.empty()) report("  Matching meetings:");
    for (const search::MeetingReference& m : context->recent_meetings)
      report(fmt::format("    {} — {}", m.date, m.title));
  }
  return json_wanted() ? out_json(json::write(*context)) : CliResult<>{};
}

}  // namespace orvane::cli_app

// The report bodies: each walks the re-read notes once in path order, keeps what its
// rules admit and orders the result with stable sorts, so equal dates keep notes in
// path order and entries in front-matter order.
#include "orvane/search/reports.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/note_kinds.hpp"
#include "report_text.hpp"

namespace orvane::search {

namespace fs = std::filesystem;
using note::markdown::Frontmatter;
using note::markdown::IntentKind;

namespace {

constexpr std::string_view log_target = "orvane_core::search";
constexpr std::string_view open_status = "open";

// The note's front matter; none when it has none (silently) or it does not read (with
// the report's warning, when it has one).
std::optional<Frontmatter> policy_metadata(const ReportNote& note, std::string_view uncertain_warning) {
  const auto split = note::markdown::split_frontmatter(note.text);
  if (split.frontmatter.empty()) return std::nullopt;
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm) {
    if (!uncertain_warning.empty()) base::diag::logger(std::string(log_target))->warn("{}", uncertain_warning);
    return std::nullopt;
  }
  return std::move(*fm);
}

bool restricted(const Frontmatter& fm) { return fm.sensitivity == note::markdown::Sensitivity::Restricted; }

std::string search_date(const Frontmatter& fm) { return hit_date(fm); }
std::string type_name(const Frontmatter& fm) { return std::string(note::markdown::written_form(fm.type)); }
std::string lower(std::string_view text) { return base::text::to_lower(text); }

// The instant a note is dated, for ordering by time rather than by text.
std::pair<std::int64_t, std::uint32_t> instant(const Frontmatter& fm) {
  return {base::timefmt::unix_seconds(fm.date), fm.date.nanosecond};
}

bool any_contains(const std::vector<std::string>& entries, std::string_view lowered) {
  return std::ranges::any_of(entries, [&](const std::string& e) { return lower(e).contains(lowered); });
}

// A note read for a report, with what every report derives from it once.
struct KeptNote {
  fs::path path;
  Frontmatter fm;
  std::string date;
  SpeakerLabelMap labels;
};

KeptNote keep(const ReportNote& note, Frontmatter fm, const SpeakerOverlay& overlay) {
  if (overlay) overlay(note.path, note.text, fm.speaker_map);
  KeptNote kept{note.path, std::move(fm), {}, {}};
  kept.date = search_date(kept.fm);
  kept.labels = speaker_label_map(kept.fm.speaker_map);
  return kept;
}

MeetingReference meeting_reference(const KeptNote& note) {
  return {note.path.string(), note.fm.title, note.date, type_name(note.fm)};
}

IntentReference intent_reference(const KeptNote& note, const note::markdown::Intent& intent, ResolvedIdentity who) {
  return {note.path.string(), note.fm.title,           note.date,     type_name(note.fm),
          intent.kind,        intent.what,             std::move(who.who), std::move(who.who_original),
          std::move(who.who_provenance), intent.status, intent.by_date};
}

DecisionReference decision_reference(const KeptNote& note, const note::markdown::Decision& decision) {
  DecisionReference ref;
  ref.path = note.path.string();
  ref.title = note.fm.title;
  ref.date = note.date;
  ref.what = decision.text;
  ref.authority = decision.authority;
  return ref;
}

// The note filters the intent search and the research share; `people_too` lets the
// attendee filter fall back to the `people` list.
bool passes_note_filters(const Frontmatter& fm, const SearchFilters& filters, bool people_too) {
  if (restricted(fm) && !filters.include_restricted) return false;
  if (filters.content_type && *filters.content_type != note::markdown::written_form(fm.type)) return false;
  if (filters.since && search_date(fm) < *filters.since) return false;
  if (filters.attendee) {
    const std::string wanted = lower(*filters.attendee);
    if (!any_contains(fm.attendees, wanted) && !(people_too && any_contains(fm.people, wanted))) return false;
  }
  return true;
}

template <class T>
void newest_first(std::vector<T>& items, std::string T::*date) {
  std::ranges::stable_sort(items, [&](const T& a, const T& b) { return a.*date > b.*date; });
}

template <class T>
void cut(std::vector<T>& items, std::size_t limit) {
  if (items.size() > limit) items.resize(limit);
}

std::vector<TopicSummary> top_topics(const std::map<std::string, std::uint64_t>& counts, std::size_t limit) {
  std::vector<TopicSummary> topics;
  for (const auto& [topic, count] : counts) topics.push_back({topic, count});
  // The map already holds the topics in byte order; a stable sort by count keeps it.
  std::ranges::stable_sort(topics, [](const TopicSummary& a, const TopicSummary& b) { return a.count > b.count; });
  cut(topics, limit);
  return topics;
}

std::string joined_with_spaces(std::initializer_list<const std::optional<std::string>*> parts) {
  std::string out;
  bool first = true;
  for (const auto* part : parts) {
    if (!first) out += ' ';
    first = false;
    if (*part) out += **part;
  }
  return out;
}

bool is_follow_up_kind(IntentKind kind) { return kind == IntentKind::ActionItem || kind == IntentKind::Commitment; }

}  // namespace

// ---- Open actions --------------------------------------------------------------------------------

std::expected<std::vector<OpenActionItem>, SearchError> open_actions_over(const ReportNoteFeed& feed,
                                                                          std::optional<std::string_view> assignee,
                                                                          bool include_restricted) {
  const std::optional<std::string> wanted = assignee ? std::optional(lower(*assignee)) : std::nullopt;
  std::vector<OpenActionItem> items;
  auto walked = feed([&](const ReportNote& note) {
    auto fm = policy_metadata(note, {});
    if (!fm || (restricted(*fm) && !include_restricted)) return;
    const std::string date = search_date(*fm);
    for (const note::markdown::ActionItem& item : fm->action_items) {
      if (item.status != open_status) continue;
      if (wanted && !lower(item.assignee).contains(*wanted)) continue;
      items.push_back({note.path.string(), fm->title, date, item.assignee, item.task, item.due});
    }
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  newest_first(items, &OpenActionItem::meeting_date);
  return items;
}

// ---- Intent search -------------------------------------------------------------------------------

std::expected<std::vector<IntentReference>, SearchError> intents_over(const ReportNoteFeed& feed,
                                                                      std::string_view query,
                                                                      const SearchFilters& filters,
                                                                      const SpeakerOverlay& overlay) {
  const std::string needle = lower(query);
  const std::optional<std::string> owner = filters.owner ? std::optional(lower(*filters.owner)) : std::nullopt;
  std::vector<IntentReference> found;
  auto walked = feed([&](const ReportNote& note) {
    auto fm = policy_metadata(note, "skipping policy-uncertain meeting in intent search");
    if (!fm || !passes_note_filters(*fm, filters, false)) return;
    if (filters.recorded_by &&
        !(fm->recorded_by && lower(*fm->recorded_by).contains(lower(*filters.recorded_by))))
      return;
    const KeptNote kept = keep(note, std::move(*fm), overlay);
    const std::optional<std::string> title = kept.fm.title;
    for (const note::markdown::Intent& intent : kept.fm.intents) {
      if (filters.intent_kind && intent.kind != *filters.intent_kind) continue;
      ResolvedIdentity who = resolve_identity(intent.who, kept.labels);
      if (owner && !identity_matches(who, *owner)) continue;
      const std::optional<std::string> what = intent.what;
      const std::optional<std::string> status = intent.status;
      const std::string text =
          lower(joined_with_spaces({&title, &what, &who.who, &who.who_original, &status, &intent.by_date}));
      if (!needle.empty() && !text.contains(needle)) continue;
      found.push_back(intent_reference(kept, intent, std::move(who)));
    }
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  newest_first(found, &IntentReference::date);
  return found;
}

// ---- Person profile ------------------------------------------------------------------------------

std::expected<PersonProfile, SearchError> profile_over(const ReportNoteFeed& feed, std::string_view name,
                                                       const SpeakerOverlay& overlay) {
  const std::string needle = lower(name);
  std::vector<KeptNote> notes;
  auto walked = feed([&](const ReportNote& note) {
    auto fm = policy_metadata(note, "skipping policy-uncertain meeting in person profile");
    if (!fm) return;
    if (restricted(*fm)) {
      base::diag::logger(std::string(log_target))
          ->debug("skipping restricted meeting in person profile (sensitivity enforcement)");
      return;
    }
    notes.push_back(keep(note, std::move(*fm), overlay));
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::ranges::stable_sort(notes, [](const KeptNote& a, const KeptNote& b) { return instant(a.fm) > instant(b.fm); });

  PersonProfile profile;
  profile.name = std::string(name);
  std::map<std::string, std::uint64_t> topics;
  for (const KeptNote& note : notes) {
    const bool attendee = any_contains(note.fm.attendees, needle);
    bool mentioned = attendee || any_contains(note.fm.people, needle);
    for (const note::markdown::EntityRef& person : note.fm.entities.people)
      mentioned = mentioned || lower(person.label).contains(needle) || any_contains(person.aliases, needle);
    std::vector<std::pair<const note::markdown::Intent*, ResolvedIdentity>> intents;
    bool owns_any = false;
    for (const note::markdown::Intent& intent : note.fm.intents) {
      ResolvedIdentity who = resolve_identity(intent.who, note.labels);
      owns_any = owns_any || identity_matches(who, needle);
      intents.emplace_back(&intent, std::move(who));
    }
    if (!mentioned && !owns_any) continue;

    profile.recent_meetings.push_back(meeting_reference(note));
    for (const note::markdown::Decision& decision : note.fm.decisions) {
      profile.recent_decisions.push_back(decision_reference(note, decision));
      const std::string topic = decision.topic ? *decision.topic : topic_key(decision.text);
      if (!topic.empty()) ++topics[topic];
    }
    for (auto& [intent, who] : intents) {
      const bool owned = identity_matches(who, needle);
      if (owned || attendee) {
        if (const std::string key = topic_key(intent->what); !key.empty()) ++topics[key];
      }
      if (owned && intent->status == open_status && is_follow_up_kind(intent->kind))
        profile.open_intents.push_back(intent_reference(note, *intent, std::move(who)));
    }
  }
  cut(profile.recent_meetings, 5);
  cut(profile.recent_decisions, 5);
  cut(profile.open_intents, 10);
  profile.top_topics = top_topics(topics, 5);
  return profile;
}

// ---- Consistency report --------------------------------------------------------------------------

namespace {

struct TopicDecision {
  DecisionReference ref;
  std::optional<std::string> supersedes;
};

std::vector<std::string_view> words_of(std::string_view phrase) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at <= phrase.size();) {
    const std::size_t space = std::min(phrase.find(' ', at), phrase.size());
    if (space > at) words.push_back(phrase.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

// Whether a latest decision's `supersedes` text names the one earlier decision: by its
// meeting's date, its meeting's title, or two shared words of four bytes or more.
bool supersedes_names(std::string_view named, const DecisionReference& previous) {
  const std::string day = normalize_phrase(std::string_view(previous.date).substr(0, previous.date.find('T')));
  if (!day.empty() && named.contains(day)) return true;
  const std::string title = normalize_phrase(previous.title);
  if (title.size() >= 4 && named.contains(title)) return true;
  const std::string what = normalize_phrase(previous.what);
  if (what.empty()) return false;
  const std::vector<std::string_view> mine = words_of(named);
  std::vector<std::string_view> shared;
  for (std::string_view word : words_of(what)) {
    if (word.size() < 4 || std::ranges::find(shared, word) != shared.end()) continue;
    if (std::ranges::find(mine, word) != mine.end()) shared.push_back(word);
  }
  return shared.size() >= 2;
}

std::optional<DecisionConflict> conflict_of(std::string topic, std::vector<TopicDecision> decisions) {
  std::ranges::stable_sort(decisions, [](const TopicDecision& a, const TopicDecision& b) { return a.ref.date < b.ref.date; });
  std::vector<std::string> phrases;
  for (const TopicDecision& d : decisions) {
    std::string phrase = normalize_phrase(d.ref.what);
    if (std::ranges::find(phrases, phrase) == phrases.end()) phrases.push_back(std::move(phrase));
  }
  if (phrases.size() < 2) return std::nullopt;
  DecisionConflict conflict{std::move(topic), decisions.back().ref, {}, std::nullopt};
  for (std::size_t i = 0; i + 1 < decisions.size(); ++i) conflict.previous.push_back(decisions[i].ref);
  const std::optional<std::string>& supersedes = decisions.back().supersedes;
  if (supersedes && conflict.previous.size() == 1) {
    const std::string valid = base::text::to_valid_utf8(*supersedes);
    const std::string_view trimmed = base::text::trim_white_space(valid);
    const std::string named = normalize_phrase(trimmed);
    if (!named.empty() && supersedes_names(named, conflict.previous.front()))
      conflict.resolution = "Resolved by explicit supersedes: " + std::string(trimmed);
  }
  return conflict;
}

std::vector<std::string> stale_reasons(std::int64_t age_days, std::uint64_t meetings_since,
                                       std::int64_t stale_after_days, const note::markdown::Intent& intent) {
  std::vector<std::string> reasons;
  if (age_days >= stale_after_days) reasons.push_back(std::to_string(age_days) + " days old");
  if (meetings_since > 2) reasons.push_back(std::to_string(meetings_since) + " newer meetings since");
  if (intent.by_date && (meetings_since != 0 || age_days > 0))
    reasons.push_back("still open with due date " + *intent.by_date);
  const std::string who = intent.who ? base::text::to_valid_utf8(*intent.who) : std::string();
  if (base::text::trim_white_space(who).empty()) reasons.push_back("still open without an owner");
  return reasons;
}

}  // namespace

std::expected<ConsistencyReport, SearchError> consistency_over(const ReportNoteFeed& feed,
                                                               std::optional<std::string_view> owner,
                                                               std::int64_t stale_after_days,
                                                               std::chrono::system_clock::time_point now,
                                                               const SpeakerOverlay& overlay) {
  std::vector<KeptNote> notes;
  auto walked = feed([&](const ReportNote& note) {
    auto fm = policy_metadata(note, "skipping policy-uncertain meeting in consistency report");
    if (!fm) return;
    if (restricted(*fm)) {
      base::diag::logger(std::string(log_target))
          ->debug("skipping restricted meeting in consistency report (sensitivity enforcement)");
      return;
    }
    notes.push_back(keep(note, std::move(*fm), overlay));
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::ranges::stable_sort(notes, [](const KeptNote& a, const KeptNote& b) { return instant(a.fm) < instant(b.fm); });

  const std::optional<std::string> wanted = owner ? std::optional(lower(*owner)) : std::nullopt;
  const std::int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::map<std::string, std::vector<TopicDecision>> topics;
  ConsistencyReport report;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const KeptNote& note = notes[i];
    for (const note::markdown::Decision& decision : note.fm.decisions) {
      std::string topic = decision.topic ? topic_key(*decision.topic) : std::string();
      if (topic.empty()) topic = topic_key(decision.text);
      if (topic.empty()) continue;
      topics[topic].push_back({decision_reference(note, decision), decision.supersedes});
    }
    for (const note::markdown::Intent& intent : note.fm.intents) {
      if (!is_follow_up_kind(intent.kind) || intent.status != open_status) continue;
      ResolvedIdentity who = resolve_identity(intent.who, note.labels);
      if (wanted && !identity_matches(who, *wanted)) continue;
      std::uint64_t since = 0;
      const KeptNote* latest = nullptr;
      for (std::size_t j = i + 1; j < notes.size(); ++j) {
        if (instant(notes[j].fm) <= instant(note.fm)) continue;
        ++since;
        latest = &notes[j];
      }
      const std::int64_t age_days = (now_seconds - base::timefmt::unix_seconds(note.fm.date)) / 86400;
      std::vector<std::string> reasons = stale_reasons(age_days, since, stale_after_days, intent);
      if (reasons.empty()) continue;
      DecisionReference entry;
      entry.path = note.path.string();
      entry.title = note.fm.title;
      entry.date = note.date;
      entry.what = intent.what;
      entry.who = std::move(who.who);
      entry.who_original = std::move(who.who_original);
      entry.who_provenance = std::move(who.who_provenance);
      entry.by_date = intent.by_date;
      report.stale_commitments.push_back({intent.kind, std::move(entry), since, age_days, std::move(reasons),
                                          latest ? std::optional(meeting_reference(*latest)) : std::nullopt});
    }
  }
  for (auto& [topic, decisions] : topics)
    if (auto conflict = conflict_of(topic, std::move(decisions))) report.decision_conflicts.push_back(std::move(*conflict));
  std::ranges::stable_sort(report.decision_conflicts, [](const DecisionConflict& a, const DecisionConflict& b) {
    return a.latest.date > b.latest.date;
  });
  std::ranges::stable_sort(report.stale_commitments, [](const StaleCommitment& a, const StaleCommitment& b) {
    return a.entry.date > b.entry.date;
  });
  return report;
}

// ---- Cross-meeting research ----------------------------------------------------------------------

std::expected<ResearchContext, SearchError> research_over(const ReportNoteFeed& feed, std::string_view query,
                                                          const SearchFilters& filters,
                                                          const SpeakerOverlay& overlay) {
  const std::string needle = lower(query);
  ResearchContext context;
  context.query = std::string(query);
  std::map<std::string, std::uint64_t> topics;
  auto walked = feed([&](const ReportNote& note) {
    auto fm = policy_metadata(note, "skipping policy-uncertain meeting in cross-meeting research");
    if (!fm || !passes_note_filters(*fm, filters, true)) return;
    const KeptNote kept = keep(note, std::move(*fm), overlay);
    bool mentions = lower(kept.fm.title).contains(needle) ||
                    (kept.fm.context && lower(*kept.fm.context).contains(needle));
    for (const note::markdown::Decision& decision : kept.fm.decisions) {
      const std::string topic = decision.topic ? *decision.topic : topic_key(decision.text);
      if (!lower(topic + " " + decision.text).contains(needle)) continue;
      if (!topic.empty()) ++topics[topic];
      context.related_decisions.push_back(decision_reference(kept, decision));
      mentions = true;
    }
    for (const note::markdown::Intent& intent : kept.fm.intents) {
      ResolvedIdentity who = resolve_identity(intent.who, kept.labels);
      const std::optional<std::string> what = intent.what;
      const std::optional<std::string> status = intent.status;
      if (!lower(joined_with_spaces({&what, &who.who, &who.who_original, &status, &intent.by_date})).contains(needle))
        continue;
      if (const std::string key = topic_key(intent.what); !key.empty()) ++topics[key];
      if (intent.status == open_status)
        context.related_open_intents.push_back(intent_reference(kept, intent, std::move(who)));
      mentions = true;
    }
    if (mentions) context.recent_meetings.push_back(meeting_reference(kept));
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  newest_first(context.related_decisions, &DecisionReference::date);
  newest_first(context.related_open_intents, &IntentReference::date);
  newest_first(context.recent_meetings, &MeetingReference::date);
  cut(context.related_decisions, 10);
  cut(context.related_open_intents, 10);
  cut(context.recent_meetings, 10);
  context.related_topics = top_topics(topics, 5);
  return context;
}

}  // namespace orvane::search

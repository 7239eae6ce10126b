// The reports' steps: what each note contributes, then the parts combined in path
// order and the result ordered with stable sorts, so equal dates keep notes in path
// order and entries in front-matter order.
#include "orvane/search/reports.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/note/note_kinds.hpp"
#include "report_steps.hpp"
#include "report_text.hpp"

namespace orvane::search {

namespace fs = std::filesystem;
using note::markdown::Frontmatter;
using note::markdown::IntentKind;

namespace {

constexpr std::string_view log_target = "orvane_core::search";
constexpr std::string_view open_status = "open";

// The note's front matter; none when it has none or it does not read, which sets
// `unreadable` (the report names it as it adds the note's part, in path order).
std::optional<Frontmatter> policy_metadata(const ReportNote& note, std::optional<report_steps::LeftOut>& unreadable) {
  const auto split = note::markdown::split_frontmatter(note.text);
  if (!split.frontmatter.empty())
    if (auto fm = note::markdown::read_frontmatter(split.frontmatter)) return std::move(*fm);
  unreadable = note::markdown::left_out_fault(note.path, note.text);
  return std::nullopt;
}

void name_left_out(const std::optional<report_steps::LeftOut>& unreadable) {
  if (unreadable) note::markdown::warn_left_out(*unreadable);
}

void debug(std::string_view message) { base::diag::logger(std::string(log_target))->debug("{}", message); }

bool restricted(const Frontmatter& fm) { return fm.sensitivity == note::markdown::Sensitivity::Restricted; }

std::string search_date(const Frontmatter& fm) { return hit_date(fm); }
std::string type_name(const Frontmatter& fm) { return std::string(note::markdown::written_form(fm.type)); }
std::string lower(std::string_view text) { return base::text::to_lower(text); }

// The instant a note is dated, for ordering by time rather than by text.
report_steps::Instant instant(const Frontmatter& fm) {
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

namespace report_steps {

// ---- Open actions --------------------------------------------------------------------------------

OpenActions::OpenActions(std::optional<std::string_view> assignee, bool include_restricted)
    : wanted_(assignee ? std::optional(lower(*assignee)) : std::nullopt), include_restricted_(include_restricted) {}

OpenActions::Part OpenActions::part(const ReportNote& note) const {
  Part part;
  auto fm = policy_metadata(note, part.unreadable);
  if (!fm || (restricted(*fm) && !include_restricted_)) return part;
  const std::string date = search_date(*fm);
  for (const note::markdown::ActionItem& item : fm->action_items) {
    if (item.status != open_status) continue;
    if (wanted_ && !lower(item.assignee).contains(*wanted_)) continue;
    part.items.push_back({note.path.string(), fm->title, date, item.assignee, item.task, item.due});
  }
  return part;
}

void OpenActions::add(Part part) {
  name_left_out(part.unreadable);
  std::ranges::move(part.items, std::back_inserter(items_));
}

OpenActions::Result OpenActions::finish() {
  newest_first(items_, &OpenActionItem::meeting_date);
  return std::move(items_);
}

// ---- Intent search -------------------------------------------------------------------------------

Intents::Intents(std::string_view query, const SearchFilters& filters, const SpeakerOverlay& overlay)
    : needle_(lower(query)),
      owner_(filters.owner ? std::optional(lower(*filters.owner)) : std::nullopt),
      filters_(filters),
      overlay_(&overlay) {}

Intents::Part Intents::part(const ReportNote& note) const {
  Part part;
  auto fm = policy_metadata(note, part.unreadable);
  if (!fm || !passes_note_filters(*fm, filters_, false)) return part;
  if (filters_.recorded_by && !(fm->recorded_by && lower(*fm->recorded_by).contains(lower(*filters_.recorded_by))))
    return part;
  const KeptNote kept = keep(note, std::move(*fm), *overlay_);
  const std::optional<std::string> title = kept.fm.title;
  for (const note::markdown::Intent& intent : kept.fm.intents) {
    if (filters_.intent_kind && intent.kind != *filters_.intent_kind) continue;
    ResolvedIdentity who = resolve_identity(intent.who, kept.labels);
    if (owner_ && !identity_matches(who, *owner_)) continue;
    const std::optional<std::string> what = intent.what;
    const std::optional<std::string> status = intent.status;
    const std::string text =
        lower(joined_with_spaces({&title, &what, &who.who, &who.who_original, &status, &intent.by_date}));
    if (!needle_.empty() && !text.contains(needle_)) continue;
    part.found.push_back(intent_reference(kept, intent, std::move(who)));
  }
  return part;
}

void Intents::add(Part part) {
  name_left_out(part.unreadable);
  std::ranges::move(part.found, std::back_inserter(found_));
}

Intents::Result Intents::finish() {
  newest_first(found_, &IntentReference::date);
  return std::move(found_);
}

// ---- Person profile ------------------------------------------------------------------------------

Profile::Profile(std::string_view name, const SpeakerOverlay& overlay)
    : name_(name), needle_(lower(name)), overlay_(&overlay) {}

Profile::Part Profile::part(const ReportNote& note) const {
  Part part;
  auto fm = policy_metadata(note, part.unreadable);
  if (!fm) return part;
  part.restricted = restricted(*fm);
  if (part.restricted) return part;
  const KeptNote kept = keep(note, std::move(*fm), *overlay_);
  part.instant = instant(kept.fm);

  const bool attendee = any_contains(kept.fm.attendees, needle_);
  bool mentioned = attendee || any_contains(kept.fm.people, needle_);
  for (const note::markdown::EntityRef& person : kept.fm.entities.people)
    mentioned = mentioned || lower(person.label).contains(needle_) || any_contains(person.aliases, needle_);
  std::vector<std::pair<const note::markdown::Intent*, ResolvedIdentity>> intents;
  bool owns_any = false;
  for (const note::markdown::Intent& intent : kept.fm.intents) {
    ResolvedIdentity who = resolve_identity(intent.who, kept.labels);
    owns_any = owns_any || identity_matches(who, needle_);
    intents.emplace_back(&intent, std::move(who));
  }
  part.concerned = mentioned || owns_any;
  if (!part.concerned) return part;

  part.meeting = meeting_reference(kept);
  for (const note::markdown::Decision& decision : kept.fm.decisions) {
    part.decisions.push_back(decision_reference(kept, decision));
    std::string topic = decision.topic ? *decision.topic : topic_key(decision.text);
    if (!topic.empty()) part.topics.push_back(std::move(topic));
  }
  for (auto& [intent, who] : intents) {
    const bool owned = identity_matches(who, needle_);
    if (owned || attendee) {
      if (std::string key = topic_key(intent->what); !key.empty()) part.topics.push_back(std::move(key));
    }
    if (owned && intent->status == open_status && is_follow_up_kind(intent->kind))
      part.open_intents.push_back(intent_reference(kept, *intent, std::move(who)));
  }
  return part;
}

void Profile::add(Part part) {
  name_left_out(part.unreadable);
  if (part.restricted) debug("skipping restricted meeting in person profile (sensitivity enforcement)");
  if (part.concerned) concerned_.push_back(std::move(part));
}

Profile::Result Profile::finish() {
  // Stable: notes of one instant stay in path order.
  std::ranges::stable_sort(concerned_, [](const Part& a, const Part& b) { return a.instant > b.instant; });
  PersonProfile profile;
  profile.name = std::move(name_);
  std::map<std::string, std::uint64_t> topics;
  for (Part& part : concerned_) {
    profile.recent_meetings.push_back(std::move(part.meeting));
    std::ranges::move(part.decisions, std::back_inserter(profile.recent_decisions));
    std::ranges::move(part.open_intents, std::back_inserter(profile.open_intents));
    for (const std::string& topic : part.topics) ++topics[topic];
  }
  cut(profile.recent_meetings, 5);
  cut(profile.recent_decisions, 5);
  cut(profile.open_intents, 10);
  profile.top_topics = top_topics(topics, 5);
  return profile;
}

}  // namespace report_steps

// ---- Consistency report --------------------------------------------------------------------------

namespace {

using TopicDecision = report_steps::Consistency::TopicDecision;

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
                                       std::int64_t stale_after_days, const std::optional<std::string>& by_date,
                                       const std::optional<std::string>& who_as_written) {
  std::vector<std::string> reasons;
  if (age_days >= stale_after_days) reasons.push_back(std::to_string(age_days) + " days old");
  if (meetings_since > 2) reasons.push_back(std::to_string(meetings_since) + " newer meetings since");
  if (by_date && (meetings_since != 0 || age_days > 0)) reasons.push_back("still open with due date " + *by_date);
  const std::string who = who_as_written ? base::text::to_valid_utf8(*who_as_written) : std::string();
  if (base::text::trim_white_space(who).empty()) reasons.push_back("still open without an owner");
  return reasons;
}

}  // namespace

namespace report_steps {

Consistency::Consistency(std::optional<std::string_view> owner, std::int64_t stale_after_days,
                         std::chrono::system_clock::time_point now, const SpeakerOverlay& overlay)
    : wanted_(owner ? std::optional(lower(*owner)) : std::nullopt),
      stale_after_days_(stale_after_days),
      now_(now),
      overlay_(&overlay) {}

Consistency::Part Consistency::part(const ReportNote& note) const {
  Part part;
  auto fm = policy_metadata(note, part.unreadable);
  if (!fm) return part;
  part.restricted = restricted(*fm);
  if (part.restricted) return part;
  const KeptNote kept = keep(note, std::move(*fm), *overlay_);
  part.kept = true;
  part.instant = instant(kept.fm);
  part.meeting = meeting_reference(kept);
  for (const note::markdown::Decision& decision : kept.fm.decisions) {
    std::string topic = decision.topic ? topic_key(*decision.topic) : std::string();
    if (topic.empty()) topic = topic_key(decision.text);
    if (topic.empty()) continue;
    part.decisions.push_back({std::move(topic), decision_reference(kept, decision), decision.supersedes});
  }
  for (const note::markdown::Intent& intent : kept.fm.intents) {
    if (!is_follow_up_kind(intent.kind) || intent.status != open_status) continue;
    ResolvedIdentity who = resolve_identity(intent.who, kept.labels);
    if (wanted_ && !identity_matches(who, *wanted_)) continue;
    DecisionReference entry;
    entry.path = kept.path.string();
    entry.title = kept.fm.title;
    entry.date = kept.date;
    entry.what = intent.what;
    entry.who = std::move(who.who);
    entry.who_original = std::move(who.who_original);
    entry.who_provenance = std::move(who.who_provenance);
    entry.by_date = intent.by_date;
    part.follow_ups.push_back({intent.kind, std::move(entry), intent.who});
  }
  return part;
}

void Consistency::add(Part part) {
  name_left_out(part.unreadable);
  if (part.restricted) debug("skipping restricted meeting in consistency report (sensitivity enforcement)");
  if (part.kept) kept_.push_back(std::move(part));
}

Consistency::Result Consistency::finish() {
  // Stable: notes of one instant stay in path order.
  std::ranges::stable_sort(kept_, [](const Part& a, const Part& b) { return a.instant < b.instant; });
  const std::int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
  std::map<std::string, std::vector<TopicDecision>> topics;
  ConsistencyReport report;
  for (Part& note : kept_) {
    for (TopicDecision& decision : note.decisions) topics[decision.topic].push_back(std::move(decision));
    if (note.follow_ups.empty()) continue;
    // The notes dated after this one are the sorted tail past its instant; the newest
    // of them is the last note of all.
    const auto later = std::ranges::upper_bound(kept_, note.instant, {}, &Part::instant);
    const auto since = static_cast<std::uint64_t>(kept_.end() - later);
    const Part* latest = since != 0 ? &kept_.back() : nullptr;
    const std::int64_t age_days = (now_seconds - note.instant.first) / 86400;
    for (FollowUp& follow_up : note.follow_ups) {
      std::vector<std::string> reasons =
          stale_reasons(age_days, since, stale_after_days_, follow_up.entry.by_date, follow_up.who_as_written);
      if (reasons.empty()) continue;
      report.stale_commitments.push_back({follow_up.kind, std::move(follow_up.entry), since, age_days,
                                          std::move(reasons),
                                          latest ? std::optional(latest->meeting) : std::nullopt});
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

Research::Research(std::string_view query, const SearchFilters& filters, const SpeakerOverlay& overlay)
    : needle_(lower(query)), filters_(filters), overlay_(&overlay) {
  context_.query = std::string(query);
}

Research::Part Research::part(const ReportNote& note) const {
  Part part;
  auto fm = policy_metadata(note, part.unreadable);
  if (!fm || !passes_note_filters(*fm, filters_, true)) return part;
  const KeptNote kept = keep(note, std::move(*fm), *overlay_);
  bool mentions =
      lower(kept.fm.title).contains(needle_) || (kept.fm.context && lower(*kept.fm.context).contains(needle_));
  for (const note::markdown::Decision& decision : kept.fm.decisions) {
    std::string topic = decision.topic ? *decision.topic : topic_key(decision.text);
    if (!lower(topic + " " + decision.text).contains(needle_)) continue;
    if (!topic.empty()) part.topics.push_back(std::move(topic));
    part.decisions.push_back(decision_reference(kept, decision));
    mentions = true;
  }
  for (const note::markdown::Intent& intent : kept.fm.intents) {
    ResolvedIdentity who = resolve_identity(intent.who, kept.labels);
    const std::optional<std::string> what = intent.what;
    const std::optional<std::string> status = intent.status;
    if (!lower(joined_with_spaces({&what, &who.who, &who.who_original, &status, &intent.by_date})).contains(needle_))
      continue;
    if (std::string key = topic_key(intent.what); !key.empty()) part.topics.push_back(std::move(key));
    if (intent.status == open_status) part.open_intents.push_back(intent_reference(kept, intent, std::move(who)));
    mentions = true;
  }
  if (mentions) part.meeting = meeting_reference(kept);
  return part;
}

void Research::add(Part part) {
  name_left_out(part.unreadable);
  std::ranges::move(part.decisions, std::back_inserter(context_.related_decisions));
  std::ranges::move(part.open_intents, std::back_inserter(context_.related_open_intents));
  for (const std::string& topic : part.topics) ++topics_[topic];
  if (part.meeting) context_.recent_meetings.push_back(std::move(*part.meeting));
}

Research::Result Research::finish() {
  newest_first(context_.related_decisions, &DecisionReference::date);
  newest_first(context_.related_open_intents, &IntentReference::date);
  newest_first(context_.recent_meetings, &MeetingReference::date);
  cut(context_.related_decisions, 10);
  cut(context_.related_open_intents, 10);
  cut(context_.recent_meetings, 10);
  context_.related_topics = top_topics(topics_, 5);
  return std::move(context_);
}

}  // namespace report_steps

// ---- Over a feed of notes ------------------------------------------------------------------------

std::expected<std::vector<OpenActionItem>, SearchError> open_actions_over(const ReportNoteFeed& feed,
                                                                          std::optional<std::string_view> assignee,
                                                                          bool include_restricted) {
  return report_steps::run_over_feed(feed, report_steps::OpenActions(assignee, include_restricted));
}

std::expected<std::vector<IntentReference>, SearchError> intents_over(const ReportNoteFeed& feed,
                                                                      std::string_view query,
                                                                      const SearchFilters& filters,
                                                                      const SpeakerOverlay& overlay) {
  return report_steps::run_over_feed(feed, report_steps::Intents(query, filters, overlay));
}

std::expected<PersonProfile, SearchError> profile_over(const ReportNoteFeed& feed, std::string_view name,
                                                       const SpeakerOverlay& overlay) {
  return report_steps::run_over_feed(feed, report_steps::Profile(name, overlay));
}

std::expected<ConsistencyReport, SearchError> consistency_over(const ReportNoteFeed& feed,
                                                               std::optional<std::string_view> owner,
                                                               std::int64_t stale_after_days,
                                                               std::chrono::system_clock::time_point now,
                                                               const SpeakerOverlay& overlay) {
  return report_steps::run_over_feed(feed, report_steps::Consistency(owner, stale_after_days, now, overlay));
}

std::expected<ResearchContext, SearchError> research_over(const ReportNoteFeed& feed, std::string_view query,
                                                          const SearchFilters& filters,
                                                          const SpeakerOverlay& overlay) {
  return report_steps::run_over_feed(feed, report_steps::Research(query, filters, overlay));
}

}  // namespace orvane::search

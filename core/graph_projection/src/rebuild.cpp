// The rebuild: every captured note, one by one in capture order, becomes its meeting
// row, its people, decisions, commitments and topics, all in one transaction. The
// people table lives in memory beside the rows, so each person's name, aliases and
// first and last meeting are merged without reading the database back; first_seen and
// last_seen are chosen by instant, since each date keeps its own note's offset and a
// later meeting held further east reads as an earlier text.
#include "orvane/graph_projection/rebuild.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <set>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/graph_projection/entity_cluster.hpp"
#include "orvane/graph_projection/inputs.hpp"
#include "orvane/graph_projection/projection_frontmatter.hpp"
#include "orvane/knowledge/slug.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/names.hpp"
#include "orvane/note/note_identity.hpp"
#include "orvane/note/speaker_label.hpp"

namespace orvane::graph_projection {
namespace {

namespace md = note::markdown;
namespace pid = speakers::person_identity;
using storage::sqlite::Connection;
using storage::sqlite::Statement;

using Status = std::expected<void, GraphError>;

// Parameters bound in order from ?1; nullptr binds NULL.
Status bind_one(Statement& stmt, int index, std::int64_t value) {
  if (auto ok = stmt.bind(index, value); !ok) return std::unexpected(GraphError(ok.error()));
  return {};
}
Status bind_one(Statement& stmt, int index, std::string_view value) {
  if (auto ok = stmt.bind(index, value); !ok) return std::unexpected(GraphError(ok.error()));
  return {};
}
Status bind_one(Statement& stmt, int index, std::nullptr_t) {
  if (auto ok = stmt.bind_null(index); !ok) return std::unexpected(GraphError(ok.error()));
  return {};
}
template <class T>
Status bind_one(Statement& stmt, int index, const std::optional<T>& value) {
  if (value) return bind_one(stmt, index, *value);
  return bind_one(stmt, index, nullptr);
}

// The rebuild's statements, each prepared once and reset for every use: preparing one
// per row cost more than running it.
class Statements {
 public:
  explicit Statements(Connection& db) : db_(db) {}

  template <class... Args>
  std::expected<Statement*, GraphError> bound(std::string_view sql, const Args&... args) {
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
      auto stmt = db_.prepare(sql);
      if (!stmt) return std::unexpected(GraphError(stmt.error()));
      found = prepared_.emplace(std::string(sql), std::move(*stmt)).first;
    }
    Statement& stmt = found->second;
    stmt.reset();
    int index = 0;
    Status status;
    ((status = status ? bind_one(stmt, ++index, args) : status), ...);
    if (!status) return std::unexpected(status.error());
    return &stmt;
  }

  template <class... Args>
  Status run(std::string_view sql, const Args&... args) {
    auto stmt = bound(sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    auto ok = (*stmt)->run();
    (*stmt)->reset();
    if (!ok) return std::unexpected(GraphError(ok.error()));
    return {};
  }

  // A single-row reader: column 0 of the one row; no row is an error.
  std::expected<std::int64_t, GraphError> read_id(std::string_view sql, std::string_view key) {
    auto stmt = bound(sql, key);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = (*stmt)->step();
    const std::int64_t id = row && *row ? (*stmt)->column_int64(0) : 0;
    (*stmt)->reset();
    if (!row) return std::unexpected(GraphError(row.error()));
    if (!*row) return std::unexpected(GraphError(storage::sqlite::Error{0, fmt::format("no row for {}", sql)}));
    return id;
  }

 private:
  Connection& db_;
  std::map<std::string, Statement, std::less<>> prepared_;
};

pid::PersonLink link_of(const md::EntityRef& ref) { return {ref.slug, ref.label, ref.aliases}; }

// Trimmed, without leading "@" marks, trimmed again: the text the identity index looks up.
std::string lookup_text(std::string_view text) {
  const std::string t = base::text::trimmed_valid_utf8(text);
  std::string_view rest = t;
  while (rest.starts_with('@')) rest.remove_prefix(1);
  return base::text::trimmed_valid_utf8(rest);
}

// The corrections' person references, indexed once for the whole rebuild. A note's
// index holds its own references and only those correction persons the note can reach
// (by a name or slug it looks up, or by sharing a person with one of its references):
// a person it cannot reach changes none of its answers, so the index answers as if
// every correction were in it.
class CorrectionIndex {
 public:
  explicit CorrectionIndex(std::span<const md::EntityRef> refs) {
    for (const md::EntityRef& ref : refs) links_.push_back(link_of(ref));
    index_ = pid::build_identity_index(links_, {});
    for (std::size_t p = 0; p < index_.people.size(); ++p) by_identity_slug_[index_.people[p].slug].push_back(p);
    refs_of_.resize(index_.people.size());
    for (std::size_t r = 0; r < links_.size(); ++r) {
      const auto identity = pid::identity_from_entity(links_[r]);
      if (!identity) continue;
      const auto position = person_of(*identity);
      if (position) refs_of_[*position].push_back(r);
    }
    reached_.assign(index_.people.size(), false);
  }

  // Marks the persons stored under `text`'s name or slug.
  void reach_text(std::string_view text) {
    const std::string clean = lookup_text(text);
    if (clean.empty()) return;
    for (std::size_t p : index_.lookup_name(clean)) mark(p);
    if (const auto found = index_.by_slug.find(knowledge::slugify(clean)); found != index_.by_slug.end())
      for (std::size_t p : found->second) mark(p);
  }

  // Marks what a note's reference reaches: its texts, and the person it would merge with.
  void reach_reference(const pid::PersonLink& link) {
    reach_text(link.label);
    reach_text(link.slug);
    if (const auto identity = pid::identity_from_entity(link)) {
      reach_text(identity->slug);
      if (const auto position = person_of(*identity)) mark(*position);
    }
  }

  // The reached persons' references, in store order, appended to `links`; the marks cleared.
  void take_reached(std::vector<pid::PersonLink>& links) {
    std::vector<std::size_t> refs;
    for (std::size_t p : touched_) {
      refs.insert(refs.end(), refs_of_[p].begin(), refs_of_[p].end());
      reached_[p] = false;
    }
    touched_.clear();
    std::ranges::sort(refs);
    for (std::size_t r : refs) links.push_back(links_[r]);
  }

 private:
  // The person a reference with this identity merges into: same slug, same name but
  // for ASCII case.
  std::optional<std::size_t> person_of(const pid::Identity& identity) const {
    const auto found = by_identity_slug_.find(identity.slug);
    if (found == by_identity_slug_.end()) return std::nullopt;
    for (std::size_t p : found->second)
      if (base::text::equals_ignore_ascii_case(index_.people[p].name, identity.name)) return p;
    return std::nullopt;
  }
  void mark(std::size_t p) {
    if (!reached_[p]) touched_.push_back(p);
    reached_[p] = true;
  }

  std::vector<pid::PersonLink> links_;
  pid::IdentityIndex index_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_identity_slug_;
  std::vector<std::vector<std::size_t>> refs_of_;
  std::vector<bool> reached_;
  std::vector<std::size_t> touched_;
};

struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanosecond = 0;
  auto operator<=>(const Instant&) const = default;
};

struct PersonRow {
  std::string name;
  std::vector<std::string> aliases;
  std::string first_seen, last_seen;
  Instant first, last;
  std::int64_t meeting_count = 0;
  std::optional<std::int64_t> id;
};

struct CommitmentEntry {
  std::optional<std::int64_t> person_id;
  std::string text;
  std::string status;
  std::optional<std::string> due;
  std::string_view type;
};

std::string aliases_json(const std::vector<std::string>& aliases) {
  try {
    return nlohmann::json(aliases).dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

// The note's date in the note's own offset: the record holds the instant in local time,
// so the offset comes from the written value when it names the same instant; a date
// written without one is local.
std::string meeting_date(std::string_view block, const md::LocalDateTime& date) {
  if (const auto written = md::extract_field(block, "date")) {
    if (const auto own = base::timefmt::parse_rfc3339(*written);
        own && base::timefmt::unix_seconds(*own) == base::timefmt::unix_seconds(date) &&
        own->nanosecond == date.nanosecond)
      return base::timefmt::format_rfc3339(*own);
  }
  return base::timefmt::format_rfc3339(date);
}

bool is_high(const md::SpeakerAttribution& entry) { return entry.confidence == md::AttributionConfidence::High; }

// "SPEAKER_1" exactly as diarization writes it stands for a voice nobody has named yet,
// never for a person: it gets no row, whichever field of the note carries it.
bool is_unnamed_label(std::string_view text) {
  const auto parsed = note::parse_speaker_label(text);
  return parsed && !parsed->name && parsed->label == text;
}

// The name a speaker label stands for in this note: the first confident entry's.
std::string mapped_name(std::span<const md::SpeakerAttribution> merged, std::string_view name) {
  for (const auto& entry : merged)
    if (is_high(entry) && base::text::equals_ignore_ascii_case(entry.speaker_label, name)) return entry.name;
  return std::string(name);
}

bool is_commitment_intent(const md::Intent& intent) {
  return intent.kind == md::IntentKind::ActionItem || intent.kind == md::IntentKind::Commitment;
}
bool is_live_status(std::string_view status) { return status == "open" || status == "stale"; }

class Rebuild {
 public:
  Rebuild(Connection& db, std::span<const md::EntityRef> correction_people, ProjectionBudget& budget,
          ProjectionDeadline deadline)
      : statements_(db), budget_(budget), deadline_(deadline), now_(std::chrono::system_clock::now()),
        correction_people_(correction_people), corrections_(correction_people) {}

  // The corrections' references are the same for every note: charged once here.
  Status charge_corrections() {
    for (const md::EntityRef& ref : correction_people_)
      if (auto ok = charge_entity(budget_, ref, deadline_); !ok) return ok;
    return {};
  }

  Status note(const CapturedSource& source);

  std::vector<CorpusRevisionRecord> projected;
  std::size_t people_count() const { return people_.size(); }
  std::size_t topic_count() const { return topic_ids_.size(); }
  std::uint64_t meetings = 0;
  std::uint64_t commitments = 0;

 private:
  Status check_fields(const md::Frontmatter& fm) const;
  Status charge(std::uint64_t items) { return charge_items(budget_, items, deadline_); }
  Status charge_text(std::string_view text) { return charge_entity_string(budget_, text.size(), deadline_); }
  Status add_person(const MeetingPerson& person, std::int64_t meeting_id, const std::string& date, Instant at);
  Status add_commitments(const md::Frontmatter& fm, std::span<const md::SpeakerAttribution> merged,
                         const pid::IdentityIndex& index, std::int64_t meeting_id, const std::string& date);
  Status add_topics(const md::Frontmatter& fm, std::int64_t meeting_id);
  std::optional<std::int64_t> person_id_of(const pid::IdentityIndex& index, const std::string& owner) const;
  std::pair<std::optional<std::string>, std::optional<std::int64_t>> owner_of(std::span<const md::SpeakerAttribution> merged,
                                                                       const pid::IdentityIndex& index,
                                                                       std::string_view text) const;

  Statements statements_;
  ProjectionBudget& budget_;
  ProjectionDeadline deadline_;
  std::chrono::system_clock::time_point now_;
  std::span<const md::EntityRef> correction_people_;
  CorrectionIndex corrections_;
  std::map<std::string, PersonRow, std::less<>> people_;
  std::map<std::string, std::int64_t, std::less<>> topic_ids_;
  std::set<std::string> copies_;  // `copy_identity` of each note projected
};

Status Rebuild::check_fields(const md::Frontmatter& fm) const {
  std::vector<std::string_view> texts;
  for (const auto& a : fm.attendees) texts.push_back(a);
  for (const auto& p : fm.people) texts.push_back(p);
  for (const auto& item : fm.action_items) texts.push_back(item.assignee);
  for (const auto& intent : fm.intents)
    if (intent.who) texts.push_back(*intent.who);
  for (const auto& entry : fm.speaker_map) {
    texts.push_back(entry.speaker_label);
    texts.push_back(entry.name);
  }
  for (const auto& ref : fm.entities.people) {
    texts.push_back(ref.slug);
    texts.push_back(ref.label);
    for (const auto& alias : ref.aliases) texts.push_back(alias);
  }
  for (std::string_view text : texts)
    if (auto ok = check_entity_field(text.size()); !ok) return ok;
  return {};
}

Status Rebuild::note(const CapturedSource& source) {
  const auto [block, body] = md::split_frontmatter(source.content);
  // The capture's parse of this very content, when it came with one.
  std::optional<md::Frontmatter> parsed;
  if (!source.frontmatter) {
    parsed = parse_frontmatter(block);
    if (!parsed) return {};  // not a note the projection can read: skipped, as if absent
  }
  const md::Frontmatter& fm = source.frontmatter ? *source.frontmatter : *parsed;
  if (auto ok = check_fields(fm); !ok) return ok;
  projected.push_back({source.path.native(), source.content_sha256});
  // A copy of a note already projected (a file manager's, a sync tool's) is that
  // meeting again, not another one.
  if (!copies_.insert(md::copy_identity(source.content)).second) return {};

  const std::string date = meeting_date(block, fm.date);
  const Instant at{base::timefmt::unix_seconds(fm.date), fm.date.nanosecond};
  auto labels = transcript_speaker_labels(body, budget_, deadline_);
  if (!labels) return std::unexpected(labels.error());
  const std::vector<md::SpeakerAttribution> merged =
      apply_speaker_corrections(fm.speaker_map, source.speaker_corrections, *labels);
  if (auto ok = charge(labels->size() + fm.people.size() + fm.entities.people.size() + fm.intents.size() +
                       fm.action_items.size() + fm.decisions.size() + fm.attendees.size() + fm.tags.size() +
                       merged.size());
      !ok)
    return ok;

  const std::string path = base::text::to_valid_utf8(source.path.native());
  if (auto ok = statements_.run("INSERT OR IGNORE INTO meetings (path, title, date, duration_secs, content_type) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)",
                    std::string_view(path), std::string_view(fm.title), std::string_view(date),
                    duration_secs(fm.duration), md::written_form(fm.type));
      !ok)
    return ok;
  const auto meeting_id = statements_.read_id("SELECT id FROM meetings WHERE path = ?1", path);
  if (!meeting_id) return std::unexpected(meeting_id.error());
  ++meetings;

  for (const md::Decision& decision : fm.decisions) {
    for (const auto& text : {std::optional<std::string>(decision.text), decision.topic, decision.authority})
      if (text)
        if (auto ok = check_entity_field(text->size()); !ok) return ok;
    if (auto ok = charge_text(decision.text); !ok) return ok;
    if (decision.topic)
      if (auto ok = charge_text(*decision.topic); !ok) return ok;
    if (auto ok = statements_.run("INSERT INTO decisions (meeting_id, text, topic, authority) VALUES (?1, ?2, ?3, ?4)",
                      *meeting_id, std::string_view(decision.text), decision.topic, decision.authority);
        !ok)
      return ok;
  }

  // Each attendee as the person it names ("Ann Lee <ann@x.io>" is Ann Lee), once.
  const std::vector<std::string> attendees = note::attendee_people(fm.normalized_attendees());
  std::vector<std::string> names = attendees;
  names.insert(names.end(), fm.people.begin(), fm.people.end());
  names.insert(names.end(), labels->begin(), labels->end());
  for (const auto& entry : merged)
    if (is_high(entry)) names.push_back(entry.name);
  for (const auto& item : fm.action_items) names.push_back(item.assignee);
  for (const auto& intent : fm.intents)
    if (intent.who) names.push_back(*intent.who);
  for (const std::string& name : names)
    if (auto ok = charge_text(name); !ok) return ok;
  for (const auto& entry : merged)
    if (auto ok = charge_text(entry.speaker_label); !ok) return ok;

  std::vector<pid::PersonLink> links;
  for (const md::EntityRef& ref : fm.entities.people) {
    if (auto ok = charge_entity(budget_, ref, deadline_); !ok) return ok;
    links.push_back(link_of(ref));
    corrections_.reach_reference(links.back());
  }
  for (const std::string& name : names) {
    corrections_.reach_text(name);
    corrections_.reach_text(mapped_name(merged, name));
  }
  corrections_.take_reached(links);
  const pid::IdentityIndex index = pid::build_identity_index(links, names);

  std::vector<MeetingPerson> people;
  const auto add_handle = [&](std::string_view text, std::string_view role) {
    if (is_unnamed_label(text)) return;
    if (auto who = pid::resolve_handle(index, text)) merge_meeting_person(people, *who, role);
  };
  for (const std::string& attendee : attendees) add_handle(attendee, "attendee");
  for (const std::string& name : fm.people) add_handle(name, "mentioned");
  for (const md::EntityRef& ref : fm.entities.people)
    if (auto who = pid::resolve(index, link_of(ref))) merge_meeting_person(people, *who, "mentioned");
  std::vector<std::string> high_keys;
  for (const auto& entry : merged)
    if (is_high(entry)) high_keys.push_back(label_key(entry.speaker_label));
  for (const std::string& label : *labels)
    if (std::ranges::find(high_keys, label_key(label)) == high_keys.end()) add_handle(label, "speaker");
  for (const auto& entry : merged)
    if (is_high(entry)) add_handle(entry.name, "speaker");
  for (const auto& item : fm.action_items)
    if (is_live_status(item.status)) add_handle(mapped_name(merged, item.assignee), "mentioned");
  for (const auto& intent : fm.intents)
    if (is_commitment_intent(intent) && is_live_status(intent.status) && intent.who)
      add_handle(mapped_name(merged, *intent.who), "mentioned");
  if (auto ok = charge(people.size()); !ok) return ok;

  for (const MeetingPerson& person : people)
    if (auto ok = add_person(person, *meeting_id, date, at); !ok) return ok;
  if (auto ok = add_commitments(fm, merged, index, *meeting_id, date); !ok) return ok;
  return add_topics(fm, *meeting_id);
}

Status Rebuild::add_person(const MeetingPerson& person, std::int64_t meeting_id, const std::string& date, Instant at) {
  auto [found, fresh] = people_.try_emplace(person.slug);
  PersonRow& row = found->second;
  if (fresh) row.name = person.name;
  const std::string display = choose_display_name(person.slug, row.name, person.name);
  std::vector<std::string_view> candidates(person.aliases.begin(), person.aliases.end());
  candidates.push_back(row.name);
  candidates.push_back(person.name);
  std::vector<std::string> aliases = row.aliases;
  for (std::string_view alias : candidates) {
    const auto same = [&](std::string_view other) { return base::text::equals_ignore_ascii_case(other, alias); };
    if (same(display) || std::ranges::any_of(aliases, same)) continue;
    aliases.emplace_back(alias);
  }
  std::ranges::sort(aliases);
  row.aliases = std::move(aliases);
  row.name = display;

  const bool attended = person.role == "attendee" || person.role == "speaker";
  if (fresh || (attended && row.meeting_count == 0)) {
    row.first_seen = row.last_seen = date;
    row.first = row.last = at;
  } else if (attended) {
    // By instant, not by text: each date carries its own note's offset.
    if (at > row.last) row.last_seen = date, row.last = at;
    if (at < row.first) row.first_seen = date, row.first = at;
  }
  if (attended) ++row.meeting_count;

  if (auto ok = statements_.run(
          "INSERT INTO people (slug, name, aliases, first_seen, last_seen, meeting_count) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(slug) DO UPDATE SET name = excluded.name, "
          "aliases = excluded.aliases, first_seen = excluded.first_seen, last_seen = excluded.last_seen, "
          "meeting_count = excluded.meeting_count",
          std::string_view(person.slug), std::string_view(row.name), std::string_view(aliases_json(row.aliases)),
          std::string_view(row.first_seen), std::string_view(row.last_seen), row.meeting_count);
      !ok)
    return ok;
  if (!row.id) {
    auto id = statements_.read_id("SELECT id FROM people WHERE slug = ?1", person.slug);
    if (!id) return std::unexpected(id.error());
    row.id = *id;
  }
  return statements_.run("INSERT OR IGNORE INTO people_meetings (person_id, meeting_id, role) VALUES (?1, ?2, ?3)",
                         *row.id, meeting_id, std::string_view(person.role));
}

// The owner a commitment's text names, the speaker names laid over a label first, and
// that owner's person; none for a text that names nobody (a label still unnamed among them).
std::pair<std::optional<std::string>, std::optional<std::int64_t>> Rebuild::owner_of(
    std::span<const md::SpeakerAttribution> merged, const pid::IdentityIndex& index, std::string_view text) const {
  std::string owner = mapped_name(merged, text);
  if (note::markdown::is_unassigned(owner)) return {};
  std::optional<std::int64_t> person_id = person_id_of(index, owner);
  return {std::move(owner), person_id};
}

std::optional<std::int64_t> Rebuild::person_id_of(const pid::IdentityIndex& index, const std::string& owner) const {
  const auto who = pid::resolve_handle(index, owner);
  if (!who) return std::nullopt;
  const auto row = people_.find(who->slug);
  return row == people_.end() ? std::nullopt : row->second.id;
}

Status Rebuild::add_commitments(const md::Frontmatter& fm, std::span<const md::SpeakerAttribution> merged,
                                const pid::IdentityIndex& index, std::int64_t meeting_id, const std::string& date) {
  std::map<std::string, CommitmentEntry> entries;
  const auto keep = [&](std::string key, CommitmentEntry entry) {
    auto [found, fresh] = entries.try_emplace(std::move(key), entry);
    // The first stays; a stale repeat makes it stale.
    if (!fresh && entry.status == "stale") found->second.status = "stale";
  };
  for (const md::ActionItem& item : fm.action_items) {
    auto status = commitment_status(item.status, item.due, now_);
    if (!status) continue;
    // An unowned item is the same commitment as its ownerless intent, not one of "unassigned".
    const auto [owner, person_id] = owner_of(merged, index, item.assignee);
    keep(commitment_key(item.task, person_id, owner, item.due), {person_id, item.task, *status, item.due, "action_item"});
  }
  for (const md::Intent& intent : fm.intents) {
    if (!is_commitment_intent(intent)) continue;
    auto status = commitment_status(intent.status, intent.by_date, now_);
    if (!status) continue;
    const auto [owner, person_id] =
        intent.who ? owner_of(merged, index, *intent.who) : std::pair<std::optional<std::string>, std::optional<std::int64_t>>{};
    const std::string_view type = intent.kind == md::IntentKind::ActionItem ? "action_item" : "intent";
    keep(commitment_key(intent.what, person_id, owner, intent.by_date), {person_id, intent.what, *status, intent.by_date, type});
  }
  if (auto ok = charge(entries.size()); !ok) return ok;
  for (const auto& [key, entry] : entries) {
    if (auto ok = statements_.run(
            "INSERT INTO commitments (meeting_id, person_id, text, status, due_date, created_at, "
            "commitment_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            meeting_id, entry.person_id, std::string_view(entry.text), std::string_view(entry.status),
            entry.due, std::string_view(date), entry.type);
        !ok)
      return ok;
    ++commitments;
  }
  return {};
}

Status Rebuild::add_topics(const md::Frontmatter& fm, std::int64_t meeting_id) {
  std::vector<std::string> topics;
  for (const std::string& tag : fm.tags) topics.push_back(base::text::to_lower(tag));
  for (const md::Decision& decision : fm.decisions)
    if (decision.topic) topics.push_back(base::text::to_lower(*decision.topic));
  for (std::string& word : title_keywords(fm.title)) topics.push_back(std::move(word));
  if (fm.calendar_event)
    for (std::string& word : title_keywords(*fm.calendar_event)) topics.push_back(std::move(word));
  std::ranges::sort(topics);
  topics.erase(std::unique(topics.begin(), topics.end()), topics.end());
  if (auto ok = charge(topics.size()); !ok) return ok;
  for (const std::string& topic : topics)
    if (auto ok = charge_text(topic); !ok) return ok;
  for (const std::string& topic : topics) {
    auto found = topic_ids_.find(topic);
    if (found == topic_ids_.end()) {
      if (auto ok = statements_.run("INSERT OR IGNORE INTO topics (name) VALUES (?1)", std::string_view(topic)); !ok)
        return ok;
      auto id = statements_.read_id("SELECT id FROM topics WHERE name = ?1", topic);
      if (!id) return std::unexpected(id.error());
      found = topic_ids_.emplace(topic, *id).first;
    }
    if (auto ok = statements_.run("INSERT OR IGNORE INTO meeting_topics (meeting_id, topic_id) VALUES (?1, ?2)",
                                  meeting_id, found->second);
        !ok)
      return ok;
  }
  return {};
}

std::expected<graph::GraphStats, GraphError> fill(Connection& db, const RebuildCorrections& corrections,
                                           const ProjectionDeadline& deadline, ProjectionBudget& budget,
                                           std::span<const CapturedSource> sources, bool with_aliases) {
  const auto started = std::chrono::steady_clock::now();
  auto transaction = storage::sqlite::ImmediateTransaction::begin(db);
  if (!transaction) return std::unexpected(GraphError(transaction.error()));
  if (auto ok = db.exec("DELETE FROM meeting_topics; DELETE FROM people_meetings; DELETE FROM commitments; "
                        "DELETE FROM decisions; DELETE FROM meetings; DELETE FROM topics; DELETE FROM people; "
                        "DELETE FROM graph_metadata;");
      !ok)
    return std::unexpected(GraphError(ok.error()));

  Rebuild rebuild(db, corrections.people, budget, deadline);
  if (auto ok = rebuild.charge_corrections(); !ok) return std::unexpected(ok.error());
  for (const CapturedSource& source : sources) {
    if (auto ok = check_deadline(deadline); !ok) return std::unexpected(ok.error());
    if (auto ok = rebuild.note(source); !ok) return std::unexpected(ok.error());
  }

  graph::GraphStats stats;
  Statements statements(db);
  if (with_aliases) {
    auto suggestions = alias_suggestions(db, budget, deadline);
    if (!suggestions) return std::unexpected(suggestions.error());
    auto clusters = alias_clusters(db, budget, deadline);
    if (!clusters) return std::unexpected(clusters.error());
    stats.alias_suggestions = std::move(*suggestions);
    stats.alias_clusters = std::move(*clusters);
  }
  auto revision = corpus_revision_digest(std::move(rebuild.projected));
  if (!revision) return std::unexpected(revision.error());
  const std::pair<std::string_view, std::string_view> metadata[] = {
      {"corpus_root", "/__orvane_graph_source"},
      {"corpus_revision_sha256_v1", *revision},
      {"correction_revision_sha256_v1", corrections.correction_revision}};
  for (const auto& [key, value] : metadata)
    if (auto ok = statements.run("INSERT INTO graph_metadata (key, value) VALUES (?1, ?2)", key, value); !ok)
      return std::unexpected(ok.error());
  if (auto ok = transaction->commit(); !ok) return std::unexpected(GraphError(ok.error()));

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(elapsed);
  stats.people_count = rebuild.people_count();
  stats.meeting_count = rebuild.meetings;
  stats.commitment_count = rebuild.commitments;
  stats.topic_count = rebuild.topic_count();
  stats.rebuild_ms = static_cast<std::uint64_t>(seconds.count()) * 1000 +
                     static_cast<std::uint64_t>((elapsed - seconds).count() / 1'000'000);
  spdlog::info("Index rebuilt people={} meetings={} commitments={} topics={} aliases={} elapsed_ms={}",
               stats.people_count, stats.meeting_count, stats.commitment_count, stats.topic_count,
               stats.alias_suggestions.size(), stats.rebuild_ms);
  return stats;
}

}  // namespace

std::expected<RebuiltProjection, GraphError> rebuild(storage::sqlite::Connection db, const RebuildCorrections& corrections,
                                                    const note::markdown::ActiveCorpusBudget& corpus,
                                                    ProjectionBudget& budget, std::span<const CapturedSource> sources,
                                                    bool with_aliases) {
  auto stats = fill(db, corrections, ProjectionDeadline{corpus.deadline}, budget, sources, with_aliases);
  if (!stats) return std::unexpected(stats.error());
  return RebuiltProjection{std::move(db), std::move(*stats)};
}

}  // namespace orvane::graph_projection

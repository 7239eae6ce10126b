// One meeting in full for the meeting view: the note's own fields, its sections, the
// speaker map with the user's confirmations laid over it, and the meetings and
// commitments that share its people and topics. Only reads; nothing is cached.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "orvane/base/error.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/meeting_detail.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "orvane/desktop_library/note_sections.hpp"
#include "orvane/desktop_library/recent_documents.hpp"
#include "orvane/desktop_library/summary_errors.hpp"
#include "orvane/desktop_state/search_records.hpp"
#include "orvane/events_automations/payload.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/graph/text_helpers.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/generated_sections.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/names.hpp"
#include "orvane/search/reports.hpp"
#include "orvane/speakers/speaker_confirmations.hpp"

namespace orvane::desktop_library::commands {

namespace fs = std::filesystem;
namespace markdown = note::markdown;
using desktop_state::library_records::MeetingDetail;

namespace {

constexpr std::size_t profiled_people = 3;
constexpr std::size_t researched_topics = 2;
constexpr std::size_t taken_per_source = 3;
constexpr std::size_t shown_related = 6;
constexpr std::uint64_t shown_adjacent = 4;

void add_unique(std::vector<std::string>& list, const std::string& text) {
  if (std::ranges::find(list, text) == list.end()) list.push_back(text);
}

// A person's key: the one slug rule, over the name as every roster reduces it.
std::string person_key(std::string_view text) { return note::slugify(note::reduced_name(text)); }

// A text written as a slug ("maya-chen"): lower-case words joined by "-".
bool reads_as_slug(std::string_view text) {
  return text.find('-') != std::string_view::npos && note::slugify(text) == text;
}

// The people a note names, each once by their key and under the name the note gives
// them: an attendee without the address after the name, a slug as the name it stands
// for. The meeting view shows every person text (people, owners, speakers) through it,
// as the main window shows the attendees: by name, once.
class PeopleNames {
 public:
  explicit PeopleNames(const markdown::Frontmatter& fm) {
    for (const std::string& attendee : fm.attendees) learn(attendee);
    for (const markdown::EntityRef& person : fm.entities.people) {
      learn(person.label);
      if (!reads_as_slug(person.label) && !person.slug.empty()) names_.try_emplace(person.slug, person.label);
    }
    for (const std::string& person : fm.people) learn(person);
  }

  // `text` as the note's name for that person; a slug no name stands for reads as its words.
  std::string shown(std::string_view text) const {
    const std::string name = note::attendee_name(text).value_or(std::string(base::text::trim_white_space(text)));
    if (!reads_as_slug(name)) return name;
    if (const auto known = names_.find(name); known != names_.end()) return known->second;
    std::string spaced = name;
    std::ranges::replace(spaced, '-', ' ');
    std::string words;
    for (const std::string& word : graph::title_case_words(spaced)) words += (words.empty() ? "" : " ") + word;
    return words;
  }

  // Each person the note names once, in the order attendees, entities, people.
  std::vector<std::string> everyone(const markdown::Frontmatter& fm) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    const auto add = [&](std::string_view text) {
      const std::string name = shown(text);
      const std::string key = person_key(name);
      if (name.empty() || !seen.insert(key.empty() ? name : key).second) return;
      out.push_back(name);
    };
    for (const std::string& attendee : fm.attendees) add(attendee);
    for (const markdown::EntityRef& person : fm.entities.people) add(person.label);
    for (const std::string& person : fm.people) add(person);
    return out;
  }

 private:
  void learn(std::string_view text) {
    const auto name = note::attendee_name(text);
    if (!name || reads_as_slug(*name)) return;
    if (const std::string key = person_key(*name); !key.empty()) names_.try_emplace(key, *name);
  }

  std::map<std::string, std::string> names_;  // by key
};

// The meetings and commitments of profiles and topic research, the note itself and
// meetings already listed left out.
struct Related {
  const fs::path& self;
  std::set<std::string> seen;
  std::vector<json::Json> meetings;
  std::vector<json::Json> commitments;

  void add(const std::vector<search::MeetingReference>& found, const std::vector<search::IntentReference>& intents) {
    for (std::size_t i = 0; i < found.size() && i < taken_per_source; ++i) {
      const search::MeetingReference& m = found[i];
      if (m.path == self.native() || fs::path(m.path) == self || seen.contains(m.path)) continue;
      seen.insert(m.path);
      json::Json row = json::Json::object();
      row["path"] = m.path;
      row["title"] = m.title;
      row["date"] = m.date;
      row["content_type"] = m.content_type;
      meetings.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < intents.size() && i < taken_per_source; ++i) {
      const search::IntentReference& c = intents[i];
      json::Json row = json::Json::object();
      row["path"] = c.path;
      row["title"] = c.title;
      row["what"] = c.what;
      row["who"] = json::text_or_null(c.who);
      row["by_date"] = json::text_or_null(c.by_date);
      commitments.push_back(std::move(row));
    }
  }
};

// Only the names that stand on this version of the note: one confirmed on lines that
// have changed since is set aside here as every other reader sets it aside, and the
// view says so. The rows of those set aside.
std::vector<json::Json> apply_confirmations(markdown::Frontmatter& fm, const fs::path& path, std::string_view text) {
  auto confirmations = speakers::overlays::confirmations_on_source_at(
      base::overlays::orvane_home_dir() / "overlays.db", path, text, graph::overlays::stored_confirmations);
  if (!confirmations) {
    fmt::print(stderr, "[meeting_detail] overlay load failed (showing raw frontmatter): {}\n",
               confirmations.error().text());
    return {};
  }
  if (!confirmations->kept.empty()) speakers::overlays::apply_speaker_confirmations(fm.speaker_map, confirmations->kept);
  std::vector<json::Json> set_aside;
  for (const speakers::overlays::SpeakerConfirmation& c : confirmations->set_aside)
    set_aside.push_back({{"label", c.speaker_label}, {"name", c.name}, {"reason", speakers::overlays::set_aside_reason(c)}});
  return set_aside;
}

// One view per "## " heading, named in the note's language where it is known.
std::vector<json::Json> section_views(std::string_view body) {
  std::vector<json::Json> views;
  for (NoteSection& section : localized_headings(body)) {
    json::Json view = json::Json::object();
    view["heading"] = std::move(section.heading);
    view["display_heading"] = std::move(section.display_heading);
    view["content"] = std::move(section.body);
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace

std::expected<desktop_state::library_records::MeetingDetail, LibraryError> meeting_detail(
    const fs::path& path, const config::Config& config) {
  if (auto valid = jobs::new_note::validate_meeting_path(path, config.output_dir); !valid)
    return std::unexpected(LibraryError::MeetingPath{std::move(valid.error())});
  auto text = base::util::read_file(path);
  if (!text) return std::unexpected(LibraryError(std::move(text.error())));
  const markdown::SplitNote split = markdown::split_frontmatter(*text);
  auto parsed = markdown::read_frontmatter(split.frontmatter);
  if (!parsed) return std::unexpected(LibraryError::Frontmatter{std::move(parsed.error())});
  markdown::Frontmatter& fm = *parsed;
  std::vector<json::Json> set_aside = apply_confirmations(fm, path, *text);

  desktop_state::library_records::MeetingDetail d;
  d.speakers_set_aside = std::move(set_aside);
  d.path = path.string();
  d.title = fm.title;
  d.date = markdown::format_frontmatter_datetime(fm.date);
  d.duration = shown_duration(fm.duration).value_or("");
  if (fm.call_ended_at) d.call_ended_at = markdown::format_frontmatter_datetime(*fm.call_ended_at);
  d.call_app = fm.call_app;
  d.content_type = std::string(markdown::written_form(fm.type));
  if (fm.status) d.status = std::string(json::enum_form(*fm.status));
  d.context = fm.context;
  d.attendees = fm.attendees;
  d.calendar_event = fm.calendar_event;
  if (fm.calendar_association) {
    d.calendar_association = json::Json::object();
    d.calendar_association["id"] = fm.calendar_association->id;
    d.calendar_association["account"] = fm.calendar_association->account;
    d.calendar_association["calendar_id"] = fm.calendar_association->calendar_id;
    d.calendar_association["start"] = fm.calendar_association->start;
  }
  const PeopleNames people(fm);
  for (const markdown::ActionItem& item : fm.action_items) {
    json::Json view = json::Json::object();
    view["assignee"] = markdown::is_unassigned(item.assignee) ? item.assignee : people.shown(item.assignee);
    view["task"] = item.task;
    view["due"] = json::text_or_null(item.due);
    view["status"] = item.status;
    view["source"] = json::text_or_null(item.source);
    view["is_self"] = events_automations::action_item_is_self(fm.attendees, item.assignee, config.identity);
    d.action_items.push_back(std::move(view));
  }
  for (const markdown::Decision& decision : fm.decisions) {
    json::Json view = json::Json::object();
    view["text"] = decision.text;
    view["topic"] = json::text_or_null(decision.topic);
    d.decisions.push_back(std::move(view));
  }

  d.related_people = people.everyone(fm);
  for (const markdown::Decision& decision : fm.decisions)
    if (decision.topic && !base::text::is_blank(*decision.topic)) add_unique(d.related_topics, *decision.topic);

  Related related{path, {}, {}, {}};
  for (std::size_t i = 0; i < d.related_people.size() && i < profiled_people; ++i)
    if (auto profile = search::person_profile(config, d.related_people[i]))
      related.add(profile->recent_meetings, profile->open_intents);
  for (std::size_t i = 0; i < d.related_topics.size() && i < researched_topics; ++i)
    if (auto research = search::cross_meeting_research(d.related_topics[i], config, search::SearchFilters{}))
      related.add(research->recent_meetings, research->related_open_intents);
  if (related.meetings.size() > shown_related) related.meetings.resize(shown_related);
  if (related.commitments.size() > shown_related) related.commitments.resize(shown_related);
  d.related_meetings = std::move(related.meetings);
  d.related_commitments = std::move(related.commitments);
  for (json::Json& commitment : d.related_commitments)
    if (commitment["who"].is_string()) commitment["who"] = people.shown(commitment["who"].get<std::string>());

  d.sections = section_views(split.body);
  for (const markdown::SpeakerAttribution& attribution : fm.speaker_map) {
    desktop_state::search_records::SpeakerMapRow row = desktop_state::search_records::speaker_map_row(attribution);
    row.name = people.shown(row.name);
    d.speaker_map.push_back(json::write(row));
  }
  if (fm.capture) d.capture = "none";
  // A meeting kept with nothing captured (a sensitive one) shows no documents beside it.
  if (!fm.capture) d.adjacent_artifacts = adjacent_artifacts(config, shown_adjacent, path.native());
  if (fm.sensitivity) d.sensitivity = std::string(json::enum_form(*fm.sensitivity));
  if (fm.debrief) d.debrief = std::string(json::enum_form(*fm.debrief));
  if (fm.source && fm.source_id) d.imported_from = fm.source;
  // The sections a regeneration keeps, by its own rule: edited in Pellum, or changed
  // since Pellum wrote them in any editor.
  d.edited_sections = markdown::user_edited_sections(fm, split.body);
  d.template_name = fm.template_slug;
  d.summary_issue = summary_errors::summary_health(fm, path, config).value_or(nullptr);
  return d;
}

std::expected<desktop_state::library_records::MeetingDetail, UserError> meeting_detail_worker(
    const fs::path& path, const desktop_state::Settings& settings) {
  auto config = summary_errors::config_unreadable(settings);
  if (!config) return std::unexpected(std::move(config.error()));
  auto detail = meeting_detail(path, *config);
  if (detail) return std::move(*detail);
  const std::string why = detail.error().text();
  if (why.find("already in progress") != std::string::npos)
    return std::unexpected(UserError::make("summary.busy", std::nullopt, "another regeneration is running"));
  return std::unexpected(UserError::make("app.unknown", std::nullopt, why));
}

}  // namespace orvane::desktop_library::commands

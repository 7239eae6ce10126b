// The `meeting.ready` document. nlohmann::json keeps object members sorted by name,
// which is the order receivers are promised; absent optional values are null and
// absent lists are empty arrays, never null, so receivers need no special cases.
#include <limits>

#include "digest.hpp"
#include "orvane/note/names.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/events_automations/payload.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/health_records.hpp"

namespace orvane::events_automations {
namespace md = note::markdown;
using Json = nlohmann::json;

namespace {

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// An owner, or null when the text names nobody ("unassigned", "TBD", blank).
Json owner(const std::optional<std::string>& who) { return who && !md::is_unassigned(*who) ? Json(*who) : Json(nullptr); }

std::string first_word(std::string_view text) {
  auto words = base::text::split_white_space(text);
  return words.empty() ? std::string() : std::string(words.front());
}

Json action_item(const ReadyMeeting& m, std::size_t index, const md::ActionItem& item,
                 std::span<const Attendee> attendees, std::span<const std::string> self_ids,
                 const config::IdentityConfig& identity) {
  // "unassigned", "TBD" and the other words for nobody are no assignee a receiver could
  // mail or match: null, like a blank one.
  const bool nobody = md::is_unassigned(item.assignee);
  const std::optional<std::string> email = nobody ? std::nullopt : email_for_name(attendees, item.assignee);
  Json o = Json::object();
  o["assignee"] = owner(item.assignee);
  o["assignee_email"] = opt(email);
  o["confidence"] = nullptr;
  o["due"] = opt(item.due);
  o["id"] = action_item_id(m.id, index, item.task);
  o["is_self"] = !nobody && matches_self(self_ids, identity, item.assignee, email);
  o["status"] = item.status;
  o["task"] = item.task;
  o["timestamp"] = nullptr;
  return o;
}

Json meeting_object(const ReadyMeeting& m, std::span<const Attendee> attendees) {
  const auto& fm = m.frontmatter;
  Json people = Json::array();
  for (const auto& a : attendees) people.push_back({{"email", opt(a.email)}, {"name", opt(a.name)}});
  const auto duration = parse_duration_secs(fm.duration);
  Json o = Json::object();
  o["attendees"] = std::move(people);
  o["calendar_event"] = opt(fm.calendar_event);
  o["created_at"] = base::timefmt::format_rfc3339(m.created_at);
  o["duration_secs"] = duration ? Json(*duration) : Json(nullptr);
  o["id"] = m.id;
  o["path"] = m.path.string();
  o["restricted"] = m.restricted();
  o["revision"] = m.revision;
  o["tags"] = fm.tags;
  o["title"] = fm.title;
  o["type"] = std::string(md::written_form(fm.type));
  o["url"] = "pellum://meeting/" + m.id;
  return o;
}

}  // namespace

Attendee parse_attendee(std::string_view text) {
  note::WrittenAttendee who = note::written_attendee(text);
  return {std::move(who.name), std::move(who.email)};
}

std::optional<std::uint64_t> parse_duration_secs(std::string_view text) { return base::timefmt::read_unit_duration(text); }

std::vector<std::string> self_identifiers(const config::IdentityConfig& identity) {
  std::vector<std::string> out;
  for (const auto& alias : identity.all_user_aliases()) out.push_back(fold(alias));
  if (identity.name && !base::text::is_blank(*identity.name)) {
    const std::string valid = base::text::to_valid_utf8(*identity.name);
    out.push_back(fold(valid));
    out.push_back(fold(first_word(valid)));
  }
  for (const char* word : {"me", "you", "yo", "i"}) out.emplace_back(word);
  std::erase_if(out, [](const std::string& s) { return s.empty(); });
  return out;
}

std::optional<std::string> email_for_name(std::span<const Attendee> attendees, std::string_view name) {
  const std::string folded = fold(name);
  if (folded.empty()) return std::nullopt;
  if (folded.find('@') != std::string::npos)
    return std::string(base::text::trim_white_space(base::text::to_valid_utf8(name)));
  for (const auto& a : attendees) {
    if (!a.email) continue;
    if (a.name) {
      const std::string their = fold(*a.name);
      if (their == folded || first_word(their) == folded) return a.email;
    }
    const std::string_view email = *a.email;
    if (fold(email.substr(0, email.find('@'))).starts_with(folded)) return a.email;
  }
  return std::nullopt;
}

bool matches_self(std::span<const std::string> self_ids, const config::IdentityConfig& identity,
                  std::string_view assignee, const std::optional<std::string>& address) {
  const std::string folded = fold(assignee);
  for (const auto& id : self_ids)
    if (id == folded) return true;
  if (address)
    for (const auto& alias : identity.all_user_aliases())
      if (base::text::equals_ignore_ascii_case(alias, *address)) return true;
  return false;
}

bool action_item_is_self(std::span<const std::string> attendees, std::string_view assignee,
                         const config::IdentityConfig& identity) {
  std::vector<Attendee> parsed;
  for (const auto& a : attendees) parsed.push_back(parse_attendee(a));
  return matches_self(self_identifiers(identity), identity, assignee, email_for_name(parsed, assignee));
}

std::string action_item_id(std::string_view meeting_id, std::size_t index, std::string_view task) {
  std::string material(meeting_id);
  material += '\0';
  material += std::to_string(index);
  material += '\0';
  material += task;
  return "ai_" + sha256_hex(material).substr(0, 12);
}

Json build_payload(const ReadyMeeting& meeting, const config::Config& config, bool test) {
  const auto& fm = meeting.frontmatter;
  std::vector<Attendee> attendees;
  for (const auto& a : fm.attendees) attendees.push_back(parse_attendee(a));
  const auto self_ids = self_identifiers(config.identity);

  Json items = Json::array(), mine = Json::array();
  for (std::size_t i = 0; i < fm.action_items.size(); ++i) {
    Json item = action_item(meeting, i, fm.action_items[i], attendees, self_ids, config.identity);
    if (item["is_self"].get<bool>()) mine.push_back(item);
    items.push_back(std::move(item));
  }
  Json speakers = Json::array();
  for (const auto& s : fm.speaker_map)
    speakers.push_back({{"confidence", orvane::json::EnumForms<md::AttributionConfidence>::forms[static_cast<std::size_t>(
                                           s.confidence)]},
                        {"label", s.speaker_label},
                        {"name", s.name}});
  Json decisions = Json::array();
  for (const auto& d : fm.decisions) decisions.push_back({{"text", d.text}, {"topic", opt(d.topic)}});
  Json questions = Json::array(), commitments = Json::array();
  for (const auto& in : fm.intents) {
    if (in.kind == md::IntentKind::OpenQuestion) questions.push_back({{"text", in.what}, {"who", owner(in.who)}});
    if (in.kind == md::IntentKind::Commitment)
      commitments.push_back(
          {{"due", opt(in.by_date)}, {"status", in.status}, {"text", in.what}, {"who", owner(in.who)}});
  }

  Json doc = Json::object();
  doc["action_items"] = std::move(items);
  doc["commitments"] = std::move(commitments);
  doc["decisions"] = std::move(decisions);
  doc["event"] = "meeting.ready";
  doc["meeting"] = meeting_object(meeting, attendees);
  doc["my_action_items"] = std::move(mine);
  doc["open_questions"] = std::move(questions);
  doc["sent_at"] = base::timefmt::format_rfc3339(base::timefmt::to_utc(base::timefmt::Clock::now()));
  doc["speakers"] = std::move(speakers);
  doc["summary"] = meeting.summary;
  doc["test"] = test;
  doc["version"] = 1;
  return doc;
}

Json sample_payload() {
  const Json attendee = "Zoë Park";
  const Json mine = {{"assignee", "you"},  {"assignee_email", nullptr},
                     {"confidence", nullptr}, {"due", nullptr},
                     {"id", "ai_6f5e4d3c2b1a"}, {"is_self", true},
                     {"status", "open"},    {"task", "Share launch dates with sales"},
                     {"timestamp", nullptr}};
  Json doc = Json::object();
  doc["action_items"] = Json::array({Json{{"assignee", "Zoë"},
                                          {"assignee_email", "zoe.park@example.com"},
                                          {"confidence", nullptr},
                                          {"due", "Friday"},
                                          {"id", "ai_1a2b3c4d5e6f"},
                                          {"is_self", false},
                                          {"status", "open"},
                                          {"task", "Send the revised pricing page"},
                                          {"timestamp", nullptr}},
                                     mine});
  doc["commitments"] = Json::array(
      {Json{{"due", "Friday"}, {"status", "open"}, {"text", "Share launch dates with sales"}, {"who", "you"}}});
  doc["decisions"] = Json::array({Json{{"text", "Pause the annual plan"}, {"topic", "pricing"}}});
  doc["event"] = "meeting.ready";
  doc["meeting"] = {
      {"attendees", Json::array({Json{{"email", "zoe.park@example.com"}, {"name", attendee}},
                                 Json{{"email", "you@example.com"}, {"name", nullptr}}})},
      {"calendar_event", "Pricing sync"},
      {"created_at", "2026-10-20T15:00:00-03:00"},
      {"duration_secs", 1320},
      {"id", "3f2a9c1d4b5e6f70"},
      {"path", "~/meetings/2026-10-20-pricing-sync.md"},
      {"restricted", false},
      {"revision", "9a8b7c6d5e4f3a2b"},
      {"tags", Json::array({"pricing"})},
      {"title", "Pricing sync"},
      {"type", "meeting"},
      {"url", "pellum://meeting/3f2a9c1d4b5e6f70"}};
  doc["my_action_items"] = Json::array({mine});
  doc["open_questions"] = Json::array({Json{{"text", "When does the launch ship?"}, {"who", nullptr}}});
  doc["sent_at"] = "2026-10-27T10:00:00Z";
  doc["speakers"] = Json::array({Json{{"confidence", "high"}, {"label", "SPEAKER_0"}, {"name", attendee}}});
  doc["summary"] = "We paused the annual plan and will revisit it after the launch.";
  doc["test"] = true;
  doc["version"] = 1;
  return doc;
}

}  // namespace orvane::events_automations

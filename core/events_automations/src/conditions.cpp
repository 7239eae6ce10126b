// The automation filters, applied once per finished note in a fixed order.
#include <fmt/format.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/events_automations/conditions.hpp"

namespace orvane::events_automations {
namespace md = note::markdown;

std::string Skip::text() const {
  struct Texts {
    std::string operator()(const Restricted&) const { return "it is marked restricted or private"; }
    std::string operator()(const NotMeeting& r) const {
      return fmt::format("it is a {}, and only meetings are sent", r.type);
    }
    std::string operator()(const TooShort& r) const {
      if (!r.length) return fmt::format("its length is unknown and the minimum is {}s", r.minimum);
      return fmt::format("it lasted {}s, under the {}s minimum", *r.length, r.minimum);
    }
    std::string operator()(const NoCalendarEvent&) const { return "it is not linked to a calendar event"; }
    std::string operator()(const NoMatch&) const { return "none of its people or tags match the filter"; }
  };
  return std::visit(Texts{}, reason);
}

namespace {

bool matches_any(const md::Frontmatter& fm, const std::vector<std::string>& match_any) {
  std::vector<std::string> filters;
  for (const auto& entry : match_any) {
    std::string f = base::text::to_lower(base::text::trim_white_space(base::text::to_valid_utf8(entry)));
    if (!f.empty()) filters.push_back(std::move(f));
  }
  if (filters.empty()) return true;
  std::vector<std::string> candidates;
  if (fm.attendees_raw) candidates.push_back(base::text::to_lower(*fm.attendees_raw));
  for (const auto* list : {&fm.attendees, &fm.people, &fm.tags})
    for (const auto& c : *list) candidates.push_back(base::text::to_lower(c));
  for (const auto& f : filters)
    for (const auto& c : candidates)
      if (c.find(f) != std::string::npos) return true;
  return false;
}

}  // namespace

std::optional<Skip> check_conditions(const ReadyMeeting& meeting, const config::AutomationsConfig& a) {
  const auto& fm = meeting.frontmatter;
  if (meeting.restricted() && !a.send_restricted) return Skip{Skip::Restricted{}};
  if (a.only_meetings && fm.type != md::ContentType::Meeting)
    return Skip{Skip::NotMeeting{std::string(md::written_form(fm.type))}};
  if (a.min_duration_secs > 0) {
    const auto length = parse_duration_secs(fm.duration);
    if (!length || *length < a.min_duration_secs) return Skip{Skip::TooShort{length, a.min_duration_secs}};
  }
  if (a.calendar_only && (!fm.calendar_event || base::text::is_blank(*fm.calendar_event)))
    return Skip{Skip::NoCalendarEvent{}};
  if (!matches_any(fm, a.match_any)) return Skip{Skip::NoMatch{}};
  return std::nullopt;
}

}  // namespace orvane::events_automations

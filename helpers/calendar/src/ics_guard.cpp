#include "ics_guard.hpp"

#include <cstdlib>
#include <vector>

namespace orvane::calsnap {

namespace {

bool listed(const short* values, std::size_t size) { return size > 0 && values[0] != ICAL_RECURRENCE_ARRAY_MAX; }

template <std::size_t N>
bool listed(const short (&values)[N]) {
  return listed(values, N);
}

template <std::size_t N, typename F>
void each(const short (&values)[N], const F& f) {
  for (std::size_t i = 0; i < N && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) f(values[i]);
}

constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Whether some month of BYMONTH has some day of BYMONTHDAY (29 February counts).
bool some_date_exists(const icalrecurrencetype& rule) {
  if (!listed(rule.by_month) || !listed(rule.by_month_day)) return true;
  bool exists = false;
  each(rule.by_month, [&](short encoded) {
    const int month = icalrecurrencetype_month_month(encoded);
    if (month < 1 || month > 12) return;
    each(rule.by_month_day,
         [&](short day) { exists = exists || (day != 0 && std::abs(day) <= month_days[month - 1]); });
  });
  return exists;
}

std::string tzid_of(icalcomponent* vtimezone) {
  auto* property = icalcomponent_get_first_property(vtimezone, ICAL_TZID_PROPERTY);
  const char* tzid = property ? icalproperty_get_tzid(property) : nullptr;
  return tzid ? tzid : "";
}

// Whether the rule's dates from `start` to the end of `last_year` stay within the cap.
bool few_changes(const icalrecurrencetype& rule, icaltimetype start, int last_year, ReadBudget& budget) {
  icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
  if (!it) return true;  // libical will not walk it either
  std::size_t steps = 0;
  bool few = true;
  for (icaltimetype next = icalrecur_iterator_next(it); !icaltime_is_null_time(next) && next.year <= last_year;
       next = icalrecur_iterator_next(it)) {
    if (++steps > max_zone_rule_steps || !budget.step()) {
      few = false;
      break;
    }
  }
  icalrecur_iterator_free(it);
  return few;
}

void tame_observance(icalcomponent* observance, const std::string& tzid, int last_year, ReadBudget& budget) {
  auto* dtstart = icalcomponent_get_first_property(observance, ICAL_DTSTART_PROPERTY);
  std::vector<icalproperty*> dropped;
  for (auto* p = icalcomponent_get_first_property(observance, ICAL_RRULE_PROPERTY); p;
       p = icalcomponent_get_next_property(observance, ICAL_RRULE_PROPERTY)) {
    const auto rule = icalproperty_get_rrule(p);
    if (rule_may_stall(rule) || (dtstart && !few_changes(rule, icalproperty_get_dtstart(dtstart), last_year, budget)))
      dropped.push_back(p);
  }
  for (auto* p : dropped) {
    icalcomponent_remove_property(observance, p);
    icalproperty_free(p);
    budget.warn("time zone \"" + tzid + "\": a rule that changes the offset too often is left out");
  }
}

}  // namespace

bool rule_may_stall(const icalrecurrencetype& rule) {
  const bool under_a_day = rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
                           rule.freq == ICAL_HOURLY_RECURRENCE;
  if (under_a_day && (listed(rule.by_month) || listed(rule.by_month_day) || listed(rule.by_year_day) ||
                      listed(rule.by_week_no)))
    return true;
  if (rule.freq != ICAL_YEARLY_RECURRENCE && (listed(rule.by_year_day) || listed(rule.by_week_no))) return true;
  // "1MO", the first Monday of a month or year, has a place only in such a rule.
  bool numbered_day = false;
  each(rule.by_day, [&](short day) { numbered_day = numbered_day || icalrecurrencetype_day_position(day) != 0; });
  if (numbered_day && rule.freq != ICAL_YEARLY_RECURRENCE && rule.freq != ICAL_MONTHLY_RECURRENCE) return true;
  return !some_date_exists(rule);
}

void tame_zone(icalcomponent* vtimezone, int last_year, ReadBudget& budget) {
  const std::string tzid = tzid_of(vtimezone);
  for (auto kind : {ICAL_XSTANDARD_COMPONENT, ICAL_XDAYLIGHT_COMPONENT})
    for (auto* c = icalcomponent_get_first_component(vtimezone, kind); c;
         c = icalcomponent_get_next_component(vtimezone, kind))
      tame_observance(c, tzid, last_year, budget);
}

}  // namespace orvane::calsnap

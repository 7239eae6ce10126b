// Recurrence rules libical cannot walk in bounded time. libical finds a rule's next
// date by stepping one period at a time and testing its BY parts; when those parts can
// never (or only after years) agree with a period of seconds, minutes or hours, a
// single step runs for minutes or for ever. Such rules are refused before libical
// sees them: in an event (the event keeps its DTSTART) and in a time zone, where a
// rule that changes the offset more often than any real zone does is dropped too.
#pragma once

#include <libical/ical.h>

#include <cstddef>
#include <string>

#include "read_budget.hpp"

namespace orvane::calsnap {

// Zone rule dates walked at most for one observance, to the end of the years libical
// covers; real zones change twice a year (about 900 dates from 1601).
inline constexpr std::size_t max_zone_rule_steps = 20'000;

// Whether stepping `rule` may take unbounded time: a period under a day with a BY part
// of days or months; BYYEARDAY or BYWEEKNO outside a yearly rule (RFC 5545 allows
// neither there) or a numbered BYDAY outside a monthly or yearly one; months and month
// days that no date has (February 30).
bool rule_may_stall(const icalrecurrencetype& rule);

// Drops from a VTIMEZONE the observance rules that may stall or change the offset more
// than max_zone_rule_steps times up to the end of `last_year`, each with a warning.
void tame_zone(icalcomponent* vtimezone, int last_year, ReadBudget& budget);

}  // namespace orvane::calsnap

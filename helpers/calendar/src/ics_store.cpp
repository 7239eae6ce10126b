// The iCalendar folder read with libical: the calendars found in it, their events
// between two instants with time zones resolved and recurrences expanded (RRULE,
// RDATE, EXDATE, and instances moved or changed by RECURRENCE-ID), and the attendee
// who is the user. Nothing is kept between calls: each answer reads the files afresh.
// Every expansion is bounded: by the window, by counts per event and by the budget of
// the whole reading, and each bound reached is said.
#include "ics_store.hpp"

#include <libical/ical.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ics_parse.hpp"
#include "ics_guard.hpp"
#include "ics_prefilter.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::calsnap {

namespace fs = std::filesystem;

namespace {

// A calendar as found in the folder, before its files are read.
struct Source {
  std::string id;
  std::optional<std::string> title;  // a vdir's displayname; a file's comes from inside it
  std::vector<fs::path> files;
  bool folder = false;
};

bool has_ics_extension(const fs::path& path) { return path.extension() == ".ics"; }

// Read without ever blocking: a FIFO or a device named "*.ics" is passed over.
std::optional<std::string> read_file(const fs::path& path, ReadBudget& budget, bool missing_is_quiet = false) {
  auto text = base::util::read_file(path, max_calendar_file_bytes);
  if (text) return std::move(*text);
  const IoErrorKind kind = text.error().kind();
  if (missing_is_quiet && kind == IoErrorKind::NotFound) return std::nullopt;
  const std::string why = kind == IoErrorKind::InvalidInput || kind == IoErrorKind::IsADirectory ? "not a regular file"
                          : kind == IoErrorKind::FileTooLarge
                              ? "larger than " + std::to_string(max_calendar_file_bytes >> 20) + " MiB"
                              : text.error().text();
  budget.warn(path.string() + " skipped: " + why);
  return std::nullopt;
}

std::vector<fs::path> sorted_entries(const fs::path& folder, std::size_t limit, ReadBudget& budget) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with('.')) continue;
    if (entries.size() == limit) {
      budget.warn(folder.string() + ": only the first " + std::to_string(limit) + " entries are read");
      break;
    }
    entries.push_back(it->path());
  }
  // One folder's entries share their parent: their names in byte order, compared as
  // whole strings (a path compares part by part, several times slower).
  std::ranges::sort(entries, {}, [](const fs::path& p) -> const std::string& { return p.native(); });
  return entries;
}

std::optional<std::string> display_name(const fs::path& folder, ReadBudget& budget) {
  auto text = read_file(folder / "displayname", budget, true);
  if (!text) return std::nullopt;
  const auto line = std::string_view(*text).substr(0, text->find('\n'));
  const auto name = base::text::trim(line);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::vector<Source> scan(const fs::path& folder, ReadBudget& budget) {
  std::vector<Source> sources;
  for (const auto& entry : sorted_entries(folder, max_calendars, budget)) {
    std::error_code ec;
    const auto status = fs::status(entry, ec);  // links are the user's choice
    if (ec) continue;
    if (fs::is_regular_file(status) && has_ics_extension(entry)) {
      sources.push_back({entry.stem().string(), std::nullopt, {entry}, false});
    } else if (fs::is_directory(status)) {
      Source source{entry.filename().string(), display_name(entry, budget), {}, true};
      for (const auto& item : sorted_entries(entry, max_items_per_folder, budget))
        if (has_ics_extension(item)) source.files.push_back(item);
      sources.push_back(std::move(source));
    }
  }
  return sources;
}

// The VCALENDARs of a parsed file: one, several under an XROOT, or the file itself.
std::vector<icalcomponent*> calendars_in(icalcomponent* root) {
  std::vector<icalcomponent*> found;
  if (!root) return found;
  if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT) {
    for (auto* c = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
      found.push_back(c);
  } else {
    found.push_back(root);
  }
  return found;
}

std::optional<std::string> calendar_name(icalcomponent* calendar) {
  for (auto* p = icalcomponent_get_first_property(calendar, ICAL_X_PROPERTY); p;
       p = icalcomponent_get_next_property(calendar, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(p);
    const char* value = icalproperty_get_x(p);
    if (name && value && std::string_view(name) == "X-WR-CALNAME" && *value) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> first_calendar_name(icalcomponent* root) {
  for (auto* vcalendar : calendars_in(root))
    if (auto name = calendar_name(vcalendar)) return name;
  return std::nullopt;
}

// Seconds since the epoch of a time in `zone`; a floating time (no zone) is the
// user's local wall clock, a repeated hour taken at its first occurrence.
Instant instant_of(icaltimetype time, const icaltimezone* zone) {
  if (zone) return static_cast<Instant>(icaltime_as_timet_with_zone(time, zone));
  struct tm local {};
  local.tm_year = time.year - 1900;
  local.tm_mon = time.month - 1;
  local.tm_mday = time.day;
  if (!time.is_date) {
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
  }
  local.tm_isdst = -1;
  return static_cast<Instant>(::mktime(&local));
}

// The unescaped text of one of the four text properties the helper prints.
const char* text_of(icalproperty* property, icalproperty_kind kind) {
  switch (kind) {
    case ICAL_URL_PROPERTY:
      return icalproperty_get_url(property);
    case ICAL_LOCATION_PROPERTY:
      return icalproperty_get_location(property);
    case ICAL_DESCRIPTION_PROPERTY:
      return icalproperty_get_description(property);
    default:
      return icalproperty_get_summary(property);
  }
}

// What every instance of an event shares, read in one pass over its properties: looked
// up property by property for each instance, an event of 100,000 RDATEs would be
// scanned whole once per instance.
struct EventFields {
  bool cancelled = false;
  std::optional<std::string> external_id;
  std::optional<std::string> title, url, location, notes;
  std::vector<icalproperty*> attendees;
};

std::optional<std::string>* text_field(EventFields& fields, icalproperty_kind kind) {
  switch (kind) {
    case ICAL_SUMMARY_PROPERTY: return &fields.title;
    case ICAL_URL_PROPERTY: return &fields.url;
    case ICAL_LOCATION_PROPERTY: return &fields.location;
    case ICAL_DESCRIPTION_PROPERTY: return &fields.notes;
    default: return nullptr;
  }
}

// The first of each text property; one that is absent is none, unless libical dropped
// it for having no value and left an X-LIC-ERROR in its place: that one was present
// and empty.
EventFields event_fields(icalcomponent* event) {
  EventFields fields;
  bool status_seen = false, uid_seen = false;
  std::vector<std::string> dropped;
  for (auto* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
    const icalproperty_kind kind = icalproperty_isa(p);
    if (auto* field = text_field(fields, kind)) {
      if (!*field) {
        const char* value = text_of(p, kind);
        *field = std::string(value ? value : "");
      }
    } else if (kind == ICAL_ATTENDEE_PROPERTY) {
      fields.attendees.push_back(p);
    } else if (kind == ICAL_STATUS_PROPERTY && !std::exchange(status_seen, true)) {
      fields.cancelled = icalproperty_get_status(p) == ICAL_STATUS_CANCELLED;
    } else if (kind == ICAL_UID_PROPERTY && !std::exchange(uid_seen, true)) {
      if (const char* uid = icalproperty_get_uid(p); uid && *uid) fields.external_id = uid;
    } else if (kind == ICAL_XLICERROR_PROPERTY) {
      if (const char* text = icalproperty_get_xlicerror(p); text && std::string_view(text).starts_with("No value for "))
        dropped.emplace_back(text);
    }
  }
  for (const auto kind : {ICAL_SUMMARY_PROPERTY, ICAL_URL_PROPERTY, ICAL_LOCATION_PROPERTY, ICAL_DESCRIPTION_PROPERTY}) {
    auto& field = *text_field(fields, kind);
    if (field) continue;
    const std::string prefix = std::string("No value for ") + icalproperty_kind_to_string(kind) + " property";
    if (std::ranges::any_of(dropped, [&](const std::string& text) { return text.starts_with(prefix); }))
      field = std::string();
  }
  return fields;
}

std::string_view without_mailto(std::string_view address) {
  address = base::text::trim(address);
  if (address.size() >= 7 && base::text::equals_ignore_ascii_case(address.substr(0, 7), "mailto:"))
    address.remove_prefix(7);
  return base::text::trim(address);
}

// One VEVENT read once; its instances share everything but their times.
struct Occurrences {
  icalcomponent* event = nullptr;
  icalcomponent* calendar = nullptr;
  icaltimetype start{};
  const icaltimezone* zone = nullptr;
  Instant first_start = 0;
  Instant duration = 0;
  std::string origin;
  // Read at the first instance in the window, shared by the rest.
  std::optional<EventFields> fields;
  std::vector<StoreAttendee> attendees;
};

// What the expansion of one event has spent.
struct EventSpend {
  std::size_t steps = 0;
  std::size_t kept = 0;
  bool cut = false;
};

int year_of(Instant at) {
  const auto seconds = static_cast<time_t>(std::clamp<Instant>(at, 0, 253402300799.0));
  struct tm utc {};
  ::gmtime_r(&seconds, &utc);
  return utc.tm_year + 1900;
}

// The file one calendar's events come from: its name as shown, and where its kept
// VEVENTs begin.
struct FileText {
  std::string item_name;  // the event id's first part
  std::string shown;      // the file as warnings name it
  const std::vector<int>& ordinals;
  const std::vector<std::size_t>& lines;
};

class WindowReader {
 public:
  WindowReader(Instant start, Instant end, const std::vector<std::string>& user_emails, ReadBudget& budget,
               std::vector<StoreEvent>& out)
      : start_(start), end_(end), user_emails_(user_emails), budget_(budget), out_(out) {
    // libical expands a zone to five years past the latest date it converts.
    last_zone_year_ = year_of(std::max<Instant>(end, static_cast<Instant>(::time(nullptr)))) + 6;
  }

  // `next`: the first of the file's kept VEVENTs this calendar takes.
  void read_calendar(icalcomponent* calendar, const std::shared_ptr<const StoreCalendar>& owner, const FileText& file,
                     std::size_t& next) {
    tamed_.clear();  // the zones of another calendar
    // Instances moved or changed by RECURRENCE-ID, per UID, by the instant they replace.
    std::map<std::string, std::set<Instant>, std::less<>> replaced;
    std::vector<icalcomponent*> events;
    for (auto* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      events.push_back(e);
      auto* rid = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY);
      const char* uid = icalcomponent_get_uid(e);
      if (!rid || !uid) continue;
      const auto time = icalproperty_get_recurrenceid(rid);
      replaced[uid].insert(instant_of(time, zone(rid, time, calendar)));
    }
    for (auto* e : events) {
      if (budget_.out_of_time()) return;
      const std::size_t place = next++;
      const int ordinal = place < file.ordinals.size() ? file.ordinals[place] : static_cast<int>(place) + 1;
      std::string origin = file.shown;
      if (place < file.lines.size()) origin += " line " + std::to_string(file.lines[place]);
      const char* uid = icalcomponent_get_uid(e);
      const std::set<Instant>* moved = nullptr;
      if (uid && !icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY)) {
        const auto found = replaced.find(std::string_view(uid));
        if (found != replaced.end()) moved = &found->second;
      }
      read_event(e, calendar, owner, file.item_name + "#" + std::to_string(ordinal), std::move(origin), moved);
    }
  }

 private:
  // A time's zone, a zone of the calendar's own tamed before its first use.
  const icaltimezone* zone(icalproperty* property, const icaltimetype& time, icalcomponent* calendar) {
    if (time.zone) return time.zone;
    if (icaltime_is_utc(time)) return icaltimezone_get_utc_timezone();
    if (!property) return nullptr;
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
    if (!tzid) return nullptr;
    if (calendar)
      if (auto* own = icalcomponent_get_timezone(calendar, tzid)) {
        if (tamed_.insert(own).second)
          if (auto* component = icaltimezone_get_component(own)) tame_zone(component, last_zone_year_, budget_);
        return own;
      }
    return icaltimezone_get_builtin_timezone(tzid);
  }

  bool overlaps(Instant start, Instant end) const {
    if (end <= start) return start >= start_ && start < end_;
    return start < end_ && end > start_;
  }

  void read_event(icalcomponent* event, icalcomponent* calendar, const std::shared_ptr<const StoreCalendar>& owner,
                  const std::string& event_id, std::string origin, const std::set<Instant>* moved) {
    auto* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (!dtstart) return;  // no start, no place in any window
    Occurrences o;
    o.event = event;
    o.calendar = calendar;
    o.start = icalproperty_get_dtstart(dtstart);
    if (icaltime_is_null_time(o.start)) return;
    o.zone = zone(dtstart, o.start, calendar);
    o.first_start = instant_of(o.start, o.zone);
    o.duration = duration_of(o);
    o.origin = std::move(origin);
    // libical drops a rule it cannot read and leaves its complaint in its place: the
    // event then shows fewer dates than it has, which is said.
    if (drops_a_rule(event)) budget_.warn(o.origin + ": a rule that cannot be read is left out");

    const bool recurring = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) ||
                           icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
    const bool instance = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
    if (!recurring || instance) {
      if (overlaps(o.first_start, o.first_start + o.duration)) emit(o, o.first_start, o.duration, owner, event_id);
      return;
    }
    for (const auto& [at, length] : instances(o, moved)) {
      if (budget_.out_of_time()) return;
      emit(o, at, length, owner, event_id);
    }
  }

  static bool drops_a_rule(icalcomponent* event) {
    for (auto* p = icalcomponent_get_first_property(event, ICAL_XLICERROR_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
      const char* text = icalproperty_get_xlicerror(p);
      const std::string_view said = text ? text : "";
      if (said.find(" in RRULE property") != said.npos || said.find(" in EXRULE property") != said.npos) return true;
    }
    return false;
  }

  Instant duration_of(const Occurrences& o) {
    auto* dtend = icalcomponent_get_first_property(o.event, ICAL_DTEND_PROPERTY);
    if (dtend) {
      const auto end = icalproperty_get_dtend(dtend);
      const Instant at = instant_of(end, zone(dtend, end, o.calendar));
      return std::max<Instant>(0, at - o.first_start);
    }
    if (auto* duration = icalcomponent_get_first_property(o.event, ICAL_DURATION_PROPERTY))
      return std::max(0, icaldurationtype_as_int(icalproperty_get_duration(duration)));
    return o.start.is_date ? 86400 : 0;
  }

  // The instances of a recurring event in the window, by start: the rules' dates and
  // the RDATEs, less the EXDATEs and the instances a RECURRENCE-ID replaces.
  std::map<Instant, Instant> instances(const Occurrences& o, const std::set<Instant>* moved) {
    std::map<Instant, Instant> found;
    std::set<Instant> excluded;
    std::set<std::string> excluded_days;
    // Each date is a step of the run's budget, so the deadline is seen inside the
    // longest list; instances are not told without all of their exclusions.
    for (auto* p = icalcomponent_get_first_property(o.event, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(o.event, ICAL_EXDATE_PROPERTY)) {
      if (!budget_.step()) return found;
      const auto time = icalproperty_get_exdate(p);
      if (time.is_date)
        excluded_days.insert(day_key(time));
      else
        excluded.insert(instant_of(time, zone(p, time, o.calendar)));
    }
    // Whether the instance is in the window and kept.
    const auto keep = [&](icaltimetype local, Instant at, Instant length) {
      if (excluded.contains(at) || (!excluded_days.empty() && excluded_days.contains(day_key(local)))) return false;
      if (moved && moved->contains(at)) return false;
      return overlaps(at, at + length) && found.emplace(at, length).second;
    };

    EventSpend spend;
    std::size_t rules = 0;
    for (auto* p = icalcomponent_get_first_property(o.event, ICAL_RRULE_PROPERTY); p && !spend.cut;
         p = icalcomponent_get_next_property(o.event, ICAL_RRULE_PROPERTY)) {
      if (++rules > max_rules_per_event) {
        budget_.warn(o.origin + ": an event with more than " + std::to_string(max_rules_per_event) +
                     " rules; the later rules are left out");
        break;
      }
      const auto rule = icalproperty_get_rrule(p);
      if (rule_may_stall(rule)) {
        budget_.warn(o.origin + ": a rule whose dates cannot be found in bounded time is left out");
        continue;
      }
      expand_rule(o, rule, spend, keep);
    }
    // DTSTART is the first instance whether or not a rule lands on it.
    if (keep(o.start, o.first_start, o.duration)) ++spend.kept;
    for (auto* p = icalcomponent_get_first_property(o.event, ICAL_RDATE_PROPERTY);
         p && spend.kept < max_instances_per_event;
         p = icalcomponent_get_next_property(o.event, ICAL_RDATE_PROPERTY)) {
      if (!budget_.step()) break;
      bool kept = false;
      const auto rdate = icalproperty_get_rdate(p);
      if (!icalperiodtype_is_null_period(rdate.period)) {
        const auto period_zone = zone(p, rdate.period.start, o.calendar);
        const Instant at = instant_of(rdate.period.start, period_zone);
        Instant length = o.duration;
        if (!icaltime_is_null_time(rdate.period.end))
          length = instant_of(rdate.period.end, period_zone) - at;
        else if (!icaldurationtype_is_null_duration(rdate.period.duration))
          length = icaldurationtype_as_int(rdate.period.duration);
        kept = keep(rdate.period.start, at, std::max<Instant>(0, length));
      } else if (!icaltime_is_null_time(rdate.time)) {
        kept = keep(rdate.time, instant_of(rdate.time, zone(p, rdate.time, o.calendar)), o.duration);
      }
      if (kept && ++spend.kept == max_instances_per_event)
        budget_.warn(o.origin + ": an event repeats more than " + std::to_string(max_instances_per_event) +
                     " times in the window; later instances are left out");
    }
    return found;
  }

  template <typename Keep>
  void expand_rule(const Occurrences& o, icalrecurrencetype rule, EventSpend& spend, const Keep& keep) {
    icalrecur_iterator* it = icalrecur_iterator_new(rule, o.start);
    if (!it) return;
    // Without a COUNT the walk can begin just before the window; with one every
    // instance from the first counts.
    if (rule.count == 0 && start_ - o.duration > o.first_start) {
      const auto from = static_cast<time_t>(std::floor(start_ - o.duration));
      icalrecur_iterator_set_start(it, o.zone ? icaltime_from_timet_with_zone(from, o.start.is_date, o.zone)
                                              : floating_from(from, o.start.is_date));
    }
    for (icaltimetype next = icalrecur_iterator_next(it); !icaltime_is_null_time(next);
         next = icalrecur_iterator_next(it)) {
      const Instant at = instant_of(next, o.zone);
      if (at >= end_) break;
      if (++spend.steps > max_rule_steps) {
        budget_.warn(o.origin + ": an event's rules repeat too often to expand; its later instances are left out");
        spend.cut = true;
        break;
      }
      if (!budget_.step()) {
        spend.cut = true;
        break;
      }
      if (at + o.duration < start_) continue;
      keep(next, at, o.duration);
      if (++spend.kept == max_instances_per_event) {
        budget_.warn(o.origin + ": an event repeats more than " + std::to_string(max_instances_per_event) +
                     " times in the window; later instances are left out");
        spend.cut = true;
        break;
      }
    }
    icalrecur_iterator_free(it);
  }

  static icaltimetype floating_from(time_t at, bool is_date) {
    struct tm local {};
    ::localtime_r(&at, &local);
    icaltimetype t = icaltime_null_time();
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.is_date = is_date;
    if (!is_date) {
      t.hour = local.tm_hour;
      t.minute = local.tm_min;
      t.second = local.tm_sec;
    }
    return t;
  }

  static std::string day_key(const icaltimetype& t) {
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day);
  }

  void emit(Occurrences& o, Instant at, Instant length, const std::shared_ptr<const StoreCalendar>& owner,
            const std::string& event_id) {
    if (!o.fields) {
      o.fields = event_fields(o.event);
      o.attendees = attendees(o.fields->attendees);
    }
    const EventFields& f = *o.fields;
    StoreEvent event;
    event.all_day = o.start.is_date;
    event.cancelled = f.cancelled;
    event.attendees = o.attendees;
    event.external_id = f.external_id;
    event.event_id = owner->id + "/" + event_id;
    event.title = f.title;
    event.start = at;
    event.end = at + length;
    event.url = f.url;
    event.location = f.location;
    event.notes = f.notes;
    event.calendar = owner;
    event.origin = o.origin;
    out_.push_back(std::move(event));
  }

  std::vector<StoreAttendee> attendees(const std::vector<icalproperty*>& properties) const {
    std::vector<StoreAttendee> list;
    list.reserve(properties.size());
    for (auto* p : properties) {
      StoreAttendee attendee;
      if (auto* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER))
        if (const char* name = icalparameter_get_cn(cn); name && *name) attendee.name = name;
      if (const char* address = icalproperty_get_attendee(p)) {
        const auto mail = base::text::ascii_lower(without_mailto(address));
        attendee.is_current_user = !mail.empty() && std::ranges::find(user_emails_, mail) != user_emails_.end();
      }
      if (auto* status = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER))
        attendee.declined = icalparameter_get_partstat(status) == ICAL_PARTSTAT_DECLINED;
      list.push_back(std::move(attendee));
    }
    return list;
  }

  Instant start_;
  Instant end_;
  const std::vector<std::string>& user_emails_;
  ReadBudget& budget_;
  std::vector<StoreEvent>& out_;
  int last_zone_year_ = 2037;
  std::set<const icaltimezone*> tamed_;
};

// libical keeps at most this many values of one property line and drops the rest
// without a word.
constexpr std::size_t values_per_property = 500;

// One RDATE line of more values than libical keeps, given as several RDATE lines of the
// same parameters, so that every date is read (the expansion's own budgets still hold).
// None when no line needs it. A line is unfolded to be split; others are left as they are.
std::optional<std::string> with_long_rdates_split(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    // The logical line: its physical lines up to one that does not continue it.
    std::size_t end = at;
    do {
      const std::size_t nl = text.find('\n', end);
      end = nl == std::string_view::npos ? text.size() : nl + 1;
    } while (end < text.size() && (text[end] == ' ' || text[end] == '\t'));
    const std::string_view physical = text.substr(at, end - at);
    const std::size_t begin = at;
    at = end;
    if (physical.size() < 6 || !base::text::equals_ignore_ascii_case(physical.substr(0, 5), "RDATE") ||
        (physical[5] != ';' && physical[5] != ':'))
      continue;
    if (static_cast<std::size_t>(std::count(physical.begin(), physical.end(), ',')) < values_per_property) continue;
    std::string line;
    for (std::size_t i = 0; i < physical.size(); ++i) {
      if (physical[i] == '\r' && i + 1 < physical.size() && physical[i + 1] == '\n') continue;
      if (physical[i] == '\n') {
        ++i;  // the folding space or tab goes with the break
        if (i < physical.size()) line.push_back(physical[i]);
        continue;
      }
      line.push_back(physical[i]);
    }
    // The value begins after the first colon outside a quoted parameter.
    std::size_t colon = std::string::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size() && colon == std::string::npos; ++i) {
      if (line[i] == '"') quoted = !quoted;
      else if (line[i] == ':' && !quoted) colon = i;
    }
    if (colon == std::string::npos) continue;
    const std::string head = line.substr(0, colon + 1);
    std::string_view values = std::string_view(line).substr(colon + 1);
    if (!out) out.emplace().reserve(text.size() + text.size() / 8);
    out->append(text.substr(copied, begin - copied));
    copied = at;
    while (!values.empty()) {
      std::size_t cut = 0;
      for (std::size_t n = 0; n < values_per_property && cut != std::string_view::npos; ++n)
        cut = values.find(',', n == 0 ? 0 : cut + 1);
      const std::string_view chunk = values.substr(0, cut);
      out->append(head).append(chunk).append("\r\n");
      values = cut == std::string_view::npos ? std::string_view() : values.substr(cut + 1);
    }
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// What the scan left out of one file for a NUL byte, said by file and line.
void name_left_out(const WindowText& near, const std::string& shown, ReadBudget& budget) {
  for (const auto& gone : near.left_out)
    budget.warn(shown + " line " + std::to_string(gone.line) +
                (gone.event ? ": an event skipped: it holds a NUL byte" : ": a line skipped: it holds a NUL byte"));
}

}  // namespace

fs::path calendars_folder() { return base::data_dir() / "calendars"; }

IcsCalendarStore::IcsCalendarStore(fs::path folder, std::vector<std::string> user_emails) : folder_(std::move(folder)) {
  for (const auto& email : user_emails) {
    auto mail = base::text::ascii_lower(without_mailto(email));
    if (!mail.empty()) user_emails_.push_back(std::move(mail));
  }
  // A malformed file is the user's data, not a reason to stop.
  icalerror_set_errors_are_fatal(0);
}

int IcsCalendarStore::authorization_status() const {
  struct stat st {};
  if (::stat(folder_.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? access_not_determined : access_denied;
  if (!S_ISDIR(st.st_mode)) return access_denied;
  return ::access(folder_.c_str(), R_OK | X_OK) == 0 ? access_full : access_denied;
}

// There is nobody to ask: the folder's state is the answer.
bool IcsCalendarStore::request_full_access() { return authorization_status() == access_full; }

std::vector<StoreCalendar> IcsCalendarStore::calendars() {
  ReadBudget budget(deadline_, max_run_steps);
  std::vector<StoreCalendar> list;
  for (auto& source : scan(folder_, budget)) {
    StoreCalendar calendar{source.id, source.title.value_or(source.id), std::string(local_account)};
    if (!source.folder && !budget.out_of_time())
      if (auto text = read_file(source.files.front(), budget))
        if (auto name = first_calendar_name(parse_calendar(without_events(*text)).get())) calendar.title = *name;
    list.push_back(std::move(calendar));
  }
  warnings_ = budget.warnings();
  return list;
}

std::vector<StoreEvent> IcsCalendarStore::events_between(Instant start, Instant end) {
  ReadBudget budget(deadline_, max_run_steps);
  std::vector<StoreEvent> events;
  if (end >= start) read_window(start, end, budget, events);
  warnings_ = budget.warnings();
  return events;
}

void IcsCalendarStore::read_window(Instant start, Instant end, ReadBudget& budget, std::vector<StoreEvent>& events) {
  WindowReader reader(start, end, user_emails_, budget, events);
  for (auto& source : scan(folder_, budget)) {
    auto owner = std::make_shared<StoreCalendar>(
        StoreCalendar{source.id, source.title.value_or(source.id), std::string(local_account)});
    for (const auto& file : source.files) {
      if (budget.out_of_time()) return;
      const auto text = read_file(file, budget);
      if (!text) continue;
      const std::string shown = source.folder ? source.id + "/" + file.filename().string() : file.filename().string();
      const auto near = events_near(*text, start, end);
      name_left_out(near, shown, budget);
      if (near.ordinals.empty()) continue;  // nothing near the window: libical need not read it
      const auto split = with_long_rdates_split(near.text);
      const auto root = parse_calendar(split ? std::string_view(*split) : std::string_view(near.text));
      if (!source.folder)
        if (auto name = first_calendar_name(root.get())) owner->title = *name;
      std::size_t next = 0;
      const FileText file_text{file.filename().string(), shown, near.ordinals, near.lines};
      for (auto* vcalendar : calendars_in(root.get())) reader.read_calendar(vcalendar, owner, file_text, next);
    }
  }
}

}  // namespace orvane::calsnap

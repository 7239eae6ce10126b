// Follow-up reminders as tasks in Pellum's calendar file (reminders.hpp). The file is
// read and checked with libical, and the new tasks go in as text before its last
// END:VCALENDAR, so what other programs wrote there (their tasks, their ticks) stays
// exactly as they wrote it.
#include "orvane/post_meeting/reminders.hpp"

#include <libical/ical.h>
#include <spdlog/spdlog.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/set_aside.hpp"

namespace orvane::post_meeting {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another addition, or a calendar program saving the file meanwhile, is waited for.
constexpr auto lock_wait = 5s;
constexpr int write_attempts = 3;

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

std::unexpected<ReminderError> failure(std::string text) { return std::unexpected(ReminderError{std::move(text)}); }

std::string serialized(icalcomponent* component) {
  char* text = icalcomponent_as_ical_string_r(component);
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

// A new unique id: a random UUID.
std::string new_uid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text) + "@pellum";
}

// "2025-03-14" as an all-day date; none for any other text.
std::optional<icaltimetype> due_date(std::string_view due) {
  if (due.size() != 10 || due[4] != '-' || due[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::pair<std::size_t, std::size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t at = spans[i].first; at < spans[i].first + spans[i].second; ++at) {
      if (due[at] < '0' || due[at] > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (due[at] - '0');
    }
  }
  if (parts[0] < 1900 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 ||
      parts[2] > icaltime_days_in_month(parts[1], parts[0]))
    return std::nullopt;
  icaltimetype date = icaltime_null_date();
  date.year = parts[0];
  date.month = parts[1];
  date.day = parts[2];
  return date;
}

Component task_of(const Reminder& reminder, std::chrono::system_clock::time_point now) {
  Component task(icalcomponent_new_vtodo());
  const auto stamp = static_cast<time_t>(std::chrono::system_clock::to_time_t(now));
  icalcomponent_add_property(task.get(), icalproperty_new_uid(new_uid().c_str()));
  icalcomponent_add_property(task.get(),
                             icalproperty_new_dtstamp(icaltime_from_timet_with_zone(stamp, 0, icaltimezone_get_utc_timezone())));
  icalcomponent_add_property(task.get(), icalproperty_new_summary(reminder.title.c_str()));
  icalcomponent_add_property(task.get(), icalproperty_new_description(reminder.notes.c_str()));
  if (reminder.link) icalcomponent_add_property(task.get(), icalproperty_new_url(reminder.link->c_str()));
  if (reminder.due) {
    if (const auto date = due_date(*reminder.due)) icalcomponent_add_property(task.get(), icalproperty_new_due(*date));
  }
  icalcomponent_add_property(task.get(), icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
  return task;
}

// libical ends its lines with CR LF; the file keeps the endings it has.
std::string with_line_ends(std::string text, bool crlf) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n' && crlf) out += '\r';
    out += c;
  }
  return out;
}

std::string fresh_calendar(std::span<const Reminder> reminders, std::chrono::system_clock::time_point now) {
  Component calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Pellum//Reminders//EN"));
  icalproperty* name = icalproperty_new_x(std::string(reminders_calendar_name).c_str());
  icalproperty_set_x_name(name, "X-WR-CALNAME");
  icalcomponent_add_property(calendar.get(), name);
  for (const Reminder& reminder : reminders) icalcomponent_add_component(calendar.get(), task_of(reminder, now).release());
  return with_line_ends(serialized(calendar.get()), true);
}

bool has_parse_error(icalcomponent* component) {
  if (icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY) != nullptr) return true;
  for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); c != nullptr;
       c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
    if (has_parse_error(c)) return true;
  }
  return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the new tasks go: the start of the file's last "END:VCALENDAR" line, when libical
// reads the file as a calendar without a complaint and nothing but blank space follows
// that line; none for a file that does not parse.
std::optional<std::size_t> insertion_point(const std::string& text) {
  Component parsed(icalparser_parse_string(text.c_str()));
  if (!parsed || icalcomponent_isa(parsed.get()) != ICAL_VCALENDAR_COMPONENT || has_parse_error(parsed.get()))
    return std::nullopt;
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::size_t end = text.size();
  while (end > 0 && is_blank(text[end - 1])) --end;
  constexpr std::string_view closing = "END:VCALENDAR";
  if (end < closing.size()) return std::nullopt;
  const std::size_t start = end - closing.size();
  for (std::size_t i = 0; i < closing.size(); ++i) {
    const char c = text[start + i];
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper != closing[i]) return std::nullopt;
  }
  if (start > 0 && text[start - 1] != '\n') return std::nullopt;
  return start;
}

struct Planned {
  std::optional<std::string> before;  // the file as read; none when there was none
  std::string after;
};

std::expected<Planned, ReminderError> plan(const fs::path& path, std::span<const Reminder> reminders,
                                           std::chrono::system_clock::time_point now) {
  auto text = base::util::read_file(path, max_reminders_file_bytes);
  if (!text) {
    if (text.error().kind() == IoErrorKind::NotFound) return Planned{std::nullopt, fresh_calendar(reminders, now)};
    if (text.error().kind() == IoErrorKind::FileTooLarge)
      return failure(path.string() + " is larger than " + std::to_string(max_reminders_file_bytes >> 20) + " MiB.");
    return failure("Could not read " + path.string() + ": " + text.error().text());
  }
  const auto at = insertion_point(*text);
  if (!at) {
    auto kept = base::util::set_aside(path, base::util::Aside{});
    if (!kept) return failure(path.string() + " does not parse and could not be set aside: " + kept.error().text());
    spdlog::warn("[reminders] {} did not parse as a calendar; kept as {}", path.string(), kept->string());
    return Planned{std::nullopt, fresh_calendar(reminders, now)};
  }
  const bool crlf = *at >= 2 && (*text)[*at - 2] == '\r';
  std::string tasks;
  for (const Reminder& reminder : reminders) tasks += serialized(task_of(reminder, now).get());
  std::string after = text->substr(0, *at) + with_line_ends(std::move(tasks), crlf) + text->substr(*at);
  return Planned{std::move(*text), std::move(after)};
}

}  // namespace

std::expected<std::size_t, ReminderError> add_reminder_tasks(const fs::path& folder, std::span<const Reminder> reminders,
                                                        std::chrono::system_clock::time_point now) {
  if (reminders.empty()) return 0;
  // A malformed file is the user's data to keep, not a reason to stop.
  icalerror_set_errors_are_fatal(0);
  if (auto made = base::util::make_dirs(folder, 0700); !made)
    return failure("Could not make the calendars folder " + folder.string() + ": " + made.error().text());
  const fs::path path = folder / reminders_file_name;
  auto lock = base::util::FileLock::take(fs::path(path).concat(".lock"), lock_wait);
  if (!lock) return failure("Could not take the turn to write " + path.string() + ": " + lock.error().text());
  for (int attempt = 1;; ++attempt) {
    auto planned = plan(path, reminders, now);
    if (!planned) return std::unexpected(std::move(planned.error()));
    // A calendar program that saved the file since it was read would lose its change:
    // the file is read again before the new one takes its place.
    const auto unchanged = [&]() -> std::expected<void, IoError> {
      auto now_there = base::util::read_file(path, max_reminders_file_bytes);
      if (!now_there && now_there.error().kind() == IoErrorKind::NotFound && !planned->before) return {};
      if (now_there && planned->before && *now_there == *planned->before) return {};
      return std::unexpected(IoError(IoErrorKind::ResourceBusy, "the file changed while it was being written"));
    };
    auto written = base::util::write_atomic(path, planned->after, unchanged);
    if (written) return reminders.size();
    if (written.error().kind() != IoErrorKind::ResourceBusy || attempt == write_attempts)
      return failure("Could not write " + path.string() + ": " + written.error().text());
  }
}

}  // namespace orvane::post_meeting

// Follow-up reminders as tasks in Pellum's calendar file (reminders.hpp). The file is
// read and checked with libical, and the new tasks go in as text before its last
// END:VCALENDAR, so what other programs wrote there (their tasks, their ticks) stays
// exactly as they wrote it. The new file takes the old one's place by an exchange of the
// two names, which holds only while the name still names the file that was read: a
// calendar program that saved the file meanwhile keeps its save.
#include "orvane/post_meeting/reminders.hpp"

#include <fmt/format.h>
#include <libical/ical.h>
#include <spdlog/spdlog.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/set_aside.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"
#include "reminders_seam.hpp"

namespace orvane::post_meeting {

namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using namespace std::chrono_literals;

// Another addition, or a calendar program saving the file meanwhile, is waited for.
constexpr auto lock_wait = 5s;
constexpr int write_attempts = 3;
constexpr auto read_time_limit = 10s;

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
  std::optional<pfs::BoundRecoveryFile> file;  // the file read; none when there was none
  std::string before;                          // what it held
  std::string after;
};

std::expected<std::string, ReminderError> read_bound(const pfs::BoundRecoveryFile& file) {
  auto size = file.len();
  if (size && *size > max_reminders_file_bytes)
    return failure(file.path().string() + " is larger than " + std::to_string(max_reminders_file_bytes >> 20) + " MiB.");
  auto text = file.read_text_bounded(max_reminders_file_bytes, std::chrono::steady_clock::now() + read_time_limit);
  if (!text) return failure("Could not read " + file.path().string() + ": " + text.error().text());
  return std::move(*text);
}

std::expected<Planned, ReminderError> plan(const pfs::BoundRecoveryDirectory& folder, std::span<const Reminder> reminders,
                                           std::chrono::system_clock::time_point now) {
  const fs::path path = folder.path() / reminders_file_name;
  auto file = folder.bind_exact_file(reminders_file_name);
  if (!file) {
    if (file.error().kind() == IoErrorKind::NotFound) return Planned{std::nullopt, {}, fresh_calendar(reminders, now)};
    return failure("Could not read " + path.string() + ": " + file.error().text());
  }
  auto text = read_bound(*file);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto at = insertion_point(*text);
  if (!at) {
    auto kept = base::util::set_aside(path, base::util::Aside{});
    if (!kept) return failure(path.string() + " does not parse and could not be set aside: " + kept.error().text());
    spdlog::warn("[reminders] {} did not parse as a calendar; kept as {}", path.string(), kept->string());
    return Planned{std::nullopt, {}, fresh_calendar(reminders, now)};
  }
  const bool crlf = *at >= 2 && (*text)[*at - 2] == '\r';
  std::string tasks;
  for (const Reminder& reminder : reminders) tasks += serialized(task_of(reminder, now).get());
  std::string after = text->substr(0, *at) + with_line_ends(std::move(tasks), crlf) + text->substr(*at);
  return Planned{std::move(*file), std::move(*text), std::move(after)};
}

// Why a write lost its turn to another writer, and is planned again; none when the new
// file took its place.
enum class Turn { written, lost };

// Puts `planned.after` in the file's place: as a new file when there was none, else by
// an exchange with the file read, which is refused when its name now names another
// (saved meanwhile by a calendar program) or the file read holds other bytes now.
std::expected<Turn, ReminderError> publish(const pfs::BoundRecoveryDirectory& folder, const Planned& planned) {
  const fs::path path = folder.path() / reminders_file_name;
  auto staged = pfs::StagedFile::create(
      folder, [](std::string_view nonce) { return fmt::format(".{}.{}.tmp", reminders_file_name, nonce); });
  if (!staged) return failure("Could not write " + path.string() + ": " + staged.error().text());
  if (auto written = staged->write(planned.after); !written)
    return failure("Could not write " + path.string() + ": " + written.error().text());
  seam::reach("reminders.staged");
  if (!planned.file) {
    auto published = staged->publish_no_replace(reminders_file_name);
    if (published) return Turn::written;
    if (published.error().kind() == IoErrorKind::AlreadyExists) return Turn::lost;
    return failure("Could not write " + path.string() + ": " + published.error().text());
  }
  auto now_there = read_bound(*planned.file);
  if (!now_there) return std::unexpected(std::move(now_there.error()));
  if (*now_there != planned.before) return Turn::lost;
  if (auto exchanged = staged->publish_exchange(*planned.file); !exchanged) {
    // The file read no longer under its name: someone put theirs there.
    if (!planned.file->attest_visible_identity_without_digest()) return Turn::lost;
    return failure("Could not write " + path.string() + ": " + exchanged.error().text());
  }
  return Turn::written;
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
  auto bound = pfs::BoundRecoveryDirectory::bind_existing(folder);
  if (!bound) return failure("Could not open the calendars folder " + folder.string() + ": " + bound.error().text());
  for (int attempt = 1;; ++attempt) {
    auto planned = plan(*bound, reminders, now);
    if (!planned) return std::unexpected(std::move(planned.error()));
    auto turn = publish(*bound, *planned);
    if (!turn) return std::unexpected(std::move(turn.error()));
    if (*turn == Turn::written) return reminders.size();
    if (attempt == write_attempts)
      return failure("Could not write " + path.string() + ": the file changed while it was being written");
  }
}

}  // namespace orvane::post_meeting

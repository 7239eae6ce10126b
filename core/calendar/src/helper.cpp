// The calendar helper: found, run under its limit and budgets, and read. Every
// operation loads the settings anew and runs nothing unless the platform calendar is
// enabled; a failure is never an error to the caller, only fewer events.
#include "orvane/calendar/helper.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <mutex>

#include "helper_seam.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/programs.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"

namespace orvane::calendar {

namespace bc = storage::bounded_child;
namespace fs = std::filesystem;
using base::timefmt::Clock;
using base::timefmt::DateTime;

namespace {

std::shared_ptr<spdlog::logger> log() { return base::diag::logger("orvane_core::calendar"); }

constexpr std::string_view unavailable_warning =
    "system calendar helper unavailable; macOS calendar feed is unavailable";

std::mutex candidates_mutex;
std::optional<std::vector<seam::HelperCandidate>> candidates_override;

bool macos_enabled() {
  const auto settings = config::Config::load_from(config::Config::config_path());
  for (auto source : settings.calendar.enabled_sources())
    if (source == config::CalendarSource::Macos) return true;
  return false;
}

// "3s" for the helper's limit; a limit that is no whole number of seconds keeps its
// finer unit.
std::string duration_text(std::chrono::nanoseconds limit) {
  using namespace std::chrono;
  if (limit % seconds(1) == nanoseconds::zero()) return fmt::format("{}s", duration_cast<seconds>(limit).count());
  if (limit % milliseconds(1) == nanoseconds::zero())
    return fmt::format("{}ms", duration_cast<milliseconds>(limit).count());
  return fmt::format("{}ns", limit.count());
}

std::optional<bc::BoundedOutput> run_helper(const fs::path& helper, std::vector<std::string> arguments) {
  return run_with_timeout(HelperCommand{helper, std::move(arguments)}, HELPER_TIMEOUT);
}

bool exited_zero(const bc::BoundedOutput& run) { return run.exit_code() == 0; }

std::vector<CalendarEvent> events_of(std::string_view output) {
  const std::string valid = base::text::to_valid_utf8(output);
  std::vector<CalendarEvent> events;
  for (std::string_view line : base::text::lines(valid)) {
    if (base::text::trim_white_space(line).empty()) continue;
    // A line the helper got wrong costs that event only.
    if (auto event = parse_event_line(line)) events.push_back(std::move(*event));
  }
  return events;
}

std::expected<std::vector<CalendarEvent>, MacosReadError> read_enabled_upcoming(std::uint32_t look_ahead) {
  const auto helper = helper_path();
  if (!helper) return std::unexpected(MacosReadError::Unavailable);
  const auto run = run_helper(*helper, {std::to_string(look_ahead)});
  if (!run) return std::unexpected(MacosReadError::Unavailable);
  if (exited_zero(*run)) return events_of(run->stdout_bytes);
  if (run->exit_code() == 2) {
    log()->warn("calendar read access not granted (write-only or denied); meeting reminders are off");
    return std::unexpected(MacosReadError::AccessNotGranted);
  }
  return std::unexpected(MacosReadError::Unavailable);
}

struct AccessLine {
  std::string calendar_access;
  static const json::Record<AccessLine>& json_record();
};

const json::Record<AccessLine>& AccessLine::json_record() {
  static const json::Record<AccessLine> r{"AccessLine", {json::required("calendar_access", &AccessLine::calendar_access)}};
  return r;
}

CalendarAccess access_from_name(std::string_view name) {
  if (name == "full-access") return CalendarAccess::FullAccess;
  if (name == "write-only") return CalendarAccess::WriteOnly;
  if (name == "denied") return CalendarAccess::Denied;
  if (name == "restricted") return CalendarAccess::Restricted;
  if (name == "not-determined") return CalendarAccess::NotDetermined;
  return CalendarAccess::Unknown;
}

// A signed decimal with an optional sign and nothing else; 0 for anything else.
std::int64_t minutes_field(std::string_view text) {
  std::size_t digits_from = 0;
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  else if (!text.empty() && text.front() == '-')
    digits_from = 1;
  if (text.size() == digits_from) return 0;
  for (std::size_t i = digits_from; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string trimmed(std::string_view text) { return std::string(base::text::trim_white_space(text)); }

constexpr std::string_view month_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

namespace seam {

std::vector<HelperCandidate> helper_candidates() {
  std::vector<HelperCandidate> candidates;
  const auto folder = base::programs::running_program_folder();
  if (!folder) return candidates;
  for (fs::path& path : base::programs::candidates("pellum-calsnap", *folder))
    candidates.push_back({std::move(path), true});
  return candidates;
}

ScopedHelperCandidates::ScopedHelperCandidates(std::vector<HelperCandidate> candidates) {
  std::lock_guard lock(candidates_mutex);
  previous_ = std::exchange(candidates_override, std::move(candidates));
}

ScopedHelperCandidates::~ScopedHelperCandidates() {
  std::lock_guard lock(candidates_mutex);
  candidates_override = std::move(previous_);
}

}  // namespace seam

std::optional<fs::path> helper_path() {
  std::vector<seam::HelperCandidate> candidates;
  {
    std::lock_guard lock(candidates_mutex);
    candidates = candidates_override ? *candidates_override : seam::helper_candidates();
  }
  for (const auto& candidate : candidates) {
    std::error_code ec;
    const auto status = fs::status(candidate.path, ec);
    if (ec) continue;
    if (candidate.regular_only ? fs::is_regular_file(status) : fs::exists(status)) return candidate.path;
  }
  return std::nullopt;
}

namespace {

// A helper run, and when it gave nothing though it started, why, in words a note can
// carry.
struct HelperRun {
  std::optional<bc::BoundedOutput> output;
  std::optional<std::string> cut;
};

constexpr std::string_view may_miss = "the calendar event of the meeting may be missing";

HelperRun run_reporting(const HelperCommand& command, std::chrono::nanoseconds limit) {
  bc::BoundedCommand child(command.program.string());
  child.args(command.arguments);
  // Standard input is the null device: a helper has nothing to read from ours.
  auto run = std::move(child).run(nullptr, bc::StdoutPolicy::Capture{HELPER_STDOUT_BUDGET},
                                  bc::ChildLimits{HELPER_STDERR_TAIL, limit}, false);
  if (!run) {
    // A program that is not there is an ordinary answer; one that broke a budget or
    // could not be collected is worth a word.
    if (bc::is_child_spawn_failure(run.error())) {
      log()->debug("calendar subprocess {} could not start: {}", command.program.string(), run.error().text());
      return {};
    }
    log()->warn("calendar subprocess {} gave no result: {}", command.program.string(), run.error().text());
    return {std::nullopt, fmt::format("the calendar helper gave no answer ({}); {}", run.error().text(), may_miss)};
  }
  if (run->timed_out) {
    std::fputs(fmt::format("[calendar] subprocess {} timed out after {}, killing\n", run->pid, duration_text(limit)).c_str(),
               stderr);
    return {std::nullopt, fmt::format("the calendar helper was stopped after {}; {}", duration_text(limit), may_miss)};
  }
  return {std::move(*run), std::nullopt};
}

// The helper's own warnings: its stderr lines that begin "calsnap: ", without that.
std::vector<std::string> helper_warnings(std::string_view stderr_bytes) {
  constexpr std::string_view prefix = "calsnap: ";
  const std::string valid = base::text::to_valid_utf8(stderr_bytes);
  std::vector<std::string> said;
  std::size_t more = 0;
  for (std::string_view line : base::text::lines(valid)) {
    line = base::text::trim_white_space(line);
    if (!line.starts_with(prefix)) continue;
    if (said.size() < HELPER_WARNINGS_KEPT)
      said.emplace_back(line.substr(prefix.size()));
    else
      ++more;
  }
  if (more > 0) said.push_back(fmt::format("{} more calendar helper warnings", more));
  return said;
}

}  // namespace

std::optional<bc::BoundedOutput> run_with_timeout(const HelperCommand& command, std::chrono::nanoseconds limit) {
  return run_reporting(command, limit).output;
}

std::expected<std::vector<CalendarEvent>, MacosReadError> read_macos_upcoming(std::uint32_t look_ahead) {
  if (!macos_enabled()) return std::unexpected(MacosReadError::Disabled);
  auto events = read_enabled_upcoming(look_ahead);
  if (!events) log()->warn(unavailable_warning);
  return events;
}

std::vector<SystemCalendar> system_calendars() {
  if (!macos_enabled()) return {};
  const auto helper = helper_path();
  if (!helper) return {};
  const auto run = run_helper(*helper, {"--calendars"});
  if (!run || !exited_zero(*run)) return {};
  return parse_system_calendars(base::text::to_valid_utf8(run->stdout_bytes));
}

CalendarAccess calendar_access_status() {
  if (!macos_enabled()) return CalendarAccess::Unknown;
  const auto helper = helper_path();
  if (!helper) return CalendarAccess::Unknown;
  const auto run = run_helper(*helper, {"--status"});
  if (!run || !exited_zero(*run)) return CalendarAccess::Unknown;
  const std::string text = trimmed(base::text::to_valid_utf8(run->stdout_bytes));
  // Only an object answers; the record reader would also take an array.
  if (!text.starts_with('{')) return CalendarAccess::Unknown;
  const auto line = json::read<AccessLine>(text);
  return line ? access_from_name(line->calendar_access) : CalendarAccess::Unknown;
}

std::optional<HelperCommand> macos_watch_command() {
  if (!macos_enabled()) return std::nullopt;
  auto helper = helper_path();
  if (!helper) return std::nullopt;
  return HelperCommand{std::move(*helper), {"--watch"}};
}

std::vector<std::string> overlap_arguments(const DateTime& reference, Clock::time_point now) {
  using namespace std::chrono;
  std::vector<std::string> arguments{"120", "120"};
  const auto reference_seconds = base::timefmt::unix_seconds(reference);
  const auto at = sys_seconds(seconds(reference_seconds)) + nanoseconds(reference.nanosecond);
  const auto apart = duration_cast<seconds>(at - now).count();  // the fraction dropped
  if (apart > 60 || apart < -60) arguments.push_back(std::to_string(reference_seconds));
  return arguments;
}

std::vector<CalendarEvent> query_overlap_at(const DateTime& reference) {
  return query_overlap_at(reference, Clock::now());
}

OverlapRead query_overlap_read(const DateTime& reference, Clock::time_point now) {
  if (!macos_enabled()) return {};
  const auto helper = helper_path();
  // The Calendar application's script is no fallback here: there is no such
  // application on this platform, so without an answer from the helper there are no
  // platform events.
  if (!helper) return {};
  auto arguments = overlap_arguments(reference, now);
  log()->info("querying calendar overlap via system calendar helper lookahead_minutes=120 lookback_minutes=120 "
              "reference_epoch_seconds={}",
              arguments.size() > 2 ? arguments[2] : std::string("none"));
  const auto run = run_reporting(HelperCommand{*helper, std::move(arguments)}, HELPER_TIMEOUT);
  if (run.cut) return {{}, {*run.cut}};
  if (!run.output || !exited_zero(*run.output)) return {};
  auto warnings = helper_warnings(run.output->stderr_bytes);
  for (const auto& warning : warnings) log()->warn("calendar helper: {}", warning);
  return {events_of(run.output->stdout_bytes), std::move(warnings)};
}

std::vector<CalendarEvent> query_overlap_at(const DateTime& reference, Clock::time_point now) {
  return query_overlap_read(reference, now).events;
}

std::optional<CalendarEvent> parse_event_line(std::string_view line) {
  auto event = read_event(line);
  if (!event) return std::nullopt;
  // The helper puts every text a join link may stand in (link, location, notes) here.
  if (event->url) event->url = extract_meeting_url(*event->url);
  event->source = "macos";
  event->uid = trimmed(event->uid);
  return std::move(*event);
}

std::optional<CalendarEvent> parse_script_line(std::string_view line, char unit_separator, char attendee_separator) {
  std::vector<std::string_view> fields;
  while (fields.size() < 4) {
    const auto at = line.find(unit_separator);
    if (at == std::string_view::npos) break;
    fields.push_back(line.substr(0, at));
    line.remove_prefix(at + 1);
  }
  fields.push_back(line);  // the last field keeps any further separators
  if (fields.size() < 3) return std::nullopt;

  CalendarEvent event;
  event.title = trimmed(fields[0]);
  event.start = trimmed(fields[1]);
  event.minutes_until = minutes_field(base::text::trim_white_space(fields[2]));
  if (fields.size() > 3 && !base::text::trim_white_space(fields[3]).empty()) {
    std::string_view rest = fields[3];
    for (;;) {
      const auto at = rest.find(attendee_separator);
      const auto name = base::text::trim_white_space(rest.substr(0, at));
      if (!name.empty()) event.attendees.emplace_back(name);
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 1);
    }
  }
  if (fields.size() > 4) event.url = extract_meeting_url(base::text::trim_white_space(fields[4]));
  event.source = "macos";
  return event;
}

// The window and the line format the script fallback prints; kept for the day a
// platform offers such an application, and so the line reader has its source.
const std::string_view OVERLAP_SCRIPT = R"(set now to current date
set year of now to __YEAR__
set month of now to __MONTH__
set day of now to __DAY__
set hours of now to __HOUR__
set minutes of now to __MINUTE__
set seconds of now to __SECOND__
set windowStart to now - (2 * 60 * 60)
set windowEnd to now + (2 * 60 * 60)
set todayStart to current date
set year of todayStart to __YEAR__
set month of todayStart to __MONTH__
set day of todayStart to __DAY__
set hours of todayStart to 0
set minutes of todayStart to 0
set seconds of todayStart to 0
set tomorrowEnd to todayStart + (2 * 24 * 60 * 60)
set unitSep to (ASCII character 31)
set attendeeSep to (ASCII character 30)
set output to ""
tell application "Calendar"
  repeat with cal in calendars
    try
      set dayEvents to (every event of cal whose start date >= todayStart and start date <= tomorrowEnd)
      repeat with ev in dayEvents
        set s to start date of ev
        set e to end date of ev
        if s <= windowEnd and e >= windowStart then
          set names to ""
          try
            repeat with a in attendees of ev
              if names is not "" then set names to names & attendeeSep
              set names to names & (display name of a)
            end repeat
          on error
            set names to ""
          end try
          set loc to ""
          try
            set loc to location of ev
            if loc is missing value then set loc to ""
          on error
            set loc to ""
          end try
          set mins to ((s - now) / 60) as integer
          set output to output & (summary of ev) & unitSep & (s as string) & unitSep & mins & unitSep & names & unitSep & loc & linefeed
        end if
      end repeat
    end try
  end repeat
end tell
return output
)";

std::string fill_overlap_script(const DateTime& moment) {
  std::string script(OVERLAP_SCRIPT);
  replace_all(script, "__YEAR__", std::to_string(moment.year));
  replace_all(script, "__MONTH__", month_names[(moment.month - 1) % 12]);
  replace_all(script, "__DAY__", std::to_string(moment.day));
  replace_all(script, "__HOUR__", std::to_string(moment.hour));
  replace_all(script, "__MINUTE__", std::to_string(moment.minute));
  replace_all(script, "__SECOND__", std::to_string(moment.second));
  return script;
}

}  // namespace orvane::calendar

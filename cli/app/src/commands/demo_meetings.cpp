// The five sample meetings of `demo --full`: a fictional delivery company over two weeks,
// with two threads nobody states outright (a commitment that went stale while its owner
// was busy elsewhere; a route agreed in one meeting that a security change in another
// will break). Their notes are the data files under meetings/; here their dates, their
// writing, recognition and removal.
#include <sys/stat.h>
#include <time.h>

#include <array>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/demo.hpp"
#include "commands/demo_data.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/yaml.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

struct Turn {
  std::string speaker;
  std::string text;
};

// A sample meeting: its note is the data file, dated when it is written; what the
// walkthrough shows of it is read back from that note.
struct Meeting {
  std::string_view file;  // under the data folder; its name is the written note's, after the date
  int days_ago;
  int hour;
  int minute;
  std::string title;
  std::vector<std::string> attendees;
  std::vector<Turn> turns;
};

// The front matter's title and attendees; the date and due placeholders filled first,
// so that the YAML reads as the written note does.
void read_front_matter(Meeting& m, std::string_view text) {
  const std::string note = fill_demo_text(text, {{"date", "2026-01-01T00:00:00+00:00"}, {"due", "2026-01-01"}});
  auto root = note::markdown::yaml::parse(note::markdown::split_frontmatter(note).frontmatter);
  if (!root || root->kind != note::markdown::yaml::Node::Kind::Mapping) return;
  for (std::size_t i = 0; i < root->entries(); ++i) {
    const auto& key = root->key_at(i).text;
    const auto& value = root->value_at(i);
    if (key == "title") m.title = value.text;
    if (key == "attendees")
      for (const auto& name : value.children) m.attendees.push_back(name.text);
  }
}

// The transcript's turns: "**Speaker**: text" lines.
void read_turns(Meeting& m, std::string_view text) {
  for (std::string_view line : base::text::lines(text)) {
    if (!line.starts_with("**")) continue;
    const auto end = line.find("**: ", 2);
    if (end == std::string_view::npos) continue;
    m.turns.push_back({std::string(line.substr(2, end - 2)), std::string(line.substr(end + 4))});
  }
}

const std::vector<Meeting>& meetings() {
  static const std::vector<Meeting> all = [] {
    std::vector<Meeting> read = {
        {"meetings/platform-migration-kickoff.md", 14, 10, 0, {}, {}, {}},
        {"meetings/east-side-route-planning.md", 11, 14, 30, {}, {}, {}},
        {"meetings/dispatch-api-review.md", 7, 11, 0, {}, {}, {}},
        {"meetings/depot-security-review.md", 4, 9, 0, {}, {}, {}},
        {"meetings/launch-readiness-check.md", 1, 16, 0, {}, {}, {}},
    };
    for (auto& m : read) {
      read_front_matter(m, demo_text(m.file));
      read_turns(m, demo_text(m.file));
    }
    return read;
  }();
  return all;
}

struct LocalDay {
  int year, month, day, offset_seconds;
};

// The local calendar day `days_ago` before `now`, at hour:minute, with that moment's
// offset (it may differ from today's across a daylight-saving change).
LocalDay local_day(Clock::time_point now, int days_ago, int hour, int minute) {
  const std::time_t t = Clock::to_time_t(now);
  std::tm today{};
  ::localtime_r(&t, &today);
  std::tm then{};
  then.tm_year = today.tm_year;
  then.tm_mon = today.tm_mon;
  then.tm_mday = today.tm_mday - days_ago;
  then.tm_hour = hour;
  then.tm_min = minute;
  then.tm_isdst = -1;
  std::time_t at = ::mktime(&then);  // normalises the day and fills the offset
  std::tm local{};
  ::localtime_r(&at, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, static_cast<int>(local.tm_gmtoff)};
}

std::string render(const Meeting& m, Clock::time_point now) {
  return fill_demo_text(demo_text(m.file), {{"date", demo_datetime(now, m.days_ago, m.hour, m.minute)},
                                            {"due", demo_due_date(now, m.days_ago)}});
}

}  // namespace

std::string demo_date(Clock::time_point now, int days_ago) {
  const LocalDay d = local_day(now, days_ago, 12, 0);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string demo_due_date(Clock::time_point now, int days_ago) { return demo_date(now, days_ago - 2); }

std::string demo_datetime(Clock::time_point now, int days_ago, int hour, int minute) {
  const LocalDay d = local_day(now, days_ago, hour, minute);
  const int offset = d.offset_seconds / 60;
  const int magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00{}{:02}:{:02}", d.year, d.month, d.day, hour, minute,
                     offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::vector<DemoMeetingFile> demo_meeting_files(Clock::time_point now) {
  std::vector<DemoMeetingFile> files;
  for (const auto& m : meetings())
    files.push_back({fmt::format("{}-{}", demo_date(now, m.days_ago), fs::path(m.file).filename().string()),
                     render(m, now)});
  return files;
}

std::vector<DemoRow> demo_rows() {
  // The turn each row quotes.
  static constexpr std::array<std::size_t, 5> quoted = {3, 4, 1, 2, 2};
  std::vector<DemoRow> rows;
  for (std::size_t i = 0; i < meetings().size(); ++i) {
    const Meeting& m = meetings()[i];
    std::string attendees;
    for (const auto& name : m.attendees) attendees += (attendees.empty() ? "" : ", ") + name;
    rows.push_back({m.days_ago, m.title, attendees, m.turns.at(quoted[i]).text});
  }
  return rows;
}

DemoQuote demo_quote(std::size_t meeting, std::size_t turn) {
  const Meeting& m = meetings().at(meeting);
  const Turn& t = m.turns.at(turn);
  return {m.days_ago, m.title, t.speaker, t.text};
}

bool is_demo_meeting(std::string_view text) {
  if (!text.starts_with("---")) return false;
  const auto split = note::markdown::split_frontmatter(text);
  auto root = note::markdown::yaml::parse(split.frontmatter);
  if (!root || root->kind != note::markdown::yaml::Node::Kind::Mapping) return false;
  for (std::size_t i = 0; i < root->entries(); ++i) {
    if (!root->key_at(i).is_scalar() || root->key_at(i).text != "tags") continue;
    const auto& tags = root->value_at(i);
    if (tags.kind != note::markdown::yaml::Node::Kind::Sequence) return false;
    for (const auto& tag : tags.children)
      if (tag.is_scalar() && tag.text == demo_seed_tag) return true;
    return false;
  }
  return false;
}

CliResult<std::vector<fs::path>> write_demo_meetings(const fs::path& folder, Clock::time_point now) {
  if (auto made = base::util::make_dirs(folder, 0700); !made) return std::unexpected(CliError::from_io(made.error()));
  std::vector<fs::path> written;
  for (const auto& file : demo_meeting_files(now)) {
    const fs::path path = folder / file.name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) continue;  // never written over, whatever it holds
    // A synced 0600 sibling renamed into place: no half-written note is ever left.
    if (auto done = base::util::write_atomic(path, file.text); !done) return std::unexpected(CliError::from_io(done.error()));
    written.push_back(path);
  }
  return written;
}

CliResult<std::size_t> remove_demo_meetings(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return std::size_t{0};
  fs::directory_iterator entries(folder, ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  std::vector<fs::path> doomed;
  for (const auto& entry : entries) {
    if (entry.path().extension() != ".md" || !entry.is_regular_file(ec)) continue;
    auto text = base::util::read_file(entry.path());
    if (text && text->size() > 2 && is_demo_meeting(*text)) doomed.push_back(entry.path());
  }
  std::size_t removed = 0;
  for (const auto& path : doomed) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(CliError::from_io(IoError::last_os_error()));
    err(fmt::format("  Removed {}\n", path.filename().string()));
    ++removed;
  }
  return removed;
}

}  // namespace orvane::cli_app

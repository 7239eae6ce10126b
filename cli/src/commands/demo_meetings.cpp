// The five sample meetings of `demo --full`: a fictional delivery company over two weeks,
// with two threads nobody states outright (a commitment that went stale while its owner
// was busy elsewhere; a route agreed in one meeting that a security change in another
// will break). Their writing, recognition and removal.
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <cctype>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/demo.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/yaml.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

struct Item {
  std::string_view assignee;
  std::string_view task;
  bool due = false;
  std::string_view status = "open";
};

struct Decision {
  std::string_view text;
  std::string_view topic;
};

struct Turn {
  std::string_view speaker;
  std::string_view text;
};

struct Meeting {
  int days_ago;
  int hour;
  int minute;
  std::string_view duration;
  std::string_view title;
  std::string_view theme;
  std::vector<std::string_view> attendees;
  std::vector<Item> items;
  std::vector<Decision> decisions;
  std::vector<Turn> turns;
};

const std::vector<Meeting>& meetings() {
  static const std::vector<Meeting> all = {
      {14, 10, 0, "24m", "Platform Migration Kickoff", "infrastructure",
       {"Maya Chen", "Priya Nair"},
       {{"Priya Nair", "Move the dispatch database to the managed cluster", true, "open"},
        {"Maya Chen", "Approve the cluster budget", true, "done"}},
       {{"Move dispatch onto the managed database cluster", "infrastructure"},
        {"Freeze schema changes until the migration lands", "infrastructure"}},
       {{"Maya Chen", "The old dispatch database fell over twice last month. We can't do another peak season on it."},
        {"Priya Nair", "Agreed. The managed cluster is ready, it's mostly the cut-over that needs care."},
        {"Maya Chen", "Who owns the cut-over?"},
        {"Priya Nair", "I'll take it. I'll have dispatch moved over in two days, before the weekend runs."},
        {"Maya Chen", "Great. I'll sign off the cluster budget today so nothing blocks you."},
        {"Priya Nair", "Let's freeze schema changes until it lands, otherwise the copy drifts."},
        {"Maya Chen", "Fine by me, I'll tell the API team."},
        {"Priya Nair", "I'll post in the migration channel when the copy starts."}}},
      {11, 14, 30, "18m", "East Side Route Planning", "operations",
       {"Luis Ortega", "Sam Okafor"},
       {{"Sam Okafor", "Brief the drivers on the Gate 3 route"}, {"Luis Ortega", "Update the route map in dispatch"}},
       {{"Early east side runs stage at the north depot at 5 AM", "operations"},
        {"East side vans leave through Gate 3", "territory"}},
       {{"Luis Ortega", "The east side is our biggest growth area, but the vans lose forty minutes at the main gate."},
        {"Sam Okafor", "Gate 3 on the north side is empty at that hour. We could stage there."},
        {"Luis Ortega", "Staging at 5 AM through Gate 3 gets the first drops done before traffic."},
        {"Sam Okafor", "Drivers will love it. Nobody likes the main gate queue."},
        {"Luis Ortega", "Then that's the plan: east side vans leave through Gate 3, starting at five."},
        {"Sam Okafor", "I'll brief the drivers this week."},
        {"Luis Ortega", "I'll update the route map in dispatch."},
        {"Sam Okafor", "Do we need anyone's sign-off for Gate 3?"},
        {"Luis Ortega", "It's our depot. I don't think so."}}},
      {7, 11, 0, "31m", "Dispatch API Review", "architecture",
       {"Maya Chen", "Theo Brandt"},
       {{"Theo Brandt", "Write the webhook retry spec", true, "open"},
        {"Maya Chen", "Share the API usage report", false, "done"}},
       {{"Keep the dispatch API on version two for this quarter", "architecture"},
        {"Retry failed webhooks with exponential backoff", "technical"}},
       {{"Maya Chen", "Partners keep asking for version three. Are we ready?"},
        {"Theo Brandt", "Not this quarter. Version two is stable and the schema is frozen anyway."},
        {"Maya Chen", "Right, the migration freeze. How's that going?"},
        {"Theo Brandt", "No idea, honestly. Priya's been pulled into the Northgate warehouse rollout all week."},
        {"Maya Chen", "Okay. Webhooks, then: the failures are piling up."},
        {"Theo Brandt", "We retry once and give up. I'd add exponential backoff."},
        {"Maya Chen", "Do it. Can you write it up?"},
        {"Theo Brandt", "I'll have the retry spec in two days."},
        {"Maya Chen", "I sent the API usage report round already, it has the failure counts."}}},
      {4, 9, 0, "42m", "Depot Security Review", "security",
       {"Dana Whitfield", "Luis Ortega", "Priya Nair"},
       {{"Dana Whitfield", "Install badge readers at Gate 3", true, "open"},
        {"Luis Ortega", "Collect contractor badge requests"},
        {"Priya Nair", "Send the Northgate access list"}},
       {{"Gate 3 becomes badge-only and stays closed until 6 AM from Monday", "security"},
        {"Contractor badges expire at the end of each shift", "operations"}},
       {{"Dana Whitfield", "The audit flagged the north depot. Gate 3 has no badge reader and no one on it overnight."},
        {"Luis Ortega", "That's a lot of pallets behind an open gate."},
        {"Dana Whitfield", "So from Monday Gate 3 is badge-only, and closed until six in the morning."},
        {"Luis Ortega", "Makes sense. Who gets badges?"},
        {"Dana Whitfield", "Staff, and contractors on a per-shift badge that expires when the shift ends."},
        {"Priya Nair", "Sorry, I'm half here. Northgate is eating my whole week."},
        {"Dana Whitfield", "No problem. Priya, can you send me the Northgate access list?"},
        {"Priya Nair", "Yes, I'll send it over."},
        {"Luis Ortega", "I'll collect the contractor badge requests."},
        {"Dana Whitfield", "I'll get the readers installed at Gate 3 by Wednesday."},
        {"Luis Ortega", "Anything else for operations?"},
        {"Dana Whitfield", "Just that the gate closes on time, every night."}}},
      {1, 16, 0, "19m", "Launch Readiness Check", "launch",
       {"Sam Okafor", "Theo Brandt"},
       {{"Sam Okafor", "Confirm driver schedules for launch week"}},
       {{"The east side launch goes ahead next Monday", "launch"},
        {"Daily standup moves to 8:30 during launch week", "process"}},
       {{"Sam Okafor", "So, Monday. Are we go for the east side launch?"},
        {"Theo Brandt", "From the API side, yes. Webhook retries are in review."},
        {"Sam Okafor", "Drivers are briefed. First vans roll at five."},
        {"Theo Brandt", "Nice. Anything odd on the dry run?"},
        {"Sam Okafor", "One driver said the gate scanner was blinking red, but the gate was open, so whatever."},
        {"Theo Brandt", "Probably the new hardware settling in."},
        {"Sam Okafor", "Probably. Standup at 8:30 during launch week?"},
        {"Theo Brandt", "Works for me."},
        {"Sam Okafor", "I'll confirm the driver schedules tomorrow."},
        {"Theo Brandt", "Is the dispatch database still on the old servers?"},
        {"Sam Okafor", "I think so? I haven't heard anything about the move."},
        {"Theo Brandt", "Let's hope it holds for launch week."},
        {"Sam Okafor", "Then we go Monday."}}},
  };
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

std::string slug_of(std::string_view title) {
  std::string slug;
  for (const char c : title) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!slug.empty() && slug.back() != '-')
      slug += '-';
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

std::string render(const Meeting& m, Clock::time_point now) {
  std::string text = fmt::format(
      "---\ntitle: \"{}\"\ntype: meeting\ndate: {}\nduration: {}\nstatus: complete\ntags:\n  - {}\n  - {}\n"
      "attendees:\n",
      m.title, demo_datetime(now, m.days_ago, m.hour, m.minute), m.duration, demo_seed_tag, m.theme);
  for (const auto name : m.attendees) text += fmt::format("  - {}\n", name);
  text += "people:\n";
  for (const auto name : m.attendees) text += fmt::format("  - {}\n", name);
  text += "action_items:\n";
  for (const auto& item : m.items) {
    text += fmt::format("  - assignee: {}\n    task: \"{}\"\n", item.assignee, item.task);
    if (item.due) text += fmt::format("    due: \"{}\"\n", demo_due_date(now, m.days_ago));
    text += fmt::format("    status: {}\n", item.status);
  }
  text += "decisions:\n";
  for (const auto& d : m.decisions) text += fmt::format("  - text: \"{}\"\n    topic: {}\n", d.text, d.topic);
  text += "speaker_map:\n";
  for (std::size_t i = 0; i < m.attendees.size(); ++i)
    text += fmt::format("  - speaker_label: SPEAKER_{:02}\n    name: {}\n    confidence: high\n    source: calendar\n",
                        i, m.attendees[i]);
  text += "---\n\n## Transcript\n\n";
  for (const auto& turn : m.turns) text += fmt::format("**{}**: {}\n\n", turn.speaker, turn.text);
  return text;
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
    files.push_back({fmt::format("{}-{}.md", demo_date(now, m.days_ago), slug_of(m.title)), render(m, now)});
  return files;
}

std::vector<DemoRow> demo_rows() {
  // The turn each row quotes.
  static constexpr std::array<std::size_t, 5> quoted = {3, 4, 1, 2, 2};
  std::vector<DemoRow> rows;
  for (std::size_t i = 0; i < meetings().size(); ++i) {
    const Meeting& m = meetings()[i];
    std::string attendees;
    for (const auto name : m.attendees) attendees += (attendees.empty() ? "" : ", ") + std::string(name);
    rows.push_back({m.days_ago, std::string(m.title), attendees, std::string(m.turns[quoted[i]].text)});
  }
  return rows;
}

DemoQuote demo_quote(std::size_t meeting, std::size_t turn) {
  const Meeting& m = meetings().at(meeting);
  const Turn& t = m.turns.at(turn);
  return {m.days_ago, std::string(m.title), std::string(t.speaker), std::string(t.text)};
}

bool is_demo_meeting(std::string_view text) {
  if (!text.starts_with("---")) return false;
  const auto split = markdown::split_frontmatter(text);
  auto root = markdown::yaml::parse(split.frontmatter);
  if (!root || root->kind != markdown::yaml::Node::Kind::Mapping) return false;
  for (std::size_t i = 0; i < root->entries(); ++i) {
    if (!root->key_at(i).is_scalar() || root->key_at(i).text != "tags") continue;
    const auto& tags = root->value_at(i);
    if (tags.kind != markdown::yaml::Node::Kind::Sequence) return false;
    for (const auto& tag : tags.children)
      if (tag.is_scalar() && tag.text == demo_seed_tag) return true;
    return false;
  }
  return false;
}

CliResult<std::vector<fs::path>> write_demo_meetings(const fs::path& folder, Clock::time_point now) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  std::vector<fs::path> written;
  for (const auto& file : demo_meeting_files(now)) {
    const fs::path path = folder / file.name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) continue;  // never written over, whatever it holds
    // A synced 0600 sibling renamed into place: no half-written note is ever left.
    if (auto done = util::write_atomic(path, file.text); !done) return std::unexpected(CliError::from_io(done.error()));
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
    auto text = util::read_file(entry.path());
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

}  // namespace orvane::cli

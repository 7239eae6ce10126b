// pellum-calsnap as the calendar reader runs it (a whole process: start, settings,
// folder scan, parse, expansion, lines) on a 10 MB calendar of 20,000 events, 5 % of
// them weekly, for a 240-minute window, beside libical parsing the same file in
// memory. Goals: 300 ms, and no more than 1.5 times the parse. Then the calendars
// written to make a reader hang or crawl, each in a home of its own, timed as the
// same whole process against the caller's limit of 3 s; the one of a single 8 MiB
// line beside libical's own string parser on the same text.
#include <fmt/format.h>
#include <libical/ical.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "run_program.hpp"
#include "orvane/test_support/env.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int event_count = 20'000;
constexpr int runs = 7;

std::string stamp(std::int64_t seconds) {
  const auto at = static_cast<time_t>(seconds);
  struct tm utc {};
  ::gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  return text;
}

// Meetings spread over two years around now, on the hour, an hour long; every
// twentieth a weekly series begun a year ago.
std::string calendar_text(std::int64_t now) {
  std::mt19937 random(51);
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Pellum bench//EN\r\nX-WR-CALNAME:Bench\r\n";
  const std::string filler(25, 'x');
  for (int i = 0; i < event_count; ++i) {
    const bool weekly = i % 20 == 0;
    const std::int64_t offset = weekly ? -365 * 86400 + static_cast<std::int64_t>(random() % (7 * 24)) * 3600
                                       : (static_cast<std::int64_t>(random() % (2 * 365 * 24)) - 365 * 24) * 3600;
    const std::int64_t start = (now / 3600) * 3600 + offset;
    text += fmt::format(
        "BEGIN:VEVENT\r\nUID:bench-{0}@example.com\r\nDTSTAMP:20260101T000000Z\r\n"
        "DTSTART;TZID=Europe/Berlin:{1}\r\nDTEND;TZID=Europe/Berlin:{2}\r\n{3}"
        "SUMMARY:Meeting number {0} about the quarterly numbers\r\n"
        "DESCRIPTION:Agenda {4}\r\nLOCATION:Room {5}\r\nURL:https://meet.example/{0}\r\n"
        "ATTENDEE;CN=Ana Example;PARTSTAT=ACCEPTED:mailto:ana@example.com\r\n"
        "ATTENDEE;CN=Bo Example;PARTSTAT=TENTATIVE:mailto:bo@example.com\r\n"
        "ORGANIZER;CN=Cy Example:mailto:cy@example.com\r\nEND:VEVENT\r\n",
        i, stamp(start), stamp(start + 3600), weekly ? "RRULE:FREQ=WEEKLY\r\n" : "", filler, i % 40);
  }
  return text + "END:VCALENDAR\r\n";
}

std::string day_stamp(std::int64_t days_after_2020) {
  return stamp(1577836800 + days_after_2020 * 86400).substr(0, 8);
}

std::string hostile_calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Pellum bench//EN\r\n"
         "BEGIN:VEVENT\r\nUID:sane\r\nDTSTART:20260327T080000Z\r\nDTEND:20260327T083000Z\r\nSUMMARY:Sane\r\n"
         "END:VEVENT\r\n" +
         body + "END:VCALENDAR\r\n";
}

std::string series(const std::string& rules) {
  return "BEGIN:VEVENT\r\nUID:h\r\nDTSTART:20200101T090000Z\r\nDURATION:PT30M\r\n" + rules +
         "SUMMARY:Hostile\r\nEND:VEVENT\r\n";
}

struct Hostile {
  std::string name;
  std::string text;          // one calendar file, or
  std::size_t files = 0;     // this many one-event files in a vdir folder
};

std::vector<Hostile> hostile_cases() {
  std::vector<Hostile> cases;
  cases.push_back({"one unfolded line of 8 MiB",
                   hostile_calendar("BEGIN:VEVENT\r\nUID:l\r\nDTSTART:20260327T090000Z\r\nSUMMARY:Long\r\n"
                                    "DESCRIPTION:" + std::string(8 << 20, 'x') + "\r\nEND:VEVENT\r\n")});
  cases.push_back({"a VTIMEZONE with RRULE:FREQ=SECONDLY from 1601",
                   hostile_calendar("BEGIN:VTIMEZONE\r\nTZID:Evil\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\n"
                                    "RRULE:FREQ=SECONDLY\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
                                    "END:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:z\r\nDTSTART;TZID=Evil:20260327T100000\r\n"
                                    "SUMMARY:Zoned\r\nEND:VEVENT\r\n")});
  std::string exdates;
  for (int i = 0; i < 100'000; ++i) exdates += "EXDATE:" + day_stamp(i) + "T090000Z\r\n";
  cases.push_back({"100,000 EXDATEs", hostile_calendar(series("RRULE:FREQ=DAILY\r\n" + exdates))});
  std::string rules;
  for (int i = 0; i < 2000; ++i) rules += fmt::format("RRULE:FREQ=DAILY;COUNT={}\r\n", 3000 + i);
  cases.push_back({"2,000 RRULEs on one event", hostile_calendar(series(rules))});
  cases.push_back({"a rule of seconds that never meets its days",
                   hostile_calendar(series("RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=31\r\n"))});
  cases.push_back({"100,000 one-event files", "", 100'000});
  return cases;
}

// The whole helper process on one hostile home, its stderr set aside.
double time_hostile(const Hostile& c, const fs::path& home, std::size_t& printed) {
  const auto data = home / "data";
  fs::create_directories(data / "calendars" / "items");
  if (c.files == 0) orvane::test_support::write_text(data / "calendars" / "c.ics", c.text);
  for (std::size_t i = 0; i < c.files; ++i)
    orvane::test_support::write_text(data / "calendars" / "items" / fmt::format("e{:06}.ics", i),
                                     fmt::format("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:f{}\r\n"
                                                 "DTSTART:2025{:02}{:02}T090000Z\r\nDURATION:PT1H\r\nSUMMARY:F\r\n"
                                                 "END:VEVENT\r\nEND:VCALENDAR\r\n",
                                                 i, 1 + i % 12, 1 + i % 28));
  setenv("ORVANE_DATA_DIR", data.c_str(), 1);
  const auto output = home / "lines.jsonl";
  const int saved = ::dup(STDERR_FILENO);
  const int quiet = ::open("/dev/null", O_WRONLY);
  ::dup2(quiet, STDERR_FILENO);
  const double ms = orvane::bench::best_ms(3, [&] {
    orvane::bench::run_program({CALSNAP_PATH, "240", "60", "1774598400"}, output.c_str());
  });
  ::dup2(saved, STDERR_FILENO);
  ::close(quiet);
  ::close(saved);
  printed = 0;
  std::ifstream in(output);
  for (std::string line; std::getline(in, line);) ++printed;
  return ms;
}

}  // namespace

int main() {
  orvane::test_support::TempDir home;
  const auto data = home.path() / "data";
  fs::create_directories(data / "calendars");
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto file = data / "calendars" / "bench.ics";
  const std::string text = calendar_text(now);
  orvane::test_support::write_text(file, text);
  orvane::test_support::write_text(home.path() / "config.toml", "[identity]\nemail = \"me@example.com\"\n");
  setenv("ORVANE_DATA_DIR", data.c_str(), 1);
  setenv("ORVANE_CONFIG_PATH", (home.path() / "config.toml").c_str(), 1);
  setenv("TZ", "Europe/Berlin", 1);

  const auto output = home.path() / "lines.jsonl";
  int status = 0;
  const double helper_ms = orvane::bench::best_ms(runs, [&] {
    status = orvane::bench::run_program({CALSNAP_PATH, "240", "0", std::to_string(now)}, output.c_str());
  });
  std::size_t lines = 0;
  {
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) ++lines;
  }

  const double parse_ms = orvane::bench::best_ms(runs, [&] {
    std::ifstream in(file, std::ios::binary);
    const std::string read((std::istreambuf_iterator<char>(in)), {});
    icalcomponent* root = icalparser_parse_string(read.c_str());
    icalcomponent_free(root);
  });

  const double ratio = helper_ms / parse_ms;
  std::printf("calendar: %.1f MB, %d events (%d weekly), window 240 minutes: %zu events printed, exit %d\n",
              static_cast<double>(text.size()) / 1e6, event_count, event_count / 20, lines, status);
  std::printf("libical read+parse of the file: %.0f ms (best of %d)\n", parse_ms, runs);
  std::printf("pellum-calsnap process: %.0f ms (best of %d)\n", helper_ms, runs);

  double slowest = 0;
  for (const auto& c : hostile_cases()) {
    orvane::test_support::TempDir hostile_home;
    std::size_t printed = 0;
    const double ms = time_hostile(c, hostile_home.path(), printed);
    slowest = std::max(slowest, ms);
    std::printf("hostile: %s: pellum-calsnap %.0f ms, %zu events printed (caller's limit 3000 ms)\n", c.name.c_str(),
                ms, printed);
    if (c.name.starts_with("one unfolded line")) {
      const double raw = orvane::bench::best_ms(1, [&] { icalcomponent_free(icalparser_parse_string(c.text.c_str())); });
      std::printf("hostile: %s: libical's own string parser alone %.0f ms\n", c.name.c_str(), raw);
    }
  }
  std::printf("calsnap on 20,000 events: %.0f ms, ratio %.2f to libical parse; slowest hostile calendar %.0f ms "
              "(goal: ≤ 300 ms; ratio ≤ 1.5; hostile ≤ 3000 ms)\n",
              helper_ms, ratio, slowest);
  return status == 0 ? 0 : 1;
}

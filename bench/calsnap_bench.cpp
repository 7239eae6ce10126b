// pellum-calsnap as the calendar reader runs it (a whole process: start, settings,
// folder scan, parse, expansion, lines) on a 10 MB calendar of 20,000 events, 5 % of
// them weekly, for a 240-minute window, beside libical parsing the same file in
// memory. Goals: 300 ms, and no more than 1.5 times the parse.
#include <fmt/format.h>
#include <libical/ical.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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
  std::printf("calsnap on 20,000 events: %.0f ms, ratio %.2f to libical parse (goal: ≤ 300 ms; ratio ≤ 1.5)\n",
              helper_ms, ratio);
  return status == 0 ? 0 : 1;
}

// The helper's logic over a store the test fills: the mode and arguments a command
// line gives, the window asked of the store, which events are shown in what order, and
// the exact text of the lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "query.hpp"

namespace calsnap_query_test {

using namespace orvane::calsnap;

class FakeStore : public CalendarStore {
 public:
  int status = access_full;
  std::vector<StoreCalendar> calendar_list;
  std::vector<StoreEvent> events;
  std::vector<std::pair<Instant, Instant>> asked;

  int authorization_status() const override { return status; }
  bool request_full_access() override { return status == access_full; }
  std::vector<StoreCalendar> calendars() override { return calendar_list; }
  std::vector<StoreEvent> events_between(Instant start, Instant end) override {
    asked.emplace_back(start, end);
    return events;
  }
};

// What a run printed on each stream.
struct Printed {
  int status = -1;
  std::string out;
  std::string err;
};

std::string drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

Printed query(FakeStore& store, const std::vector<std::string>& arguments, Instant clock = 1000000) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Printed printed;
  printed.status = run_query(store, parse_arguments(arguments), clock, out, err);
  printed.out = drain(out);
  printed.err = drain(err);
  return printed;
}

StoreEvent event(const char* title, Instant start) {
  static const auto calendar = std::make_shared<const StoreCalendar>(StoreCalendar{"work", "Work", "Local"});
  StoreEvent e;
  e.title = title;
  e.external_id = title;
  e.start = start;
  e.end = start + 1800;
  e.calendar = calendar;
  return e;
}

TEST(CalsnapArguments, ModesAndPositions) {
  using V = std::vector<std::string>;
  EXPECT_EQ(select_mode(V{"--status"}), Mode::Status);
  EXPECT_EQ(select_mode(V{"--watch", "x"}), Mode::Watch);
  EXPECT_EQ(select_mode(V{"60", "--status"}), Mode::Query);
  EXPECT_EQ(select_mode(V{"60", "--watch"}), Mode::Query);
  EXPECT_EQ(select_mode(V{}), Mode::Query);
  // Help and the version anywhere; a switch the helper does not know is refused, while a
  // negative number a position takes is a value.
  EXPECT_EQ(select_mode(V{"--help"}), Mode::Help);
  EXPECT_EQ(select_mode(V{"60", "-h"}), Mode::Help);
  EXPECT_EQ(select_mode(V{"--version"}), Mode::Version);
  EXPECT_EQ(select_mode(V{"--status", "--verbose"}), Mode::Refused);
  EXPECT_EQ(select_mode(V{"-x"}), Mode::Refused);
  EXPECT_EQ(select_mode(V{"30", "-5", "-1.5e3", "--calendars"}), Mode::Query);
  EXPECT_EQ(unknown_switch(V{"30", "-inf", "--calendars"}), std::optional<std::string_view>("-inf"));

  struct Case {
    V arguments;
    std::int64_t ahead, back;
    std::optional<Instant> now;
    bool calendars;
  };
  const std::vector<Case> cases = {
      {{}, 240, 0, std::nullopt, false},
      {{"60", "--status"}, 60, 0, std::nullopt, false},
      {{"later", "-5"}, 240, -5, std::nullopt, false},
      {{"+30", "15", "1700000000.5"}, 30, 15, 1700000000.5, false},
      {{"30", "15", " 1700000000"}, 30, 15, std::nullopt, false},
      {{"--calendars"}, 240, 0, std::nullopt, true},
      {{"10", "20", "30", "--calendars"}, 10, 20, 30, true},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_arguments(c.arguments);
    EXPECT_EQ(parsed.ahead, c.ahead);
    EXPECT_EQ(parsed.back, c.back);
    EXPECT_EQ(parsed.now, c.now);
    EXPECT_EQ(parsed.calendars, c.calendars);
  }
}

TEST(CalsnapArguments, NumberSyntax) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> minutes = {
      {"0", 0},
      {"+7", 7},
      {"-7", -7},
      {"9223372036854775807", max},
      {"-9223372036854775808", min},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt}};
  for (const auto& [text, value] : minutes) EXPECT_EQ(parse_minutes(text), value) << text;

  const std::vector<std::pair<std::string, std::optional<Instant>>> epochs = {{"1700000000", 1700000000.0},
                                                                              {"-1.5", -1.5},
                                                                              {"+2e3", 2000.0},
                                                                              {".5", 0.5},
                                                                              {"1E2", 100.0},
                                                                              {"", std::nullopt},
                                                                              {" 1", std::nullopt},
                                                                              {"1 ", std::nullopt},
                                                                              {"+-1", std::nullopt},
                                                                              {"inf", std::nullopt},
                                                                              {"nan", std::nullopt},
                                                                              {"0x10", std::nullopt},
                                                                              {"1e999", std::nullopt},
                                                                              {"12abc", std::nullopt}};
  for (const auto& [text, value] : epochs) EXPECT_EQ(parse_epoch(text), value) << text;
}

TEST(CalsnapLines, AccessNamesAndTheStatusLine) {
  const std::vector<std::pair<int, std::string_view>> names = {{0, "not-determined"}, {1, "restricted"}, {2, "denied"},
                                                               {3, "full-access"},    {4, "write-only"}, {5, "unknown"},
                                                               {-1, "unknown"}};
  for (const auto& [status, name] : names) EXPECT_EQ(access_name(status), name);
  EXPECT_EQ(status_line(4), "{\"calendar_access\":\"write-only\"}\n");
}

TEST(CalsnapLines, MinutesUntilTruncateTowardZero) {
  const std::vector<std::pair<double, std::int64_t>> cases = {{-90, -1}, {59, 0},    {-59.9, 0}, {60, 1},
                                                              {-60, -1}, {119.9, 1}, {0, 0}};
  for (const auto& [seconds, minutes] : cases) EXPECT_EQ(minutes_until(1000 + seconds, 1000), minutes) << seconds;
}

TEST(CalsnapLines, EventFieldsFromTheStore) {
  struct Pieces {
    std::optional<std::string> url, location, notes;
    std::string joined;
  };
  const std::vector<Pieces> cases = {
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {"https://x.example/a", "", std::nullopt, "https://x.example/a\n"},
      {std::nullopt, "Room 4", "Agenda", "Room 4\nAgenda"},
      {"u", std::nullopt, "n", "u\nn"},
      {"", "", "", "\n\n"},
  };
  for (const auto& c : cases) {
    auto e = event("x", 0);
    e.url = c.url;
    e.location = c.location;
    e.notes = c.notes;
    EXPECT_EQ(event_output(e, 0).url, c.joined);
  }

  auto e = event("x", 0);
  e.title.reset();
  e.external_id.reset();
  e.event_id = "work/a.ics#1";
  e.attendees = {{"Ana", false, false}, {std::nullopt, true, false}, {"Bo", false, true}};
  auto out = event_output(e, 0);
  EXPECT_EQ(out.title, "Untitled");
  EXPECT_EQ(out.id, "work/a.ics#1");
  EXPECT_EQ(out.uid, "");
  EXPECT_EQ(out.attendees, (std::vector<std::string>{"Ana", "Bo"}));
  e.title = "";
  e.event_id.reset();
  out = event_output(e, 0);
  EXPECT_EQ(out.title, "");
  EXPECT_EQ(out.id, "");
}

TEST(CalsnapLines, JsonTextIsCompactWithSlashesEscaped) {
  EventOutput out;
  out.id = "a/b";
  out.title = "Say \"hi\"\\ \t\x01 — Grüße";
  out.attendees = {"Zoë"};
  out.url = "https://x.example/a\nRoom";
  out.minutes_until = -3;
  EXPECT_EQ(event_line(out),
            "{\"id\":\"a\\/b\",\"calendar_id\":\"\",\"calendar_name\":\"\",\"account\":\"\",\"end\":\"\","
            "\"title\":\"Say \\\"hi\\\"\\\\ \\t\\u0001 — Grüße\",\"start\":\"\",\"minutes_until\":-3,"
            "\"attendees\":[\"Zoë\"],\"url\":\"https:\\/\\/x.example\\/a\\nRoom\",\"uid\":\"\"}\n");
  out.attendees = {"Caf\xe9"};
  EXPECT_EQ(event_line(out), std::nullopt);
  EXPECT_EQ(calendar_line({"id", "T/itle", "Local"}), "{\"id\":\"id\",\"title\":\"T\\/itle\",\"account\":\"Local\"}\n");
  EXPECT_EQ(calendar_line({"id", "\xc3", "Local"}), std::nullopt);
}

TEST(CalsnapQuery, RefusalPrintsOnlyTheMessage) {
  FakeStore store;
  store.events = {event("x", 1000000)};
  for (int status : {access_not_determined, access_denied, access_write_only}) {
    store.status = status;
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"--calendars"}}) {
      const auto printed = query(store, arguments);
      EXPECT_EQ(printed.status, 2);
      EXPECT_EQ(printed.out, "");
      EXPECT_EQ(printed.err, "calsnap: access not granted (full access required)\n");
    }
  }
  EXPECT_TRUE(store.asked.empty());
}

TEST(CalsnapQuery, TheWindowAskedOfTheStore) {
  FakeStore store;
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::pair<Instant, Instant>> asked;
  };
  const Instant clock = 1000000;
  const std::vector<Case> cases = {
      {{}, std::pair{clock, clock + 240 * 60}},
      {{"10", "-5"}, std::pair{clock, clock + 600}},
      {{"10", "5", "2000.5"}, std::pair{2000.5 - 300, 2000.5 + 600}},
      {{"-10"}, std::pair{clock, clock - 600}},
      {{"9223372036854775807"}, std::nullopt},
      {{"10", "9223372036854775807"}, std::nullopt},
      {{"10", "0", "1e300"}, std::nullopt},
  };
  for (const auto& c : cases) {
    store.asked.clear();
    const auto printed = query(store, c.arguments, clock);
    EXPECT_EQ(printed.status, 0);
    if (c.asked)
      EXPECT_EQ(store.asked, (std::vector<std::pair<Instant, Instant>>{*c.asked}));
    else
      EXPECT_TRUE(store.asked.empty());
  }
}

TEST(CalsnapQuery, ShownEventsAndTheirOrder) {
  FakeStore store;
  auto all_day = event("all day", 100);
  all_day.all_day = true;
  auto cancelled = event("cancelled", 100);
  cancelled.cancelled = true;
  auto declined_by_me = event("declined by me", 100);
  declined_by_me.attendees = {{"Me", true, true}};
  auto declined_by_other = event("declined by another", 300);
  declined_by_other.attendees = {{"Bo", false, true}, {"Me", true, false}};
  auto unreadable = event("unreadable \xff", 50);
  store.events = {event("late", 900), all_day,    event("same start, first", 200),  cancelled,
                  declined_by_me,     unreadable, event("same start, second", 200), declined_by_other,
                  event("early", 100)};
  const auto printed = query(store, {"60", "0", "0"});
  std::vector<std::string> titles;
  for (std::size_t at = 0; (at = printed.out.find("\"title\":\"", at)) != std::string::npos;) {
    at += 9;
    titles.push_back(printed.out.substr(at, printed.out.find('"', at) - at));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"early", "same start, first", "same start, second", "declined by another",
                                              "late"}));
  // The one event that cannot be printed is named, not dropped in silence.
  EXPECT_EQ(printed.err, "calsnap: a calendar: an event skipped: its text is not valid UTF-8\n");
}

// A flood of one-second events (an RDATE list of thousands) ahead of the meeting under
// the time asked: the cut keeps what is nearest that time, the meeting first, and says
// so; what is printed stays in start order.
TEST(CalsnapQuery, ACutAnswerKeepsTheEventsNearestTheTimeAsked) {
  FakeStore store;
  const Instant now = 1000000;
  for (std::size_t i = 0; i < max_event_lines + 100; ++i) {
    auto spam = event("spam", now - 20000 + static_cast<Instant>(i));
    spam.end = spam.start + 1;
    spam.external_id = "spam-" + std::to_string(i);
    store.events.push_back(std::move(spam));
  }
  store.events.push_back(event("standup", now - 600));
  const auto printed = query(store, {"60", "60", "1000000"});
  EXPECT_EQ(printed.err, "calsnap: more than 5000 events in the window; those farthest from the time asked are left out\n");
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; (next = printed.out.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(printed.out.substr(at, next - at));
  ASSERT_EQ(lines.size(), max_event_lines);
  EXPECT_NE(lines.back().find("\"title\":\"standup\""), std::string::npos) << lines.back();
  // The spam kept is the latest of it, the nearest: the first 101 instances are gone.
  EXPECT_EQ(printed.out.find(event_line(event_output(store.events[100], now)).value()), std::string::npos);
  EXPECT_NE(printed.out.find(event_line(event_output(store.events[101], now)).value()), std::string::npos);
}

TEST(CalsnapQuery, CalendarsInTheStoresOrder) {
  FakeStore store;
  store.calendar_list = {{"b", "B", "Local"}, {"a", "A", "Local"}};
  EXPECT_EQ(
      query(store, {"--calendars"}).out,
      "{\"id\":\"b\",\"title\":\"B\",\"account\":\"Local\"}\n{\"id\":\"a\",\"title\":\"A\",\"account\":\"Local\"}\n");
  EXPECT_TRUE(store.asked.empty());
}

}  // namespace calsnap_query_test

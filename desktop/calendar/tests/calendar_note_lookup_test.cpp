// The calendar's saved-note lookup as the calendar view calls it: one table of meetings
// folders and arguments against what the view receives.
#include "orvane/desktop_calendar/calendar_note_lookup.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calendar::calendar_notes {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::write_text;

std::string linked_note(const std::string& event_id) {
  return "---\ntitle: Standup\ntype: meeting\ncalendar_association:\n  id: " + event_id +
         "\n  account: me@example.com\n  calendar_id: work\n  start: '2026-03-02T09:00:00Z'\n---\n\n## Summary\n";
}

const Json association{{"id", "evt-1"}, {"account", "me@example.com"}, {"calendar_id", "work"},
                       {"start", "2026-03-02T10:00:00+01:00"}};

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> notes;  // file name in the folder, text
  std::string settings;                                    // "" writes the folder's line
  Json payload;
  dd::Answer expected;
};

TEST(FindCalendarMeeting, EachFolderAndArgumentGetsItsAnswer) {
  Json without_account = association;
  without_account.erase("account");
  Json numeric_id = association;
  numeric_id["id"] = 7;
  const std::string other = linked_note("evt-2");
  const Case cases[] = {
      {"no note carries the event", {{"a.md", other}}, "", {{"calendarAssociation", association}},
       dd::success("null")},
      {"one note does", {{"a.md", other}, {"b.md", linked_note("evt-1")}}, "", {{"calendarAssociation", association}},
       dd::success("\"@/b.md\"")},
      {"two notes do",
       {{"b.md", linked_note("evt-1")}, {"c.md", linked_note("evt-1")}},
       "",
       {{"calendarAssociation", association}},
       dd::failure_text("More than one saved note matches this calendar event. Choose a note in the Library.")},
      // The lenient loader would look in the default folder instead.
      {"malformed settings", {{"b.md", linked_note("evt-1")}}, "[ui\n", {{"calendarAssociation", association}},
       dd::failure_text("Could not read saved note settings.")},
      // Refused before the settings are read: their file would refuse too.
      {"no account", {{"b.md", linked_note("evt-1")}}, "[ui\n", {{"calendarAssociation", without_account}},
       dd::failure_text("invalid args `calendarAssociation` for command `cmd_find_calendar_meeting`: "
                        "missing field `account`")},
      {"a number for the id", {}, "", {{"calendarAssociation", numeric_id}},
       dd::failure_text("invalid args `calendarAssociation` for command `cmd_find_calendar_meeting`: "
                        "invalid type: integer `7`, expected a string")},
  };
  for (const Case& c : cases) {
    test_support::TempDir home;
    const fs::path meetings = fs::canonical(home.path()) / "meetings";
    const fs::path config = home / "config.toml";
    fs::create_directories(meetings);
    for (const auto& [name, text] : c.notes) write_text(meetings / name, text);
    write_text(config, c.settings.empty() ? "output_dir = \"" + meetings.string() + "\"\n" : c.settings);

    dd::Rows rows;
    dd::Managed managed;
    const dd::Grants grants =
        *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":["cmd_find_calendar_meeting"]}})");
    desktop_test_support::FakeInvoke invoke{rows, grants, managed, {.workers = 1}};
    bind_calendar_note_rows(rows, {std::make_shared<const desktop_state::Settings>(config), [&] { return &invoke.runtime(); }});

    dd::Answer expected = c.expected;
    if (const auto at = expected.json.find('@'); at != std::string::npos)
      expected.json.replace(at, 1, meetings.string());
    EXPECT_EQ(invoke.answer("cmd_find_calendar_meeting", c.payload), expected) << c.name;
  }
}

}  // namespace
}  // namespace orvane::desktop_calendar::calendar_notes

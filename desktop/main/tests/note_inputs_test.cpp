// The note window's records as the page sends them: the changes' `event` in its three
// states, the linked event's defaults, and faults deep inside failing the argument.
#include "orvane/desktop_main/note_inputs.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_main {
namespace {

using jobs::new_note::NoteAssociation;
using jobs::new_note::NoteChanges;
using jobs::new_note::NoteEvent;

json::Read<NoteChanges> changes(std::string_view value) {
  return json::read_value<NoteChanges>(nlohmann::json::parse(value));
}

TEST(NoteChanges, EventKeepsAbsentNullAndGivenApart) {
  enum class Event { not_given, none, given };
  const std::pair<const char*, Event> cases[] = {
      {"{}", Event::not_given},
      {R"({"title":"Q4"})", Event::not_given},
      {R"({"event":null})", Event::none},
      {R"({"event":{"title":"Standup"}})", Event::given},
  };
  for (const auto& [value, state] : cases) {
    const auto read = changes(value);
    ASSERT_TRUE(read) << value << ": " << read.error().text();
    const Event got = !read->event ? Event::not_given : !*read->event ? Event::none : Event::given;
    EXPECT_EQ(got, state) << value;
  }
}

TEST(NoteChanges, ReadingTheStringsAndTheEvent) {
  const auto strings = changes(R"({"title":null,"notes":"- a","expected":"","expected_title":"Old","x":[1]})");
  ASSERT_TRUE(strings) << strings.error().text();
  EXPECT_EQ(strings->title, std::nullopt);
  EXPECT_EQ(strings->notes, "- a");
  EXPECT_EQ(strings->expected, "");
  EXPECT_EQ(strings->expected_title, "Old");

  // An event with only its title has no attendees and no association.
  const auto bare = changes(R"({"event":{"title":"Standup","association":null}})");
  ASSERT_TRUE(bare && *bare->event);
  EXPECT_EQ((*bare->event)->title, "Standup");
  EXPECT_TRUE((*bare->event)->attendees.empty());
  EXPECT_FALSE((*bare->event)->association);

  const auto linked = changes(
      R"({"event":{"association":{"start":"2026-12-28T15:00:00Z","calendar_id":"primary","account":"a@x","id":"e1"},)"
      R"("attendees":[],"title":"Standup"}})");
  ASSERT_TRUE(linked && *linked->event) << linked.error().text();
  ASSERT_TRUE((*linked->event)->association);
  const NoteAssociation& association = *(*linked->event)->association;
  EXPECT_EQ(association.id, "e1");
  EXPECT_EQ(association.account, "a@x");
  EXPECT_EQ(association.calendar_id, "primary");
  EXPECT_EQ(association.start, "2026-12-28T15:00:00Z");
}

TEST(NoteChanges, AFaultAnywhereFailsTheWholeRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"notes":5})", "invalid type: integer `5`, expected a string"},
      {R"({"event":{"title":"T","attendees":null}})", "invalid type: null, expected a sequence"},
      {R"({"event":{"title":"T","attendees":["Ana",null]}})", "invalid type: null, expected a string"},
      {R"({"event":{"attendees":[]}})", "missing field `title`"},
      {R"({"event":{"title":"T","association":{"id":"e","account":"a","calendar_id":"c"}}})",
       "missing field `start`"},
      {R"({"event":{"title":"T","association":"e1"}})",
       "invalid type: string \"e1\", expected struct CalendarAssociation"},
      {R"({"event":"Standup"})", "invalid type: string \"Standup\", expected struct NoteEvent"},
      {"null", "invalid type: null, expected struct NoteChanges"},
  };
  for (const auto& [value, error] : cases) {
    const auto read = changes(value);
    ASSERT_FALSE(read) << value;
    EXPECT_EQ(read.error().text(), error) << value;
  }
}

TEST(NoteChanges, AnArgumentFaultNamesChanges) {
  const desktop_dispatch::Managed managed;
  const desktop_dispatch::Payload payload = nlohmann::json::parse(R"({"path":"/n.md","changes":{"event":{}}})");
  const desktop_dispatch::Invoke invoke{"cmd_save_note", payload, "main", managed};
  const auto read = desktop_dispatch::key<NoteChanges>("changes").read(invoke);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "invalid args `changes` for command `cmd_save_note`: missing field `title`");
}

TEST(NoteChanges, WrittenWithEventLeftOutOnlyWhenNotGiven) {
  NoteChanges c;
  c.title = "Q4";
  EXPECT_EQ(json::dump(json::write(c)), R"({"title":"Q4","notes":null,"expected":null,"expected_title":null})");
  c.event = std::optional<NoteEvent>();
  EXPECT_EQ(json::dump(json::write(c)),
            R"({"title":"Q4","notes":null,"expected":null,"expected_title":null,"event":null})");
  c.event = NoteEvent{"Standup", {"Ana"}, NoteAssociation{"e1", "a@x", "primary", "2026-12-28T15:00:00Z"}};
  EXPECT_EQ(json::dump(json::write(c)),
            R"({"title":"Q4","notes":null,"expected":null,"expected_title":null,"event":{"title":"Standup",)"
            R"("attendees":["Ana"],"association":{"id":"e1","account":"a@x","calendar_id":"primary",)"
            R"("start":"2026-12-28T15:00:00Z"}}})");
}

}  // namespace
}  // namespace orvane::desktop_main

#include "orvane/calendar/meeting_room.hpp"

#include <gtest/gtest.h>

namespace meeting_room_test {

using namespace orvane::calendar;
using namespace orvane::calendar::meeting_room;
namespace timefmt = orvane::base::timefmt;

struct UrlCase {
  const char* link;
  std::optional<MeetingRoom> room;
};

TEST(MeetingRoomFromUrl, NamesTheRoomHoweverTheLinkIsWritten) {
  using K = MeetingRoomKind;
  const UrlCase cases[] = {
      {"https://meet.google.com/abc-defg-hij?authuser=0", MeetingRoom{"abc-defg-hij", K::meet}},
      {"  https://meet.google.com/abc-defg-hij  ", MeetingRoom{"abc-defg-hij", K::meet}},
      {"https://meet.google.com/ABC-defg-hij", std::nullopt},
      {"https://meet.google.com/abc-defgh-ij", std::nullopt},
      {"https://calendar.google.com/abc-defg-hij", std::nullopt},
      {"https://acme.zoom.us/j/123456789?pwd=x", MeetingRoom{"123456789", K::zoom}},
      {"https://zoom.com/s/123456789", MeetingRoom{"123456789", K::zoom}},
      {"https://acme.zoom.us/j/12345678", std::nullopt},
      {"https://zoom.us/wc/join/123456789", MeetingRoom{"123456789", K::zoom}},
      {"https://zoom.us/wc/123456789/join", MeetingRoom{"123456789", K::zoom}},
      {"https://zoom.us/my/alice", std::nullopt},
      {"https://notzoom.us/j/123456789", std::nullopt},
      {"https://teams.microsoft.com/l/meetup-join/19%3ameeting_AbC123/0?context=x",
       MeetingRoom{"19:meeting_abc123", K::teams}},
      {"https://teams.microsoft.com/l/meetup-join/19%3Ameeting_/0", std::nullopt},
      {"https://teams.live.com/meet/1234567?p=x", MeetingRoom{"1234567", K::teams}},
      {"https://teams.live.com/meet/12345", std::nullopt},
      {"https://acme.webex.com/meet/Alice.Smith", MeetingRoom{"meet/alice.smith", K::webex}},
      {"https://acme.webex.com/company/j.php?MTID=m1a2b3", MeetingRoom{"mtid/m1a2b3", K::webex}},
      {"https://acme.webex.com/company/j.php?x=1&MTID=m1a2b3&y=2", MeetingRoom{"mtid/m1a2b3", K::webex}},
      {"https://acme.webex.com/company/j.php?MTID=", std::nullopt},
      {"https://acme.webex.com/company/j.php?mtid=m1", std::nullopt},
      {"HTTPS://zoom.us/j/123456789", std::nullopt},
      {"ftp://zoom.us/j/123456789", std::nullopt},
      {"http://alice:secret@ACME.Zoom.US:443/j/123456789", MeetingRoom{"123456789", K::zoom}},
      {"https://zoom.us", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(room_from_url(c.link), c.room) << c.link;
}

TEST(MeetingRoomFromUrl, KeyIsKindAndId) {
  EXPECT_EQ((MeetingRoom{"mtid/m1a2b3", MeetingRoomKind::webex}.key()), "webex:mtid/m1a2b3");
  EXPECT_EQ((MeetingRoom{"123456789", MeetingRoomKind::zoom}.key()), "zoom:123456789");
}

CalendarEvent event(std::string title, std::string start, std::string end, std::optional<std::string> url) {
  CalendarEvent e;
  e.title = std::move(title);
  e.start = std::move(start);
  e.end = std::move(end);
  e.url = std::move(url);
  return e;
}

timefmt::Clock::time_point at(const char* rfc3339) { return timefmt::to_time_point(*timefmt::parse_rfc3339(rfc3339)); }

TEST(MeetingRoomEvent, PicksTheEventAroundNowThatBelongsToTheRoom) {
  const MeetingRoom room{"123456789", MeetingRoomKind::zoom};
  const auto now = at("2025-03-04T10:00:00+00:00");
  const std::string mine = "https://zoom.us/j/123456789";
  const std::string other = "https://zoom.us/j/987654321";

  const std::vector<CalendarEvent> soon{event("Sync", "2025-03-04T10:10:00+00:00", "2025-03-04T11:00:00+00:00", mine)};
  EXPECT_EQ(event_for_room(room, soon, now), &soon[0]);

  const std::vector<CalendarEvent> later{
      event("Sync", "2025-03-04T10:16:00+00:00", "2025-03-04T11:00:00+00:00", mine)};
  EXPECT_EQ(event_for_room(room, later, now), nullptr);

  // An end that does not read still leaves a started event a candidate; an empty title does not.
  const std::vector<CalendarEvent> open_ended{event("  ", "2025-03-04T09:00:00+00:00", "", mine),
                                              event("Sync", "2025-03-04T09:00:00+00:00", "soon", mine)};
  EXPECT_EQ(event_for_room(room, open_ended, now), &open_ended[1]);

  const std::vector<CalendarEvent> ended{event("Sync", "2025-03-04T09:00:00+00:00", "2025-03-04T10:00:00+00:00", mine)};
  EXPECT_EQ(event_for_room(room, ended, now), nullptr);

  const std::vector<CalendarEvent> two_others{
      event("A", "2025-03-04T10:00:00+00:00", "2025-03-04T11:00:00+00:00", other),
      event("B", "2025-03-04T10:00:00+00:00", "2025-03-04T11:00:00+00:00", "https://zoom.us/j/111111111")};
  EXPECT_EQ(event_for_room(room, two_others, now), nullptr);

  const std::vector<CalendarEvent> one_other{
      event("Meet", "2025-03-04T10:00:00+00:00", "2025-03-04T11:00:00+00:00", "https://meet.google.com/abc-defg-hij"),
      event("A", "2025-03-04T10:00:00+00:00", "2025-03-04T11:00:00+00:00", other)};
  EXPECT_EQ(event_for_room(room, one_other, now), &one_other[1]);

  // The exact room wins over an earlier event of another Zoom room.
  const std::vector<CalendarEvent> both{
      event("A", "2025-03-04T10:00:00+00:00", "2025-03-04T11:00:00+00:00", other),
      event("Mine", "2025-03-04T10:05:00+00:00", "2025-03-04T11:00:00+00:00", mine)};
  EXPECT_EQ(event_for_room(room, both, now), &both[1]);
}

TEST(MeetingRoomEvent, EventsForRoomNeedAReadableEndAndTheSameRoom) {
  const MeetingRoom room{"123456789", MeetingRoomKind::zoom};
  const auto now = at("2025-03-04T10:00:00+00:00");
  const std::string mine = "https://zoom.us/j/123456789";
  const std::vector<CalendarEvent> events{
      event("", "2025-03-04T09:50:00+00:00", "2025-03-04T10:30:00+00:00", mine),
      event("No end", "2025-03-04T09:00:00+00:00", "", mine),
      event("Other", "2025-03-04T09:50:00+00:00", "2025-03-04T10:30:00+00:00", "https://zoom.us/j/987654321"),
      event("Soon", "2025-03-04T10:15:00+00:00", "2025-03-04T10:45:00+00:00", mine),
      event("Too late", "2025-03-04T10:16:00+00:00", "2025-03-04T10:45:00+00:00", mine)};
  const std::vector<const CalendarEvent*> expected{&events[0], &events[3]};
  EXPECT_EQ(events_for_room(room, now, events), expected);
}

TEST(MeetingRoomEvent, ParsesBothTimeForms) {
  EXPECT_EQ(parse_event_time("2025-03-04T10:00:00+01:00"), at("2025-03-04T09:00:00+00:00"));
  EXPECT_TRUE(parse_event_time("2025-03-04 10:00").has_value());
  EXPECT_FALSE(parse_event_time(" 2025-03-04 10:00").has_value());
  EXPECT_FALSE(parse_event_time("tomorrow").has_value());
}

}  // namespace meeting_room_test
